// An outside program for the exec handler tests. Options (any order):
//   --out PATH          write a 24-bit BMP there (--width/--height, default 64 x 48)
//   --amp N             8x8 blocks alternating around mid grey by N: a content score of about N
//   --seek S --seekamps "S1:N1,S2:N2"   the amplitude chosen by the seek value
//   --amps "N1,N2,..."  the amplitude chosen by how many runs the --record file already holds
//   --record PATH       append one line per run: the command line, the input's size, handles
//   --input PATH        the file the run was given, whose size goes into the record
//   --check-handle HEX  record whether that handle value is an open pipe in this process
//   --junk 1            write text instead of a picture to --out
//   --grandchild PIDS   start a copy of itself that sleeps, and write both ids to PIDS
//   --sleep MS          --exit N
// A window program, so that no console host is started for it under Wine.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Narrow(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::string ReadText(const std::wstring& path)
{
    std::string text;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got != 0) text.append(buffer, got);
    CloseHandle(file);
    return text;
}

void Append(const std::wstring& path, const std::string& line)
{
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

void WriteBmp(const std::wstring& path, int width, int height, int amp)
{
    const int rowBytes = (width * 3 + 3) & ~3;
    const uint32_t imageBytes = static_cast<uint32_t>(rowBytes) * height;
    std::vector<uint8_t> file(54 + imageBytes, 0);
    auto put32 = [&file](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<uint32_t>(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    file[26] = 1;
    file[28] = 24;
    put32(34, imageBytes);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int v = ((x / 8 + y / 8) % 2) ? 128 + amp : 128 - amp;
            v = v < 0 ? 0 : (v > 255 ? 255 : v);
            uint8_t* p = &file[54 + static_cast<size_t>(height - 1 - y) * rowBytes + x * 3];
            p[0] = p[1] = p[2] = static_cast<uint8_t>(v);
        }
    }
    HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(out, file.data(), static_cast<DWORD>(file.size()), &written, nullptr);
    CloseHandle(out);
}

// "a:b,c:d" -> the b whose a equals key; fallback otherwise.
int Lookup(const std::wstring& map, int key, int fallback)
{
    size_t pos = 0;
    while (pos < map.size()) {
        size_t comma = map.find(L',', pos);
        if (comma == std::wstring::npos) comma = map.size();
        const std::wstring pair = map.substr(pos, comma - pos);
        const size_t colon = pair.find(L':');
        if (colon != std::wstring::npos && _wtoi(pair.substr(0, colon).c_str()) == key)
            return _wtoi(pair.substr(colon + 1).c_str());
        pos = comma + 1;
    }
    return fallback;
}

int CountLines(const std::string& text)
{
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring out, record, input, seekamps, amps, pids, checkHandle;
    int width = 64, height = 48, amp = 40, seek = 0, exitCode = 0, junk = 0;
    DWORD sleepMs = 0;
    for (int i = 1; argv && i < argc; ++i) {
        const std::wstring a = argv[i];
        const bool more = i + 1 < argc;
        if (!more) break;
        const std::wstring v = argv[i + 1];
        if (a == L"--out") out = v;
        else if (a == L"--width") width = _wtoi(v.c_str());
        else if (a == L"--height") height = _wtoi(v.c_str());
        else if (a == L"--amp") amp = _wtoi(v.c_str());
        else if (a == L"--seek") seek = _wtoi(v.c_str());
        else if (a == L"--seekamps") seekamps = v;
        else if (a == L"--amps") amps = v;
        else if (a == L"--record") record = v;
        else if (a == L"--input") input = v;
        else if (a == L"--check-handle") checkHandle = v;
        else if (a == L"--grandchild") pids = v;
        else if (a == L"--sleep") sleepMs = static_cast<DWORD>(_wtoi(v.c_str()));
        else if (a == L"--exit") exitCode = _wtoi(v.c_str());
        else if (a == L"--junk") junk = _wtoi(v.c_str());
        else continue;
        ++i;
    }
    if (argv) LocalFree(argv);

    if (!record.empty()) {
        const int runs = CountLines(ReadText(record));
        if (!amps.empty()) {
            // The n-th entry of the list for the n-th run; the last one after that.
            std::vector<int> list;
            size_t pos = 0;
            while (pos <= amps.size()) {
                size_t comma = amps.find(L',', pos);
                if (comma == std::wstring::npos) comma = amps.size();
                list.push_back(_wtoi(amps.substr(pos, comma - pos).c_str()));
                pos = comma + 1;
            }
            amp = list[runs < static_cast<int>(list.size()) ? runs : list.size() - 1];
        }
        std::string line = "cmd " + Narrow(GetCommandLineW());
        if (!input.empty()) {
            WIN32_FILE_ATTRIBUTE_DATA data{};
            const bool found = GetFileAttributesExW(input.c_str(), GetFileExInfoStandard, &data) != 0;
            line += " |input=" + (found ? std::to_string(data.nFileSizeLow) : std::string("missing"));
        }
        if (!checkHandle.empty()) {
            HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(wcstoull(checkHandle.c_str(), nullptr, 16)));
            // This program has no pipe of its own: a pipe under that value was inherited.
            DWORD flags = 0;
            const bool pipe = GetHandleInformation(h, &flags) && GetFileType(h) == FILE_TYPE_PIPE;
            line += std::string(" |handle=") + (pipe ? "pipe" : "none");
        }
        Append(record, line);
    }
    if (!seekamps.empty()) amp = Lookup(seekamps, seek, amp);

    if (!pids.empty()) {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\" --sleep 600000";
        std::vector<wchar_t> buffer(line.begin(), line.end());
        buffer.push_back(0);
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(self, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            Append(pids, std::to_string(GetCurrentProcessId()) + " " + std::to_string(pi.dwProcessId));
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
    }
    if (!out.empty() && junk) {
        HANDLE file = CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        if (file != INVALID_HANDLE_VALUE) WriteFile(file, "no picture", 10, &written, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    } else if (!out.empty()) {
        WriteBmp(out, width, height, amp);
    }
    if (sleepMs) Sleep(sleepMs);
    return exitCode;
}
