// A reader program for the tests: speaks the reader pipe protocol on its standard handles,
// driven by a script file named in ZV_READER_SCRIPT, one command per line:
//   hello [VERSION [TEXT]]   log TEXT          read OFFSET LENGTH   request OFFSET LENGTH
//   readall CHUNK            picture W H [AMP] partial W H BYTES    bytes HEX...
//   sleep MS                 hang              exit N               crash
//   spawn                    (starts a copy of itself that inherits the pipes and hangs)
// What it learns (its command line, the replies it got) goes to the file in ZV_READER_REPORT.
// A window program, so that no console host is started for it under Wine.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

HANDLE g_in;
HANDLE g_out;
std::wstring g_report;

void Report(const std::string& line)
{
    if (g_report.empty()) return;
    HANDLE file = CreateFileW(g_report.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

// WriteFile on the raw handle: the C runtime's text mode would turn 0x0A into 0x0D 0x0A.
void Put(const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (size != 0) {
        DWORD put = 0;
        if (!WriteFile(g_out, p, static_cast<DWORD>(size), &put, nullptr) || put == 0) ExitProcess(99);
        p += put;
        size -= put;
    }
}

bool Get(void* data, size_t size)
{
    auto* p = static_cast<uint8_t*>(data);
    while (size != 0) {
        DWORD got = 0;
        if (!ReadFile(g_in, p, static_cast<DWORD>(size), &got, nullptr) || got == 0) return false;
        p += got;
        size -= got;
    }
    return true;
}

void PutU8(uint8_t v) { Put(&v, 1); }
void PutU16(uint16_t v) { Put(&v, 2); }
void PutU32(uint32_t v) { Put(&v, 4); }
void PutU64(uint64_t v) { Put(&v, 8); }

uint64_t Fnv(const std::vector<uint8_t>& bytes, uint64_t hash = 1469598103934665603ull)
{
    for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
    return hash;
}

std::string Hex(uint64_t v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%016llx", static_cast<unsigned long long>(v));
    return buffer;
}

// Sends R and reads the reply; returns the bytes.
std::vector<uint8_t> ReadRange(uint64_t offset, uint32_t length, bool& ok)
{
    PutU8('R');
    PutU64(offset);
    PutU32(length);
    uint32_t count = 0;
    ok = Get(&count, 4);
    std::vector<uint8_t> bytes;
    if (!ok) return bytes;
    bytes.resize(count);
    ok = count == 0 || Get(bytes.data(), count);
    return bytes;
}

// 8x8 blocks alternating around mid grey: the content score of the picture is about amp.
std::vector<uint8_t> Checker(uint32_t width, uint32_t height, int amp, size_t limit)
{
    const uint64_t total = static_cast<uint64_t>(width) * height * 4;
    std::vector<uint8_t> pixels(static_cast<size_t>(total < limit ? total : limit));
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const size_t index = i / 4;
        const uint32_t x = width ? static_cast<uint32_t>(index % width) : 0;
        const uint32_t y = width ? static_cast<uint32_t>(index / width) : 0;
        const int v = ((x / 8 + y / 8) % 2) ? 128 + amp : 128 - amp;
        pixels[i] = pixels[i + 1] = pixels[i + 2] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        pixels[i + 3] = 255;
    }
    return pixels;
}

uint64_t InputSize()
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    uint64_t size = 0;
    for (int i = 1; argv && i + 1 < argc; ++i)
        if (wcscmp(argv[i], L"--size") == 0) size = _wcstoui64(argv[i + 1], nullptr, 10);
    if (argv) LocalFree(argv);
    return size;
}

std::string Narrow(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring Env(const wchar_t* name)
{
    wchar_t buffer[1024];
    DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
    return n > 0 && n < 1024 ? std::wstring(buffer, n) : std::wstring();
}

void RunCommand(std::istringstream& words, const std::string& command)
{
    if (command == "hello") {
        uint32_t version = 1;
        std::string text = "standin 1.0";
        words >> version;
        std::string rest;
        if (std::getline(words, rest) && rest.size() > 1) text = rest.substr(1);
        PutU8('H');
        PutU32(version);
        PutU16(static_cast<uint16_t>(text.size()));
        Put(text.data(), text.size());
    } else if (command == "log") {
        std::string rest;
        std::getline(words, rest);
        if (!rest.empty()) rest.erase(0, 1);
        PutU8('L');
        PutU16(static_cast<uint16_t>(rest.size()));
        Put(rest.data(), rest.size());
    } else if (command == "read" || command == "request") {
        uint64_t offset = 0;
        uint32_t length = 0;
        words >> offset >> length;
        if (command == "request") {
            PutU8('R');
            PutU64(offset);
            PutU32(length);
            return;
        }
        bool ok = false;
        const std::vector<uint8_t> bytes = ReadRange(offset, length, ok);
        Report("read " + std::to_string(offset) + " " + std::to_string(length) + " -> " +
               (ok ? std::to_string(bytes.size()) + " " + Hex(Fnv(bytes)) : std::string("failed")));
    } else if (command == "readall") {
        uint32_t chunk = 1048576;
        words >> chunk;
        const uint64_t size = InputSize();
        uint64_t hash = 1469598103934665603ull;
        uint64_t offset = 0;
        while (offset < size) {
            bool ok = false;
            const std::vector<uint8_t> bytes = ReadRange(offset, chunk, ok);
            if (!ok || bytes.empty()) break;
            hash = Fnv(bytes, hash);
            offset += bytes.size();
        }
        Report("all " + std::to_string(offset) + " " + Hex(hash));
    } else if (command == "picture" || command == "partial") {
        uint32_t width = 0, height = 0;
        words >> width >> height;
        int amp = 40;
        size_t limit = static_cast<size_t>(-1);
        if (command == "picture")
            words >> amp;
        else
            words >> limit;
        PutU8('I');
        PutU32(width);
        PutU32(height);
        PutU32(0);
        const std::vector<uint8_t> pixels = Checker(width, height, amp, limit);
        DWORD put = 0;
        // The handler may stop reading (a size it refuses): a failed write is no error here.
        for (size_t done = 0; done < pixels.size(); done += put)
            if (!WriteFile(g_out, pixels.data() + done, static_cast<DWORD>(pixels.size() - done), &put, nullptr) || put == 0) break;
    } else if (command == "bytes") {
        std::string hex;
        while (words >> hex) {
            for (size_t i = 0; i + 1 < hex.size(); i += 2) PutU8(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
    } else if (command == "sleep") {
        DWORD ms = 0;
        words >> ms;
        Sleep(ms);
    } else if (command == "hang") {
        Sleep(INFINITE);
    } else if (command == "spawn") {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\" --hang-child";
        std::vector<wchar_t> buffer(line.begin(), line.end());
        buffer.push_back(0);
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(self, buffer.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
            Report("spawned " + std::to_string(pi.dwProcessId));
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
    } else if (command == "exit") {
        int code = 0;
        words >> code;
        ExitProcess(static_cast<UINT>(code));
    } else if (command == "crash") {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
}

// Wine starts its debugger on an unhandled exception, where Windows ends the program (the job
// says so): end it here the way Windows would, with the exception's code.
LONG WINAPI DieOnException(EXCEPTION_POINTERS* info)
{
    TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    // A crash must end the process, not wait for a debugger or a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(DieOnException);
    // The child of "spawn": it only holds the inherited pipe ends.
    if (wcsstr(GetCommandLineW(), L"--hang-child")) Sleep(INFINITE);
    g_in = GetStdHandle(STD_INPUT_HANDLE);
    g_out = GetStdHandle(STD_OUTPUT_HANDLE);
    g_report = Env(L"ZV_READER_REPORT");
    Report("argv " + Narrow(GetCommandLineW()));

    HANDLE file = CreateFileW(Env(L"ZV_READER_SCRIPT").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    std::string script;
    if (file != INVALID_HANDLE_VALUE) {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got != 0) script.append(buffer, got);
        CloseHandle(file);
    }
    std::istringstream lines(script);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string command;
        if (words >> command) RunCommand(words, command);
    }
    return 0;
}
