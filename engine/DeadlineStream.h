// A stream that reads through another one until a deadline and fails every read after it, so
// that a decoder pulling a slow input piece by piece gives up within the request's time limit
// plus one read. A read that never returns cannot be interrupted from here: it holds the
// caller until the stream it wraps lets it go.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstdint>

namespace zv {

// The error of a read refused for the deadline (the Win32 time-out code).
constexpr HRESULT kDeadlineReadHr = HRESULT_FROM_WIN32(ERROR_TIMEOUT);

// *out gets a new stream over inner (one reference for the caller) whose Read and CopyTo fail
// with kDeadlineReadHr once GetTickCount64() has reached deadline (0 = never). Seek, Stat and
// the rest pass through; Clone wraps the clone with the same deadline.
HRESULT MakeDeadlineStream(IStream* inner, uint64_t deadline, IStream** out);

} // namespace zv
