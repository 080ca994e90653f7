/*
 * Finds base64 thumbnails in a byte range by literal search for the xmpGImg:image element and
 * attribute forms. It decodes each occurrence with DecodeBase64Lenient and keeps the largest
 * result that IsUsableXmpThumbnail accepts. The scan position only moves forward, past the end of
 * each value. The next match of each form is cached, so later passes do not search the same bytes
 * again. Element occurrences are used while any remain ahead; attribute occurrences are used only
 * after that.
 */
#include "handlers/XmpScan.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

namespace zv {

namespace {

// Caps the occurrences decoded, which bounds the work on a head full of candidates.
constexpr int kMaxPasses = 8;
constexpr char kOpenTag[] = "<xmpGImg:image>";
constexpr char kCloseTag[] = "</xmpGImg:image>";
constexpr char kAttribute[] = "xmpGImg:image=\"";
constexpr size_t kNotFound = static_cast<size_t>(-1);

// First occurrence of the literal at or after from; kNotFound when there is none.
template <size_t N>
size_t Find(const uint8_t* data, size_t length, size_t from, const char (&literal)[N])
{
    constexpr size_t n = N - 1;
    while (from <= length && length - from >= n) {
        // n excludes the terminator, and memchr looks only at start positions that leave room for
        // the whole literal; for example, length 20, n 15 and from 0 give the 6 positions 0..5.
        const void* hit = std::memchr(data + from, literal[0], length - from - n + 1);
        if (!hit) return kNotFound;
        const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
        if (std::memcmp(data + at, literal, n) == 0) return at;
        // A first-byte hit without the rest resumes one byte later, so overlapping matches are not
        // missed.
        from = at + 1;
    }
    return kNotFound;
}

int Base64Value(uint8_t c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

std::vector<uint8_t> DecodeBase64Lenient(const uint8_t* text, size_t length)
{
    std::vector<uint8_t> out;
    if (!text || length == 0) return out;
    out.reserve(length / 4 * 3 + 8);
    uint32_t group = 0;
    int values = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = text[i];
        if (c == '&') {
            // A character reference such as "&#xA;": skip through its ";" when one comes soon.
            const size_t limit = std::min(length, i + 12);
            // Without a ";" in the next 11 bytes, only the "&" itself is dropped and the
            // characters after it are read as data.
            for (size_t j = i + 1; j < limit; ++j) {
                if (text[j] == ';') {
                    i = j;
                    break;
                }
            }
            continue;
        }
        if (c == '=') break;
        const int v = Base64Value(c);
        if (v < 0) continue;
        // Each value adds 6 bits, and four values split into three bytes; for example, "QUJD"
        // gives 16, 20, 9, 3, then group 0x414243 and bytes 41 42 43.
        group = (group << 6) | static_cast<uint32_t>(v);
        if (++values == 4) {
            out.push_back(static_cast<uint8_t>(group >> 16));
            out.push_back(static_cast<uint8_t>(group >> 8));
            out.push_back(static_cast<uint8_t>(group));
            group = 0;
            values = 0;
        }
    }
    // Two leftover values hold one byte plus 4 padding bits, and three hold two bytes plus 2; for
    // example, "QUI" gives 41 42. A single leftover value is dropped.
    if (values == 2) {
        out.push_back(static_cast<uint8_t>(group >> 4));
    } else if (values == 3) {
        out.push_back(static_cast<uint8_t>(group >> 10));
        out.push_back(static_cast<uint8_t>(group >> 2));
    }
    return out;
}

bool IsUsableXmpThumbnail(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8) return true;
    return bytes.size() >= 9 && bytes[0] == 0x89 && bytes[1] == 0x50;
}

XmpScanResult ScanXmpThumbnails(const uint8_t* data, size_t length, const std::function<bool()>& expired)
{
    XmpScanResult result;
    if (!data) return result;
    size_t pos = 0;
    // Where the next element and attribute lie, kept across passes so that a long head is
    // searched through about once for each form, not once per pass.
    size_t nextElement = 0, nextAttribute = 0;
    bool elementKnown = false, attributeKnown = false;
    while (result.passes < kMaxPasses) {
        if (expired && expired()) break;
        // A cached match is searched again only when it lies behind pos, which happens right after
        // it was consumed; kNotFound stays cached because pos never moves back.
        if (!elementKnown || (nextElement != kNotFound && nextElement < pos)) {
            nextElement = Find(data, length, pos, kOpenTag);
            elementKnown = true;
        }
        size_t textStart, textEnd;
        if (nextElement != kNotFound) {
            textStart = nextElement + (sizeof(kOpenTag) - 1);
            textEnd = Find(data, length, textStart, kCloseTag);
        } else {
            if (!attributeKnown || (nextAttribute != kNotFound && nextAttribute < pos)) {
                nextAttribute = Find(data, length, pos, kAttribute);
                attributeKnown = true;
            }
            if (nextAttribute == kNotFound) break;
            textStart = nextAttribute + (sizeof(kAttribute) - 1);
            const uint8_t* quote = static_cast<const uint8_t*>(
                textStart < length ? std::memchr(data + textStart, '"', length - textStart) : nullptr);
            textEnd = quote ? static_cast<size_t>(quote - data) : kNotFound;
        }
        // An occurrence without its closing tag or quote ends the scan uncounted.
        if (textEnd == kNotFound) break;
        ++result.passes;

        std::vector<uint8_t> candidate = DecodeBase64Lenient(data + textStart, textEnd - textStart);
        if (IsUsableXmpThumbnail(candidate) && candidate.size() > result.best.size())
            result.best.swap(candidate);
        pos = textEnd + 1;
    }
    return result;
}

} // namespace zv
