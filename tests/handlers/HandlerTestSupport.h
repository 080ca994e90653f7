// Runs one in-process handler on bytes in memory (as a stream) or on a file, and reads back
// the picture it made.
#pragma once

#include "FormatBuilders.h"
#include "ImageFixtures.h"

#include "engine/IThumbHandler.h"
#include "engine/InputSource.h"
#include "engine/ThumbRequest.h"
#include "engine/ThumbResult.h"
#include "support/FakeStream.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zvtest {

// Outcome of one handler call: the HRESULT (E_FAIL until Generate returns), the ThumbResult the
// handler filled, and a DibInfo of its bitmap, which stays default-constructed when no bitmap came
// back.
struct HandlerRun {
    HRESULT hr = E_FAIL;
    zv::ThumbResult result;
    DibInfo dib;

    long Width() const { return dib.width; }
    // A negative DIB height marks a top-down bitmap, so the absolute value is the row count; -60
    // reads as 60.
    long Height() const { return dib.height < 0 ? -dib.height : dib.height; }
    Bgra At(long x, long y) const { return PixelAt(dib, x, y); }
};

// cx is the requested edge in pixels and deadline is copied unchanged into the request.
struct RunOptions {
    uint32_t cx = 256;
    uint64_t deadline = 0;
    bool sizeUnknown = false;  // the stream's Stat reports size 0
};

// The bytes as a nameless stream through handler.Generate.
inline std::unique_ptr<HandlerRun> RunOnBytes(zv::IThumbHandler& handler, const Bytes& bytes,
                                              const RunOptions& options = RunOptions())
{
    auto run = std::make_unique<HandlerRun>();
    FakeStream* stream = FakeStream::Create(bytes);
    // Setting the Stat size to 0 makes the stream report no length.
    if (options.sizeUnknown) stream->SetStatSize(0);
    std::unique_ptr<zv::InputSource> source = zv::InputSource::FromStream(stream);
    // Released only after FromStream has received the stream, so the stream is still alive while
    // the source is built.
    stream->Release();
    zv::ThumbRequest request;
    request.source = source.get();
    // A name without a folder; it shows up in handler log lines such as the PSD header error.
    request.name = L"(test)";
    request.cx = options.cx;
    request.deadline = options.deadline;
    run->hr = handler.Generate(request, run->result);
    // Describe runs only on a non-null bitmap, so a failed run keeps the default dib.
    if (run->result.bitmap) run->dib = Describe(run->result.bitmap);
    return run;
}

// Like RunOnBytes but reads from a path, which also becomes the request's name; only source, name
// and cx are set on the request.
inline std::unique_ptr<HandlerRun> RunOnFile(zv::IThumbHandler& handler, const std::wstring& path,
                                             uint32_t cx = 256)
{
    auto run = std::make_unique<HandlerRun>();
    std::unique_ptr<zv::InputSource> source = zv::InputSource::FromFile(path);
    zv::ThumbRequest request;
    request.source = source.get();
    request.name = path;
    request.cx = cx;
    run->hr = handler.Generate(request, run->result);
    if (run->result.bitmap) run->dib = Describe(run->result.bitmap);
    return run;
}

// Compares red, green and blue within an inclusive range and ignores alpha; with tolerance 24 an
// expected 0x20 (32) accepts 8 to 56.
inline bool Near(const Bgra& p, uint8_t r, uint8_t g, uint8_t b, int tolerance = 0)
{
    auto close = [tolerance](int a, int e) { return a >= e - tolerance && a <= e + tolerance; };
    return close(p.r, r) && close(p.g, g) && close(p.b, b);
}

inline std::string ToText(const Bgra& p)
{
    // Prints channels in r, g, b, a order for failure messages.
    return "rgba(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + "," +
           std::to_string(p.a) + ")";
}

// A picture of one colour encoded in the container format, as bytes.
inline Bytes Encoded(REFGUID container, uint32_t width, uint32_t height, Bgra colour)
{
    return EncodeBgra(container, width, height, SolidPixels(width, height, colour));
}

inline std::wstring FixturePath(const wchar_t* name)
{
    // The name is appended after a formats folder under ZV_TEST_DATA_DIR, with forward slashes.
    return std::wstring(ZV_TEST_DATA_DIR) + L"/formats/" + name;
}

} // namespace zvtest
