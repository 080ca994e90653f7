#include "handlers/HandlerRegistration.h"

#include "engine/HandlerRegistry.h"
#include "handlers/DecoderHandler.h"
#include "handlers/EpsHandler.h"
#include "handlers/PdfHandler.h"
#include "handlers/PsdHandler.h"
#include "handlers/VideoMfHandler.h"
#include "handlers/WicHandler.h"
#include "handlers/XmpHandler.h"

namespace zv {

namespace {

using HandlerFactory = HandlerPtr (*)();

// One slot per built-in handler, in the order the registry must see them. A handler that is not
// part of the library yet keeps nullptr in its slot and is simply not registered.
const HandlerFactory kBuiltinFactories[] = {
    MakePsdHandler,      // psd
    MakeXmpHandler,      // xmp
    MakeEpsHandler,      // eps
    MakeDecoderHandler,  // decoder
    MakeSvgHandler,      // svg
    MakeVideoMfHandler,  // video-mf
    MakePdfHandler,  // pdf
    MakeWicHandler,  // wic
};

} // namespace

void RegisterBuiltinHandlers(HandlerRegistry& registry)
{
    for (HandlerFactory make : kBuiltinFactories) {
        if (make) registry.Add(make());
    }
}

} // namespace zv
