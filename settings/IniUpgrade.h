// Carries what a new version ships into the "Zentrove.ini" that an earlier install left, without
// touching the user's own choices. The installer runs the three operations in this order; each
// returns how many changes it made and writes the file only when it made at least one, through
// a temporary file and one replacing move. None reports anything itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An extension whose chain still equals the old default moves to the new default.
struct ChainUpgrade {
    const wchar_t* extension;
    const wchar_t* oldChain;
    const wchar_t* newChain;
};

// A catalog group that was renamed.
struct CategoryRename {
    const wchar_t* oldCategory;
    const wchar_t* newCategory;
};

// An outdated comment line and its new wording; a null new line removes the line.
struct CommentUpdate {
    const wchar_t* oldLine;
    const wchar_t* newLine;
};

extern const std::vector<std::wstring> MergedSections;
extern const ChainUpgrade ChainUpgrades[51];
extern const CategoryRename CategoryRenames[2];
extern const wchar_t* const Pre130Extensions[44];
extern const wchar_t* const ObsoleteDecoderExecKeys[4];
extern const CommentUpdate CommentUpdates[11];

// Copies each named section that the user's file lacks (a commented-out header does not count)
// from the shipped file as text, with the comment block directly above its header, to the end
// of the user's file. Returns the number of sections appended.
int32_t AppendMissingSections(const std::wstring& userPath, const std::wstring& shippedPath,
                              const std::vector<std::wstring>& names);

// Moves old default chains and catalog groups to the new ones, adds the shipped catalog
// entries the user lacks and, for an upgrade from before 1.3.0, the shipped extensions; drops
// the decoder's obsolete exec definition. previousVersion is empty when nothing was installed.
int32_t UpgradeIniDefaults(const std::wstring& userPath, const std::wstring& shippedPath,
                           const std::wstring& previousVersion);

// Replaces outdated comment lines by their new wording; returns the number of lines changed.
int32_t UpdateIniComments(const std::wstring& path);

// The file as text without its UTF-8 byte-order mark. A file that is not UTF-8 (UTF-16, or the
// ANSI code page) is not read, so the text-level operations leave it alone instead of
// rewriting it with replacement characters; one that declares UTF-8 by its mark is read with
// invalid sequences as U+FFFD, as the settings window reads it.
bool ReadUtf8File(const std::wstring& path, std::wstring& text);

// The section name of a header line (trimmed, lower-cased), else empty; "[]" is no header.
std::wstring ParseHeaderName(const std::wstring& line);

// The text without white space, lower-cased: chains that differ only in blanks or case match.
std::wstring NormalizeForCompare(const std::wstring& text);

// Up to four dot-separated numbers compared in order; equal is not older.
bool IsOlderVersion(const std::wstring& version, const std::wstring& than);
