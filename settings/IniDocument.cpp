/*
 * Loads an INI file into a list of IniLine records, one per line, and edits it in place. Each
 * record keeps the line's raw text and is classified as a header, a key (active or commented out)
 * or a plain line, together with the lower-cased section it falls under. Decoding tries a UTF-8
 * mark, a UTF-16 little-endian mark, strict UTF-8 and then the system ANSI code page, in that
 * order. Lookups and edits all go through FindKeyLine, and only an edited or added line gets its
 * raw text rebuilt. Save joins the raw lines with the detected line end and always writes UTF-8,
 * through a temporary file and one move.
 */
#include "settings/IniDocument.h"

#include "engine/Holders.h"
#include "engine/StringUtil.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cwchar>

namespace {

// Only space and tab count, so indent and the pieces around "=" never hold other whitespace.
bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

// ASCII only: a key with any other unit, such as a space inside or a non-ASCII letter, makes
// ParseKeyValueLine refuse the line, which then stays a plain line.
bool IsKeyChar(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
           c == L'.' || c == L'_' || c == L':' || c == L'-';
}

// Returns a count, not an index: for "  \tx" from 0 it is 3, and from the end of the text it is 0.
size_t LeadingBlanks(const std::wstring& text, size_t from = 0)
{
    size_t end = from;
    while (end < text.size() && IsBlank(text[end])) ++end;
    return end - from;
}

// The ANSI code page of the user's files. A program whose manifest selects UTF-8 sees 65001
// from GetACP, yet a file that is not valid UTF-8 was written in the system locale's code page;
// decoding it as UTF-8 would turn every such character into U+FFFD and the next save would
// destroy it. 0 when the only code page left is UTF-8 itself.
UINT UserAnsiCodePage()
{
    UINT acp = GetACP();
    if (acp != CP_UTF8) return acp;
    wchar_t buffer[16] = {};
    // Asks for the system locale's ANSI code page as decimal text; 16 units are enough for that
    // number.
    if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE, buffer, 16) > 0) {
        UINT cp = static_cast<UINT>(wcstoul(buffer, nullptr, 10));
        // An unparsable answer gives 0, and 65001 again leaves nothing to fall back to; both end
        // in 0.
        if (cp != 0 && cp != CP_UTF8) return cp;
    }
    return 0;
}

// Refuses bytes the code page does not define, so what is loaded can be saved without loss.
bool AnsiToWide(const std::vector<uint8_t>& bytes, std::wstring& text)
{
    UINT cp = UserAnsiCodePage();
    // MultiByteToWideChar takes an int length, hence the INT_MAX limit; kMaxIniBytes keeps real
    // input far below it.
    if (cp == 0 || bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX)) return false;
    const char* data = reinterpret_cast<const char*>(bytes.data());
    int length = static_cast<int>(bytes.size());
    // The first call only measures. With MB_ERR_INVALID_CHARS it fails on any byte the code page
    // does not define instead of substituting a character.
    int needed = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, data, length, nullptr, 0);
    if (needed <= 0) return false;
    text.assign(static_cast<size_t>(needed), L'\0');
    return MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, data, length, text.data(), needed) ==
           needed;
}

bool Decode(const std::vector<uint8_t>& bytes, std::wstring& text, bool& bom)
{
    // After a UTF-8 mark the rest goes through zv::Utf8ToWide rather than the strict check, and
    // the load succeeds whatever follows the mark.
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        bom = true;
        text = zv::Utf8ToWide(std::string(bytes.begin() + 3, bytes.end()));
        return true;
    }
    // Units are built low byte first; an odd trailing byte is dropped because units rounds down,
    // e.g. 7 bytes give (7 - 2) / 2 = 2 units. bom stays false here, so Save writes such a file
    // back as UTF-8 without a mark.
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        size_t units = (bytes.size() - 2) / 2;
        text.resize(units);
        for (size_t i = 0; i < units; ++i)
            text[i] = static_cast<wchar_t>(bytes[2 + 2 * i] | (bytes[3 + 2 * i] << 8));
        return true;
    }
    // Plain ASCII passes the strict UTF-8 check; the ANSI code page is tried only when that check
    // fails.
    if (Utf8ToWideStrict(bytes.data(), bytes.size(), text)) return true;
    return AnsiToWide(bytes, text);
}

std::wstring LowerSection(const std::wstring& section)
{
    return zv::ToLower(section);
}

// A header's name, or false when the content is no header (no "]" after the "[").
bool ParseHeader(const std::wstring& content, std::wstring& name)
{
    // content arrives without its indent. Text after "]" is ignored, so "[Catalog] ; note" is the
    // header "catalog", and "[]" gives an empty name.
    if (content.empty() || content[0] != L'[') return false;
    size_t close = content.find(L']', 1);
    if (close == std::wstring::npos) return false;
    name = zv::ToLower(zv::Trim(content.substr(1, close - 1)));
    return true;
}

// currentSection carries the last header from line to line. Every line, even a blank one, gets
// that section, and a header replaces it first so it belongs to its own section.
void Classify(IniLine& line, const std::wstring& content, std::wstring& currentSection)
{
    line.section = currentSection;
    if (content.empty()) return;
    // The marker and the blanks after it are dropped, and the rest is parsed as a key line: ";
    // Foo = 1" becomes the switched-off key Foo with value 1. Anything else, including "; [x]",
    // stays a plain comment and does not change the section.
    if (content[0] == L'#' || content[0] == L';') {
        std::wstring rest = content.substr(1);
        rest.erase(0, LeadingBlanks(rest));
        if (ParseKeyValueLine(rest, line.key, line.blanksBefore, line.blanksAfter, line.value,
                              line.inlineComment)) {
            line.isKey = true;
            line.isCommented = true;
            line.keyLower = zv::ToLower(line.key);
        }
        return;
    }
    std::wstring name;
    if (ParseHeader(content, name)) {
        currentSection = name;
        line.section = name;
        line.isSection = true;
        return;
    }
    if (content[0] == L'[') return; // no closing bracket: a plain line
    // A line that does not parse keeps only raw and section.
    if (ParseKeyValueLine(content, line.key, line.blanksBefore, line.blanksAfter, line.value,
                          line.inlineComment)) {
        line.isKey = true;
        line.keyLower = zv::ToLower(line.key);
    }
}

} // namespace

// An empty blanksBefore or blanksAfter becomes one space, so "a=1" rebuilds as "a = 1". A
// switched-off line always gets "; ", even when it was read with "#". Example: commented, key
// "Foo", blanks " " and " ", value "1" gives "; Foo = 1".
void IniLine::Rebuild()
{
    std::wstring text = indent;
    if (isCommented) text += L"; ";
    text += key;
    text += blanksBefore.empty() ? L" " : blanksBefore;
    text += L'=';
    text += blanksAfter.empty() ? L" " : blanksAfter;
    text += value;
    text += inlineComment;
    raw = std::move(text);
}

bool ParseKeyValueLine(const std::wstring& text, std::wstring& key, std::wstring& blanksBefore,
                       std::wstring& blanksAfter, std::wstring& value,
                       std::wstring& inlineComment)
{
    size_t eq = text.find(L'=');
    // The first "=" splits the line, so a value may contain "=" but a key cannot.
    if (text.empty() || eq == std::wstring::npos || eq == 0) return false;
    size_t keyEnd = eq;
    while (keyEnd > 0 && IsBlank(text[keyEnd - 1])) --keyEnd;
    // keyEnd 0 means only blanks stood before "=".
    if (keyEnd == 0 || keyEnd > 64) return false;
    for (size_t i = 0; i < keyEnd; ++i)
        if (!IsKeyChar(text[i])) return false;

    size_t restStart = eq + 1 + LeadingBlanks(text, eq + 1);
    std::wstring rest = text.substr(restStart);
    // Only a space followed by ";" starts the comment, so "a=x;y" keeps ";y" in the value. For "a
    // = 1   ; c" the value is "1" and the comment " ; c"; the blanks between them belong to no
    // piece, so Rebuild puts the comment one space after the value.
    size_t comment = rest.find(L" ;");
    std::wstring val = comment == std::wstring::npos ? rest : rest.substr(0, comment);
    size_t valEnd = val.size();
    while (valEnd > 0 && IsBlank(val[valEnd - 1])) --valEnd;

    key = text.substr(0, keyEnd);
    blanksBefore = text.substr(keyEnd, eq - keyEnd);
    blanksAfter = text.substr(eq + 1, restStart - eq - 1);
    value = val.substr(0, valEnd);
    inlineComment = comment == std::wstring::npos ? std::wstring() : rest.substr(comment);
    return true;
}

// Example: "a\r\nb\n" gives {"a", "b"}, and "\n" gives {""}.
std::vector<std::wstring> SplitLines(const std::wstring& text)
{
    std::vector<std::wstring> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find(L'\n', start);
        size_t end = lf == std::wstring::npos ? text.size() : lf;
        size_t cut = (end > start && text[end - 1] == L'\r') ? end - 1 : end;
        out.push_back(text.substr(start, cut - start));
        if (lf == std::wstring::npos) break;
        start = lf + 1;
    }
    return out;
}

bool ReadIniBytes(const std::wstring& file, std::vector<uint8_t>& bytes)
{
    // One byte more than allowed tells a file that is too long from one that fits exactly.
    if (!zv::ReadFileBytes(file, bytes, kMaxIniBytes + 1)) return false;
    return bytes.size() <= kMaxIniBytes;
}

bool Utf8ToWideStrict(const uint8_t* data, size_t size, std::wstring& text)
{
    text.clear();
    if (size == 0) return true;
    // INT_MAX bounds the int length that MultiByteToWideChar takes.
    if (size > static_cast<size_t>(INT_MAX)) return false;
    const char* bytes = reinterpret_cast<const char*>(data);
    int length = static_cast<int>(size);
    int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, length, nullptr, 0);
    if (needed <= 0) return false;
    text.assign(static_cast<size_t>(needed), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, length, text.data(), needed) !=
        needed) {
        // Cleared so a caller never sees part of a failed conversion.
        text.clear();
        return false;
    }
    return true;
}

bool ReplaceFileContents(const std::wstring& file, const std::string& bytes)
{
    // WriteFile takes a DWORD size.
    if (bytes.size() > MAXDWORD) return false;
    // The temporary file sits in the same folder as the target.
    std::wstring temp = file + L".tmp";
    bool written = false;
    {
        // CREATE_ALWAYS overwrites a leftover ".tmp" file. The file is opened without sharing, so
        // the inner block must close the handle before the move.
        zv::UniqueHandle handle(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle) return false;
        DWORD done = 0;
        DWORD size = static_cast<DWORD>(bytes.size());
        // Empty content skips WriteFile and counts as written; the flush result is not checked.
        written = size == 0 || (WriteFile(handle.Get(), bytes.data(), size, &done, nullptr) &&
                                done == size);
        if (written) FlushFileBuffers(handle.Get());
    }
    // Windows refuses to move onto a read-only file; Wine replaces it, so look first and keep
    // a file that the user protected the same on both.
    DWORD attributes = GetFileAttributesW(file.c_str());
    bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    if (written && !readOnly &&
        MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    // Reached on every failure, the read-only case included; the target keeps its previous bytes.
    DeleteFileW(temp.c_str());
    return false;
}

bool IniDocument::Load(const std::wstring& file)
{
    // Reset first so that a failed load leaves an empty document with path set, CRLF and no mark.
    lines.clear();
    path = file;
    eol = L"\r\n";
    bom = false;

    std::vector<uint8_t> bytes;
    if (!ReadIniBytes(file, bytes)) return false;
    std::wstring text;
    bool hasBom = false;
    if (!Decode(bytes, text, hasBom)) return false;
    bom = hasBom;

    // LF is chosen only when the text has LF but no CRLF anywhere; a mixed file, or one with no
    // line end at all, is saved with CRLF throughout.
    if (text.find(L"\r\n") == std::wstring::npos && text.find(L'\n') != std::wstring::npos)
        eol = L"\n";

    std::wstring currentSection;
    for (std::wstring& piece : SplitLines(text)) {
        IniLine line;
        // The indent is cut off before classification, while raw keeps the whole piece.
        size_t indentLength = LeadingBlanks(piece);
        line.indent = piece.substr(0, indentLength);
        Classify(line, piece.substr(indentLength), currentSection);
        line.raw = std::move(piece);
        lines.push_back(std::move(line));
    }
    return true;
}

// Every line gets eol, so the saved file ends with a line end even when the read one did not. file
// may differ from path, and path is not changed.
bool IniDocument::Save(const std::wstring& file) const
{
    std::wstring text;
    for (const IniLine& line : lines) {
        text += line.raw;
        text += eol;
    }
    std::string bytes = bom ? std::string("\xEF\xBB\xBF") : std::string();
    bytes += zv::WideToUtf8(text);
    return ReplaceFileContents(file, bytes);
}

bool IniDocument::HasSection(const std::wstring& section) const
{
    std::wstring name = LowerSection(section);
    return std::any_of(lines.begin(), lines.end(), [&](const IniLine& line) {
        return line.isSection && line.section == name;
    });
}

int32_t IniDocument::FindKeyLine(const std::wstring& section, const std::wstring& key) const
{
    std::wstring name = LowerSection(section);
    std::wstring lower = zv::ToLower(key);
    int32_t firstCommented = -1;
    // Capped at INT32_MAX so each index fits the return type.
    size_t count = std::min(lines.size(), static_cast<size_t>(INT32_MAX));
    for (size_t i = 0; i < count; ++i) {
        const IniLine& line = lines[i];
        if (!line.isKey || line.section != name || line.keyLower != lower) continue;
        if (!line.isCommented) return static_cast<int32_t>(i);
        if (firstCommented < 0) firstCommented = static_cast<int32_t>(i);
    }
    return firstCommented;
}

bool IniDocument::GetValue(const std::wstring& section, const std::wstring& key,
                           std::wstring& value, bool* commented) const
{
    int32_t index = FindKeyLine(section, key);
    if (index < 0) return false;
    value = lines[static_cast<size_t>(index)].value;
    if (commented) *commented = lines[static_cast<size_t>(index)].isCommented;
    return true;
}

std::vector<SectionEntry> IniDocument::GetSectionEntries(const std::wstring& section) const
{
    std::wstring name = LowerSection(section);
    std::vector<SectionEntry> entries;
    for (const IniLine& line : lines) {
        if (line.isKey && line.section == name)
            entries.push_back(SectionEntry{line.key, line.value, line.isCommented});
    }
    return entries;
}

// Lines above the first header have section "", so "" finds the top of the file.
size_t IniDocument::FindInsertPosition(const std::wstring& section) const
{
    std::wstring name = LowerSection(section);
    bool found = false;
    size_t candidate = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].section != name) continue;
        // Example: header at 3, keys at 4 and 6, a comment at 7 in the same section give 4, then
        // 5, then 7; the comment does not move it, so the new key goes before that comment.
        if (!found || lines[i].isKey) candidate = i + 1;
        found = true;
    }
    return candidate;
}

void IniDocument::SetValue(const std::wstring& section, const std::wstring& key,
                           const std::wstring& value, bool enabled)
{
    int32_t index = FindKeyLine(section, key);
    if (index >= 0) {
        IniLine& line = lines[static_cast<size_t>(index)];
        // Nothing changes, so an untouched line keeps its original raw text.
        if (line.value == value && line.isCommented == !enabled) return;
        line.value = value;
        line.isCommented = !enabled;
        // The line keeps its indent, key spelling, spacing and inline comment.
        line.Rebuild();
        return;
    }

    std::wstring name = LowerSection(section);
    if (!HasSection(section)) {
        // A new section goes at the end, after one blank line unless the last line is already
        // blank. The blank line takes the previous line's section.
        if (!lines.empty() && !zv::Trim(lines.back().raw).empty()) {
            IniLine blank;
            blank.section = lines.back().section;
            lines.push_back(std::move(blank));
        }
        IniLine header;
        // The header is written as given, while its section field is lower-cased.
        header.raw = L"[" + section + L"]";
        header.section = name;
        header.isSection = true;
        lines.push_back(std::move(header));
    }

    IniLine line;
    line.section = name;
    line.isKey = true;
    line.isCommented = !enabled;
    line.key = key;
    line.keyLower = zv::ToLower(key);
    // "=" in the seventh column for keys of up to five characters, as the shipped file aligns.
    size_t blanks = key.size() < 5 ? 6 - key.size() : 1;
    line.blanksBefore.assign(blanks, L' ');
    line.blanksAfter = L" ";
    line.value = value;
    line.Rebuild();
    // Computed after the header is added, so the first key of a new section goes directly under
    // it.
    size_t at = FindInsertPosition(section);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

void IniDocument::RemoveKey(const std::wstring& section, const std::wstring& key)
{
    int32_t index = FindKeyLine(section, key);
    // Only one line goes; the section header stays even when its last key is removed.
    if (index >= 0) lines.erase(lines.begin() + index);
}
