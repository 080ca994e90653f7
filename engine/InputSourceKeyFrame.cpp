// InputSource's key-frame operations: the work is done by the Windows-free key-frame code,
// which reads through the ByteSource interface this class implements.
#include "engine/InputSource.h"

#include "keyframe/ContainerDetection.h"
#include "keyframe/KeyFrameTypes.h"

namespace zv {

ContainerKind InputSource::DetectContainer() {
    return zv::DetectContainer(*this);
}

} // namespace zv
