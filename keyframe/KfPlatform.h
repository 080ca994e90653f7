// The few platform facts the key-frame code needs, without Windows headers, so that the same
// sources build natively (clang with sanitizers, libFuzzer) and with mingw for the product.
#pragma once

#include <cstdint>

namespace zv::kf {

// HRESULT values of the key-frame code; int32_t so the native build needs no Windows types.
using HResult = int32_t;
constexpr HResult kOk = 0;
constexpr HResult kFail = static_cast<HResult>(0x80004005u);          // E_FAIL
constexpr HResult kNotSupported = static_cast<HResult>(0x80070032u);  // HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)
constexpr HResult kOutOfMemory = static_cast<HResult>(0x8007000Eu);   // E_OUTOFMEMORY

inline bool Failed(HResult hr) { return hr < 0; }

// Millisecond tick count (GetTickCount64 on Windows, a monotonic clock natively).
uint64_t TickMs();

} // namespace zv::kf
