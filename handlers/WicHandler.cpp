#include "handlers/WicHandler.h"

#include "engine/Holders.h"
#include "engine/Imaging.h"
#include "engine/InputSource.h"
#include "engine/Log.h"
#include "engine/ThumbRequest.h"
#include "engine/ThumbResult.h"

#include <new>

namespace zv {

const wchar_t* WicHandler::Name() const { return L"wic"; }

bool WicHandler::IsAvailable() { return true; }

HRESULT WicHandler::Generate(const ThumbRequest& request, ThumbResult& result)
{
    InputSource* source = request.source;
    if (!source) return E_UNEXPECTED;

    // The imaging component reads a stream directly: a temporary copy would only cost time.
    HRESULT hr;
    if (!source->Path().empty()) {
        hr = WicDecodeFile(source->Path().c_str(), request.cx, result, true);
    } else if (source->Stream()) {
        // Through the deadline wrapper: the decoder pulls the stream piece by piece, and a slow
        // one must not hold the request past its time limit.
        ComPtr<IStream> stream;
        hr = source->BoundedStream(stream);
        if (SUCCEEDED(hr)) hr = WicDecodeStream(stream.Get(), request.cx, result, true);
    } else {
        hr = E_FAIL;
    }

    if (FAILED(hr) && LogEnabled(kLogDebug))
        LogWrite(kLogDebug, L"WIC でデコードできません hr=0x%08lX: %s", static_cast<unsigned long>(hr),
                 request.name.c_str());
    return hr;
}

HandlerPtr MakeWicHandler() { return HandlerPtr(new WicHandler()); }

} // namespace zv
