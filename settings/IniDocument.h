// The settings program's editable copy of "Zentrove.ini". Every line keeps its text exactly as
// read; only a key line that is changed or added is written from its pieces, so comments, blank
// lines, spacing and order survive a save. A key line commented out with ";" or "#" is a
// switched-off setting and is still found by the lookups.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One line of the file. raw is what is written back (without the line end).
struct IniLine {
    std::wstring raw;
    std::wstring section;      // lower-cased name of the header above (its own name for a header)
    bool isSection = false;
    bool isKey = false;        // active or commented-out key line
    bool isCommented = false;  // key line switched off with ";" or "#"
    std::wstring indent;       // leading spaces and tabs
    std::wstring key;          // as written
    std::wstring keyLower;
    std::wstring blanksBefore; // between key and "="
    std::wstring blanksAfter;  // directly after "="
    std::wstring value;        // without trailing blanks and inline comment
    std::wstring inlineComment; // from the blank before ";" to the end, or empty

    // Sets raw from the pieces; a switched-off line gets the marker "; ".
    void Rebuild();
};

// One key line of a section as the lookups report it.
struct SectionEntry {
    std::wstring key;
    std::wstring value;
    bool commented = false;
};

class IniDocument {
public:
    std::vector<IniLine> lines;
    std::wstring path;
    std::wstring eol = L"\r\n";
    bool bom = false;

    // Replaces the document by the file; false when nothing could be read or decoded (the
    // document is then empty with path set).
    bool Load(const std::wstring& file);

    // Writes every line through "<file>.tmp" and one replacing move; the file at the path is
    // never left half written. The document stays as it is.
    bool Save(const std::wstring& file) const;

    // Sections and keys are compared lower-cased, not trimmed.
    bool HasSection(const std::wstring& section) const;

    // The first active key line of the section with that key; when none is active, the first
    // commented-out one (the engine reads only active lines, so an active line below a
    // switched-off one is the setting in force). -1 when there is none.
    int32_t FindKeyLine(const std::wstring& section, const std::wstring& key) const;

    // The line of FindKeyLine; value and commented are left untouched when there is none.
    bool GetValue(const std::wstring& section, const std::wstring& key, std::wstring& value,
                  bool* commented = nullptr) const;

    // Every key line of the section in file order, commented ones included.
    std::vector<SectionEntry> GetSectionEntries(const std::wstring& section) const;

    // Where a new key of the section goes: after its last key line, else after its header,
    // else the end of the document.
    size_t FindInsertPosition(const std::wstring& section) const;

    // Changes the line of FindKeyLine, or adds a key line (and the section when missing).
    void SetValue(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                  bool enabled);

    // Removes the line of FindKeyLine only.
    void RemoveKey(const std::wstring& section, const std::wstring& key);
};

// Splits a key line (indent already removed): key of 1..64 units of A-Z a-z 0-9 . _ : -, the
// blanks around "=", the value and an inline comment that starts at a blank followed by ";".
bool ParseKeyValueLine(const std::wstring& text, std::wstring& key, std::wstring& blanksBefore,
                       std::wstring& blanksAfter, std::wstring& value,
                       std::wstring& inlineComment);

// Splits at every LF and drops one CR at the end of each piece; a lone CR stays in its line.
// An empty last piece (text ending in LF, or empty text) is not a line.
std::vector<std::wstring> SplitLines(const std::wstring& text);

// Largest file the settings program reads; a longer one is refused rather than cut short.
constexpr uint64_t kMaxIniBytes = 8u * 1024 * 1024;

// Reads at most kMaxIniBytes; false when the file is missing, empty or longer than that.
bool ReadIniBytes(const std::wstring& file, std::vector<uint8_t>& bytes);

// UTF-8 that refuses invalid sequences; false for such bytes.
bool Utf8ToWideStrict(const uint8_t* data, size_t size, std::wstring& text);

// Writes "<file>.tmp" completely, flushes it and moves it onto file with write-through. On any
// failure the temporary file is deleted and file keeps its previous contents.
bool ReplaceFileContents(const std::wstring& file, const std::string& bytes);
