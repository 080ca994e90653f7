// A scripted stand-in for Media Foundation's source reader, installed through the handler's
// test seam. It hands out real media types and real samples (RGB32 pixels in real memory
// buffers), so the handler's own conversion, scoring and clean-up run for real; the script
// chooses the duration, the frame format, what each read returns and where a read blocks.
#pragma once

#include "handlers/VideoMfHandler.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zvtest {

// What one ReadSample call returns.
struct FakeRead {
    enum Kind {
        Picture,      // a frame of four coloured quadrants (red, green / blue, white)
        Flat,         // a frame of one grey value
        Gap,          // success without a sample
        EndOfStream,  // the end-of-stream flag
        Fail,         // the call fails with E_FAIL
    };
    Kind kind = Picture;
    uint8_t grey = 0;            // the value of a Flat frame
    bool typeChange = false;     // sets the type-changed flag and switches to newFormat first
    zv::MfFrameFormat newFormat;
    int64_t bufferShortBy = 0;   // the buffer holds this many bytes less than the rows need
};

inline FakeRead PictureRead() { return FakeRead{}; }
inline FakeRead FlatRead(uint8_t grey = 0) { FakeRead r; r.kind = FakeRead::Flat; r.grey = grey; return r; }
inline FakeRead GapRead() { FakeRead r; r.kind = FakeRead::Gap; return r; }
inline FakeRead EndRead() { FakeRead r; r.kind = FakeRead::EndOfStream; return r; }
inline FakeRead FailRead() { FakeRead r; r.kind = FakeRead::Fail; return r; }

struct FakeReaderScript {
    // The frame format the reader reports. stride 0 leaves MF_MT_DEFAULT_STRIDE out, rotation 0
    // leaves the rotation out and aspect 0:0 leaves the pixel aspect out. The sample rows use the
    // stride (4 x width when it is 0; bottom-up when negative).
    zv::MfFrameFormat format{8, 6, 0, 0, 0, 0};
    int64_t duration = 0;            // in 100 ns; 0 = no duration attribute
    HRESULT openResult = S_OK;       // the factory fails with this when negative
    HRESULT setTypeResult = S_OK;    // SetCurrentMediaType's answer
    std::vector<FakeRead> reads;     // one per ReadSample call; past the end: end of stream
    // With blockEvent set, the first ReadSample signals enteredEvent and waits for blockEvent;
    // then it reads the first bytes of the stream it was opened on, if any.
    HANDLE blockEvent = nullptr;
    HANDLE enteredEvent = nullptr;
    size_t streamHeadBytes = 4;      // read from the stream when the reader is created
};

// What the handler did with the fake, for the test to check.
struct FakeReaderJournal {
    bool opened = false;
    std::wstring path;                // the path the reader was asked for
    bool hadStream = false;
    std::vector<uint8_t> streamHead;  // bytes read from the stream at creation
    HRESULT streamHeadHr = E_PENDING;
    HRESULT streamAfterBlockHr = E_PENDING;
    bool videoProcessing = false;     // the attributes asked for video processing
    bool dxvaDisabled = false;
    GUID requestedSubtype{};
    std::vector<int64_t> seeks;       // positions passed to SetCurrentPosition
    int reads = 0;
    bool readerReleased = false;
};

// Installs the fake with the script (replacing an earlier one) and clears the journal.
void InstallFakeReader(const FakeReaderScript& script);
// Puts the platform's source reader back.
void RemoveFakeReader();
// A copy of the journal, taken under the fake's lock.
FakeReaderJournal FakeJournal();

// Pixel (x, y) of the Picture frame of the given size, as blue, green, red.
void PicturePixel(uint32_t width, uint32_t height, uint32_t x, uint32_t y, uint8_t bgr[3]);

} // namespace zvtest
