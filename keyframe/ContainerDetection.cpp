/*
 * Classifies an input by its first 1024 bytes or less. It looks for the EBML signature, then a
 * known top-level box type at offset 4, then MPEG-TS sync bytes 0x47 spaced 188 bytes apart in
 * 188- or 192-byte packets. The tests run in that order, and the first match wins.
 */
#include "keyframe/ContainerDetection.h"

#include <cstring>
#include <vector>

namespace zv {

namespace {

constexpr uint64_t kDetectBytes = 1024;

bool IsTopLevelBoxType(const uint8_t* type) {
    static const char* const kTypes[] = {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot", "uuid"};
    for (const char* t : kTypes) {
        if (std::memcmp(type, t, 4) == 0) return true;
    }
    return false;
}

} // namespace

ContainerKind DetectContainer(ByteSource& source) {
    const uint64_t size = source.Size();
    if (size < 16) return Unknown;
    const uint64_t n = size < kDetectBytes ? size : kDetectBytes;

    std::vector<uint8_t> head;
    // A short read counts as failure, so every index below lies within head.
    if (!source.ReadAt(0, n, head) || head.size() < n) return Unknown;
    const uint8_t* b = head.data();

    if (b[0] == 0x1A && b[1] == 0x45 && b[2] == 0xDF && b[3] == 0xA3) return Matroska;
    if (IsTopLevelBoxType(b + 4)) return Mp4;
    if (n >= 565 && b[0] == 0x47 && b[188] == 0x47 && b[376] == 0x47) return TransportStream;
    // 192-byte packets (M2TS) carry a 4-byte time-code prefix before each sync byte.
    if (n >= 581 && b[4] == 0x47 && b[196] == 0x47 && b[388] == 0x47) return TransportStream;
    return Unknown;
}

} // namespace zv
