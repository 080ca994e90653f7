// The "wic" handler: any image the Windows Imaging Component has a decoder for, turned upright
// by its EXIF orientation. Last of the built-in handlers; no settings of its own.
#pragma once

#include "engine/IThumbHandler.h"

namespace zv {

class WicHandler final : public IThumbHandler {
public:
    ~WicHandler() override {}
    const wchar_t* Name() const override;
    bool IsAvailable() override;
    HRESULT Generate(const ThumbRequest& request, ThumbResult& result) override;
};

HandlerPtr MakeWicHandler();

} // namespace zv
