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
HRESULT RenderWmf(const uint8_t* bytes, size_t length, uint32_t cx, ThumbResult& result);

} // namespace zv
