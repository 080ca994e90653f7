/*
 * Provides test helpers: the folder of the running test binary and its parent, an in-memory 24-bit
 * BMP, and a round trip that writes such a BMP to the temp folder, hands it to a thumbnail
 * provider and checks the size of the returned bitmap. MakeBmp fills its header fields through the
 * little-endian writers Put16 and Put32. ThumbnailOfTestPicture builds its file with MakeBmp and
 * always fills the report, whatever the outcome.
 */
#include "ShellTestSupport.h"

#include <windows.h>
#include <thumbcache.h>

#include <cstdio>

namespace zvtest {

namespace {

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

std::wstring TestBinaryDir()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // length is the character count that GetModuleFileNameW wrote; a zero return gives an empty
    // dir, and so an empty result.
    std::wstring dir(path, length);
    const size_t slash = dir.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : dir.substr(0, slash);
}

std::wstring BuildRootDir()
{
    const std::wstring dir = TestBinaryDir();
    const size_t slash = dir.find_last_of(L"\\/");
    // Strips one more path component, so a binary in build\tests yields build.
    return slash == std::wstring::npos ? std::wstring() : dir.substr(0, slash);
}

std::vector<uint8_t> MakeBmp(uint32_t width, uint32_t height)
{
    // Each row is padded to a multiple of four bytes: width 120 gives 360 bytes, already aligned,
    // while width 5 gives 15 bytes, rounded up to 16.
    const uint32_t stride = (width * 3 + 3) & ~3u;
    const uint32_t pixels = stride * height;
    std::vector<uint8_t> b(54 + pixels, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<uint32_t>(b.size()));
    Put32(b, 10, 54);
    Put32(b, 14, 40);
    Put32(b, 18, width);
    // A positive height makes rows bottom-up, so the first stored row, y = 0, is the picture's
    // bottom line.
    Put32(b, 22, height);
    Put16(b, 26, 1);
    Put16(b, 28, 24);
    Put32(b, 34, pixels);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &b[54 + y * stride + x * 3];
            p[0] = static_cast<uint8_t>(x * 255 / (width ? width : 1));
            p[1] = static_cast<uint8_t>(y * 255 / (height ? height : 1));
            p[2] = 0x80;
        }
    return b;
}

HRESULT ThumbnailOfTestPicture(IInitializeWithFile* init, const std::wstring& name, std::string& report)
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring path = std::wstring(temp) + name;
    const std::vector<uint8_t> bmp = MakeBmp(120, 60);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, bmp.data(), static_cast<DWORD>(bmp.size()), &written, nullptr);
    CloseHandle(file);

    HRESULT hr = init->Initialize(path.c_str(), STGM_READ);
    IThumbnailProvider* thumb = nullptr;
    // Each step runs only if the previous one succeeded, so the first failing HRESULT is the one
    // reported.
    if (SUCCEEDED(hr)) hr = init->QueryInterface(__uuidof(IThumbnailProvider), reinterpret_cast<void**>(&thumb));
    HBITMAP bitmap = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    if (SUCCEEDED(hr)) hr = thumb->GetThumbnail(60, &bitmap, &alpha);
    BITMAP info = {};
    if (bitmap) GetObjectW(bitmap, sizeof(info), &info);
    char line[128];
    std::snprintf(line, sizeof(line), "thumbnail: 0x%08lX %ldx%ld alpha %d", static_cast<unsigned long>(hr),
                  info.bmWidth, info.bmHeight, static_cast<int>(alpha));
    report = line;
    if (bitmap) DeleteObject(bitmap);
    if (thumb) thumb->Release();
    DeleteFileW(path.c_str());
    if (FAILED(hr)) return hr;
    // The 120x60 picture asked for at 60 pixels must come back with its longer side at 60: 120
    // becomes 60 and 60 becomes 30. Any other size, and S_FALSE or any other non-S_OK success,
    // yields E_FAIL.
    return hr == S_OK && info.bmWidth == 60 && info.bmHeight == 30 ? S_OK : E_FAIL;
}

} // namespace zvtest
