// The two functions that fill the handler registry on first use, in this order.
#pragma once

namespace zv {

class HandlerRegistry;

// The library's own handlers, in the fixed order psd, xmp, eps, decoder, svg, video-mf, pdf, wic.
void RegisterBuiltinHandlers(HandlerRegistry& registry);

// One exec handler per [handler:<id>] section with "Type = exec" whose id is not built in.
void RegisterExecHandlers(HandlerRegistry& registry);

} // namespace zv
