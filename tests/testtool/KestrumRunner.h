// Runs the built Kestrum.exe as a child process and captures what it prints.
#pragma once

#include <string>
#include <vector>

namespace zvtest {

class TempDir;

struct KestrumRun {
    int exitCode = -1;
    std::string out;  // standard output, UTF-8 as the program wrote it
    std::string err;  // standard error
    std::vector<std::string> lines;  // standard output split at line ends
};

// The Kestrum.exe of this build: one folder above the test binaries.
std::wstring BuiltKestrumPath();

// Runs exe with the argument text (already quoted) and waits at most 180 s for it to end, longer
// than the longest time limit its configuration can give a run (120 s).
KestrumRun RunKestrum(const std::wstring& exe, const std::wstring& arguments);

// Copies the built Kestrum.exe into dir beside the shipped Zentrove.ini with the longest time
// limits (WithLongestTimeouts); returns the copy's path, empty on failure.
std::wstring CopyKestrumWithShippedIni(const TempDir& dir);

// Whether some line matches the pattern, in which "*" stands for any run of characters.
bool HasLine(const KestrumRun& run, const std::string& pattern);

size_t CountLines(const KestrumRun& run, const std::string& pattern);

} // namespace zvtest
