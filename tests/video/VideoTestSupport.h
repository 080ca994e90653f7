// Helpers shared by the video handler tests: requests, bitmap pixels and waits that keep the
// test thread's apartment serving calls.
#pragma once

#include "engine/InputSource.h"
#include "engine/ThumbRequest.h"
#include "engine/ThumbResult.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zvtest {

constexpr HRESULT kUnsupportedCodec = static_cast<HRESULT>(0xC00D3E98);
const HRESULT kBusy = HRESULT_FROM_WIN32(ERROR_BUSY);
const HRESULT kTimeout = HRESULT_FROM_WIN32(ERROR_TIMEOUT);

// A file under tests/data (relative path with "/").
std::wstring TestDataPath(const std::wstring& relative);

// A request on the source with the name, edge and deadline given.
zv::ThumbRequest MakeRequest(zv::InputSource* source, const std::wstring& name, uint32_t cx = 256,
                             uint64_t deadline = 0);

struct Pixel {
    uint8_t b, g, r, a;
};

// Size of the result's bitmap; 0 x 0 without one.
uint32_t BitmapWidth(const zv::ThumbResult& result);
uint32_t BitmapHeight(const zv::ThumbResult& result);
// Pixel of the result's top-down 32-bit bitmap.
Pixel BitmapPixel(const zv::ThumbResult& result, uint32_t x, uint32_t y);

// Waits up to timeoutMs for done() while serving COM calls and window messages; true when done.
template <class Done>
bool PumpUntil(Done done, DWORD timeoutMs)
{
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    bool ok = done();
    while (!ok && GetTickCount64() < end) {
        DWORD index = 0;
        CoWaitForMultipleHandles(0, 10, 1, &never, &index);
        ok = done();
    }
    CloseHandle(never);
    return ok;
}

} // namespace zvtest
