// Runs the built Kestrum.exe as a child process and captures what it prints.
#pragma once

#include <string>
#include <vector>

namespace zvtest {

struct KestrumRun {
    int exitCode = -1;
    std::string out;  // standard output, UTF-8 as the program wrote it
    std::string err;  // standard error
    std::vector<std::string> lines;  // standard output split at line ends
};

// The Kestrum.exe of this build: one folder above the test binaries.
std::wstring BuiltKestrumPath();

// Runs exe with the argument text (already quoted) and waits at most 60 s for it to end.
KestrumRun RunKestrum(const std::wstring& exe, const std::wstring& arguments);

// Whether some line matches the pattern, in which "*" stands for any run of characters.
bool HasLine(const KestrumRun& run, const std::string& pattern);

size_t CountLines(const KestrumRun& run, const std::string& pattern);

} // namespace zvtest
