// InputSource's key-frame operations: the work is done by the Windows-free key-frame code,
// which reads through the ByteSource interface this class implements.
#include "engine/InputSource.h"

#include "keyframe/ContainerDetection.h"
#include "keyframe/KeyFrameExtraction.h"
#include "keyframe/KeyFrameTypes.h"

namespace zv {

ContainerKind InputSource::DetectContainer() {
    return zv::DetectContainer(*this);
}

HRESULT InputSource::ProbeVideo(VideoInfo& info) {
    return zv::ProbeVideo(*this, info);
}

HRESULT InputSource::ExtractKeyFrame(double position, KeyFrameInfo& out) {
    return zv::ExtractKeyFrame(*this, position, out);
}

} // namespace zv
