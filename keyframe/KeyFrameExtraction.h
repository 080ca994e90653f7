// What the format handlers call: the stream information of the first usable video track, and
// the key frame at a relative position as a standalone elementary stream in memory.
#pragma once

#include "keyframe/ByteSource.h"
#include "keyframe/KeyFrameTypes.h"
#include "keyframe/KfPlatform.h"

namespace zv {

// Resets info, detects the container and runs its probe; kNotSupported for any other input.
kf::HResult ProbeVideo(ByteSource& source, VideoInfo& info);

// position is a fraction of the duration, clamped to 0..0.95 (NaN counts as 0). Replaces the
// whole content of out; kNotSupported means the input is not for this at all, kFail only that
// this position gave nothing.
kf::HResult ExtractKeyFrame(ByteSource& source, double position, KeyFrameInfo& out);

} // namespace zv
