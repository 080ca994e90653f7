// Which container an input is, from its first bytes (at most 1024 are read).
#pragma once

#include "keyframe/ByteSource.h"
#include "keyframe/KeyFrameTypes.h"

namespace zv {

// Unknown for inputs under 16 bytes (nothing is read) and when the read fails.
ContainerKind DetectContainer(ByteSource& source);

} // namespace zv
