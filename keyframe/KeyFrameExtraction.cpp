/*
 * Sends both probing and extraction through DetectContainer to the MP4, Matroska or TS reader, so
 * each call reads the input's head for detection before the reader starts. ExtractKeyFrame also
 * clamps the position, times the work and writes one debug line on success.
 */
#include "keyframe/KeyFrameExtraction.h"

#include <cmath>

#include "engine/Log.h"
#include "keyframe/ContainerDetection.h"
#include "keyframe/MatroskaReader.h"
#include "keyframe/Mp4Reader.h"
#include "keyframe/TsReader.h"

namespace zv {

kf::HResult ProbeVideo(ByteSource& source, VideoInfo& info) {
    info.Reset();
    switch (DetectContainer(source)) {
    case ContainerKind::Mp4: return ProbeMp4(source, info);
    case ContainerKind::Matroska: return ProbeMkv(source, info);
    case ContainerKind::TransportStream: return ProbeTs(source, info);
    default: return kf::kNotSupported;
    }
}

kf::HResult ExtractKeyFrame(ByteSource& source, double position, KeyFrameInfo& out) {
    out.Reset();
    const uint64_t start = kf::TickMs();
    const ContainerKind kind = DetectContainer(source);

    // NaN compares false both ways; it must not reach a float-to-integer conversion.
    if (std::isnan(position) || position < 0.0) position = 0.0;
    // For example, -0.2 becomes 0 and 1.5 becomes 0.95.
    if (position > 0.95) position = 0.95;

    kf::HResult hr = kf::kNotSupported;
    switch (kind) {
    case ContainerKind::Mp4: hr = ExtractMp4KeyFrame(source, position, out); break;
    case ContainerKind::Matroska: hr = ExtractMkvKeyFrame(source, position, out); break;
    case ContainerKind::TransportStream: hr = ExtractTsKeyFrame(source, position, out); break;
    // An unknown container returns here, before any reader runs or anything is logged.
    default: return kf::kNotSupported;
    }
    // A failed reader result is returned unchanged, without a debug line.
    if (kf::Failed(hr)) return hr;

    if (LogEnabled(kLogDebug)) {
        LogWrite(kLogDebug, L"キーフレーム: %s / %s %ux%u %dbit %d / %.0f%% → %llu バイト (%llu ms)", out.container,
                 CodecName(out.codec), out.width, out.height, out.bitDepth, out.chroma, position * 100.0,
                 static_cast<unsigned long long>(out.stream.size()),
                 static_cast<unsigned long long>(kf::TickMs() - start));
    }
    return hr;
}

} // namespace zv
