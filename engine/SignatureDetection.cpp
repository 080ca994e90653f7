/*
 * Guesses an input's extension from its first 64 bytes. Each key of the [signatures] configuration
 * section is split into an optional decimal offset and hex bytes, then compared against that head.
 * The first matching key with a non-empty value gives the extension, lower-cased with a leading
 * dot.
 */
#include "engine/SignatureDetection.h"

#include "engine/Config.h"
#include "engine/InputSource.h"
#include "engine/Log.h"
#include "engine/StringUtil.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace zv {

namespace {

constexpr uint64_t kSignatureWindow = 64;

int HexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// Only hex digits count; everything else in the text is skipped. An odd last digit is a byte
// of its own.
std::vector<uint8_t> ParseHexBytes(const std::wstring& text)
{
    // Example: "0A 0B" gives {0x0A, 0x0B}; "ABC" gives {0xAB, 0x0C}.
    std::vector<uint8_t> bytes;
    int high = -1;
    for (wchar_t c : text) {
        int v = HexValue(c);
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) bytes.push_back(static_cast<uint8_t>(high));
    return bytes;
}

bool Matches(const std::vector<uint8_t>& head, int offset, const std::vector<uint8_t>& pattern)
{
    if (offset < 0) return false;
    const uint64_t at = static_cast<uint64_t>(offset);
    // Written as a subtraction so the bound cannot overflow: with a 64-byte head and a 4-byte
    // pattern, offset 60 fits and 61 does not.
    if (pattern.size() > head.size() || at > head.size() - pattern.size()) return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (head[at + i] != pattern[i]) return false;
    }
    return true;
}

} // namespace

std::wstring DetectFormatBySignature(InputSource* source)
{
    if (!source) return std::wstring();
    std::vector<uint8_t> head;
    // The result is not checked; only an empty head stops the search.
    source->ReadRange(0, kSignatureWindow, head);
    if (head.empty()) return std::wstring();

    Config& config = Config::Instance();
    for (const std::wstring& key : config.SectionKeys(L"signatures")) {
        size_t colon = key.find(L':');
        int offset = 0;
        std::wstring hex = key;
        if (colon != std::wstring::npos) {
            // _wtoi reads a non-number as 0; a negative offset never matches.
            offset = _wtoi(key.substr(0, colon).c_str());
            hex = key.substr(colon + 1);
        }
        std::vector<uint8_t> pattern = ParseHexBytes(hex);
        if (pattern.empty() || !Matches(head, offset, pattern)) continue;

        std::wstring ext = ToLower(Trim(config.GetString(L"signatures", key, L"")));
        if (ext.empty()) continue;
        // Example: a value of " Abc " becomes ".abc".
        if (ext[0] != L'.') ext.insert(ext.begin(), L'.');
        if (LogEnabled(kLogDebug)) LogWrite(kLogDebug, L"シグネチャ判定: %s -> %s", key.c_str(), ext.c_str());
        return ext;
    }
    if (LogEnabled(kLogDebug)) LogWrite(kLogDebug, L"シグネチャから形式を判定できませんでした");
    return std::wstring();
}

} // namespace zv
