// Text, path and file helpers shared by the whole system. Stateless, lock-free and callable from
// any thread; none throws on bad input: failures give an empty result, false or 0.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zv {

// ---- Text ----

// Every UTF-16 unit through towlower; surrogate pairs are not treated specially.
std::wstring ToLower(std::wstring text);

// Strips U+0009..U+000D and U+0020 from both ends; U+00A0 and U+3000 are kept.
std::wstring Trim(const std::wstring& text);

// Pieces between separators, each trimmed when asked; empty pieces are dropped.
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator, bool trim);

// %NAME% references expanded by the platform; unknown names stay as written.
std::wstring ExpandEnv(const std::wstring& text);

// Invalid sequences become U+FFFD.
std::wstring Utf8ToWide(const std::string& utf8);
std::string WideToUtf8(const std::wstring& text);

// Same length and equal under the platform's ordinal case-insensitive comparison.
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);

// Searching goes on behind each inserted text, so a "to" containing "from" is not replaced again.
std::wstring ReplaceAll(std::wstring text, const std::wstring& from, const std::wstring& to);

// ---- Paths ----

// Stored by the provider library's entry point; the programs leave it unset.
void SetModuleHandle(HMODULE module);

// The module that holds the engine: the stored handle, else the module of this code.
std::wstring ModulePath();
std::wstring ModuleDir();

// ".ext" lower-cased, dot included; empty when the last dot is not in the file name.
std::wstring ExtensionLower(const std::wstring& path);

std::wstring JoinPath(const std::wstring& a, const std::wstring& b);

// ---- Files ----

bool FileExists(const std::wstring& path);
uint64_t FileSize(const std::wstring& path);

// A unique, GUID-named path in the user's temporary folder; nothing is created on disk.
std::wstring MakeTempPath(const std::wstring& prefix, const std::wstring& suffix);

// Reads from the start, at most maxBytes (0 = whole file); true when at least one byte was read.
bool ReadFileBytes(const std::wstring& path, std::vector<uint8_t>& out, uint64_t maxBytes = 0);

// True only when all length bytes at offset were read.
bool ReadFileRange(const std::wstring& path, uint64_t offset, uint64_t length,
                   std::vector<uint8_t>& out);

} // namespace zv
