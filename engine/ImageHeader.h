// The picture size that a PNG or JPEG file's header claims, read before any decoder sees the
// file: some platform decoders allocate the whole picture while they open it, so a header
// alone could make them take gigabytes (or crash) before a frame's size can be asked for.
// No Windows header: the native sanitizer build and the fuzzer use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace zv {

enum class ImageKind { Unknown, Png, Jpeg };

struct ImageHeader {
    ImageKind kind = ImageKind::Unknown;
    uint32_t width = 0;
    uint32_t height = 0;
    // A JPEG whose frame header lies past the walk's limits: its size is not known here.
    bool frameNotReached = false;
};

// Reads length bytes at offset into out; true only when all of them came.
using HeaderReader = std::function<bool(uint64_t offset, size_t length, uint8_t* out)>;

// The kind and size of a PNG (its IHDR) or a JPEG (its first frame header, found by walking the
// marker segments through at most 1 MiB, skipping stray bytes between them as JPEG decoders do).
// Unknown for anything else or a header that cannot be read; the decoder then judges the file
// as usual. A JPEG whose walk ends at its limits before a frame header is frameNotReached.
ImageHeader ReadImageHeader(const HeaderReader& read);

} // namespace zv
