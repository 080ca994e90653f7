#include "handlers/HandlerRegistration.h"

namespace zv {

// Configured exec handlers arrive with the exec handler itself; until then only the built-in
// handlers exist and "Type = exec" sections register nothing.
void RegisterExecHandlers(HandlerRegistry&) {}

} // namespace zv
