// The "xmp" handler: thumbnails that a file carries as base64 text in its XMP metadata
// (xmpGImg:image), found by a plain byte scan of the file's head; the largest JPEG or PNG
// candidate is decoded.
#pragma once

#include "engine/IThumbHandler.h"

namespace zv {

class XmpHandler final : public IThumbHandler {
public:
    ~XmpHandler() override {}
    const wchar_t* Name() const override;
    bool IsAvailable() override;
    HRESULT Generate(const ThumbRequest& request, ThumbResult& result) override;
};

HandlerPtr MakeXmpHandler();

} // namespace zv
