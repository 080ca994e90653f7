// The most memory one in-process decode may take. Decoders run inside Explorer, and a file's
// header alone can claim a picture of many gigabytes (and some platform decoders crash instead
// of failing on such a size), so every full-size decode is checked against this cap before it
// allocates. No Windows header: the byte parsers that build natively use it too.
#pragma once

#include <cstdint>

namespace zv {

// 1 GiB for the picture as a 32-bit buffer.
constexpr uint64_t kMaxDecodeBytes = 1073741824;

// Whether a picture of width x height pixels fits the cap as 32-bit pixels (64-bit product).
inline bool FitsDecodeCap(uint64_t width, uint64_t height)
{
    if (width == 0 || height == 0) return true;
    return width <= kMaxDecodeBytes / 4 / height;
}

} // namespace zv
