// A unique folder under %TEMP% for one test, deleted with everything in it at scope end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zvtest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when the folder could not be made.
    const std::wstring& Path() const { return path_; }

    // The path of name inside the folder (nothing is created).
    std::wstring File(const std::wstring& name) const;

    // Writes the bytes to name inside the folder, replacing it; returns its path or "" on failure.
    std::wstring Write(const std::wstring& name, const std::vector<uint8_t>& bytes) const;
    std::wstring Write(const std::wstring& name, const std::string& bytes) const;

    // Makes a sub-folder; returns its path.
    std::wstring MakeDir(const std::wstring& name) const;

    // Names of the files (not folders) directly in the folder that match a wildcard pattern.
    std::vector<std::wstring> List(const std::wstring& pattern = L"*") const;

private:
    std::wstring path_;
};

// Whole-file read for checks; empty when the file is missing or empty.
std::vector<uint8_t> ReadAllBytes(const std::wstring& path);
std::string ReadAllText(const std::wstring& path);

// Lines of a text, split at LF with one CR before it removed; a last empty piece is no line.
std::vector<std::string> SplitLines(const std::string& text);

bool PathExists(const std::wstring& path);

// Deletes a folder and everything below it; read-only files included.
void DeleteTree(const std::wstring& path);

} // namespace zvtest
