// The "eps" handler: the preview a DOS EPS binary file carries beside its PostScript code,
// a TIFF through the imaging component or else a Windows Metafile played with GDI. PostScript
// itself is never interpreted.
#pragma once

#include "engine/IThumbHandler.h"

#include <cstddef>
#include <cstdint>

namespace zv {

class EpsHandler final : public IThumbHandler {
public:
    ~EpsHandler() override {}
    const wchar_t* Name() const override;
    bool IsAvailable() override;
    HRESULT Generate(const ThumbRequest& request, ThumbResult& result) override;
};

HandlerPtr MakeEpsHandler();

// Plays a Windows Metafile (placeable or not) on white into a picture that fits cx, opaque.
// Drawing stops at deadline (a GetTickCount64 value; 0 = none) with the time-out code, and a
// metafile whose drawing could take more than the decode cap's memory is refused (E_OUTOFMEMORY).
HRESULT RenderWmf(const uint8_t* bytes, size_t length, uint32_t cx, ThumbResult& result, uint64_t deadline = 0);

} // namespace zv
