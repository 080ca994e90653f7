// The "psd" handler: Photoshop documents (PSD and PSB) without any outside component. It uses
// the thumbnail Photoshop keeps among the image resources and, when there is none or it is
// much smaller than the requested edge, samples the merged composite image itself. Reads only
// through the input source's ranged reads, so files and streams work alike.
#pragma once

#include "engine/IThumbHandler.h"
#include "handlers/PsdParser.h"

namespace zv {

class PsdHandler final : public IThumbHandler {
public:
    ~PsdHandler() override {}
    const wchar_t* Name() const override;
    bool IsAvailable() override;
    HRESULT Generate(const ThumbRequest& request, ThumbResult& result) override;

    // Every step-th row and column of the needed channels of the merged image.
    static HRESULT DecodeComposite(const ThumbRequest& request, const PsdHeader& header, ThumbResult& out);
};

HandlerPtr MakePsdHandler();

} // namespace zv
