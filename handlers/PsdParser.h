// The byte-level half of the PSD/PSB handler: header, image-resource walk, PackBits, the
// sampled composite planes and their colour conversion. No Windows header, so that the same
// code runs in Explorer, under the native sanitizers and in the fuzzer; every read goes through
// the small PsdInput interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv {

// Ranged reads of the document (the handler's input source, or memory in tests and the fuzzer).
class PsdInput {
public:
    virtual ~PsdInput() = default;
    // Bytes in the input; 0 when unknown.
    virtual uint64_t Size() const = 0;
    // True only when all length bytes at offset were read.
    virtual bool ReadRange(uint64_t offset, uint64_t length, std::vector<uint8_t>& out) = 0;
    // Whether the request's deadline has passed.
    virtual bool Expired() = 0;
};

struct PsdHeader {
    bool psb = false;
    uint16_t channels = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t depth = 0;
    uint16_t mode = 0;
    uint64_t colorModeOffset = 30;
    uint32_t colorModeLength = 0;
    uint64_t resourcesOffset = 0;   // first resource block
    uint32_t resourcesLength = 0;
};

constexpr size_t kPsdHeaderSize = 30;

// The 30 bytes at offset 0: true when every field holds an accepted value. Fills all but
// resourcesLength, which the 4 bytes at resourcesOffset - 4 give.
bool ParsePsdHeader(const uint8_t* bytes, size_t length, PsdHeader& header);

// An embedded thumbnail found among the image resources: its pixel data is
// bytes[dataOffset, dataOffset + dataLength) of the buffer that was walked.
struct PsdThumbnail {
    bool bgr = false;            // resource 1033 (blue, green, red); 1036 is red, green, blue
    uint32_t format = 0;         // 1 JPEG, 0 raw pixels
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rowBytes = 0;
    uint16_t bitsPerPixel = 0;
    size_t dataOffset = 0;
    uint32_t dataLength = 0;
};

// Walks the resource blocks: 1036 wins and ends the walk, 1033 counts while nothing is taken.
bool FindPsdThumbnail(const uint8_t* bytes, size_t length, PsdThumbnail& thumb);

// Row stride of a raw 24-bit thumbnail, or 0 when its rows do not lie within its data: the
// stride must cover width x 3 bytes and height x stride must fit the data length.
uint32_t PsdRawThumbnailStride(const PsdThumbnail& thumb);

// Channels the composite of a colour mode needs; 0 for modes that are not decoded.
uint32_t PsdModeChannels(uint16_t mode);

// Every step-th row and column: the step grows until the longer side is at most 2 x cx, or 64.
uint32_t PsdCompositeStep(uint32_t width, uint32_t height, uint32_t cx);

// PackBits into out[0, outLength); output never written keeps what it held.
void UnpackBits(const uint8_t* data, size_t dataLength, uint8_t* out, size_t outLength);

// The sampled composite: one byte plane per needed channel.
class PsdPlanes {
public:
    // False when the planes cannot be allocated.
    bool Init(uint32_t channels, uint32_t step, uint32_t sourceWidth, uint32_t sourceHeight,
              uint32_t bytesPerSample);

    uint32_t Width() const { return outWidth_; }
    uint32_t Height() const { return outHeight_; }
    uint32_t Step() const { return step_; }

    // rowBytes holds sourceWidth x bytesPerSample bytes; rows off the step grid store nothing.
    void StoreRow(uint32_t channel, uint32_t row, const uint8_t* rowBytes);

    // 24-bit blue, green, red rows of stride (width x 3 + 3) & ~3; false when it cannot be made.
    // The palette is 768 bytes (all red, all green, all blue) or empty.
    bool ToBgr24(uint16_t mode, const std::vector<uint8_t>& palette, std::vector<uint8_t>& pixels,
                 uint32_t& stride) const;

private:
    std::vector<std::vector<uint8_t>> planes_;
    uint32_t step_ = 1;
    uint32_t outWidth_ = 0;
    uint32_t outHeight_ = 0;
    uint32_t sourceWidth_ = 0;
    uint32_t bytesPerSample_ = 1;
};

enum class PsdStatus {
    Ok,
    Fail,
    Timeout,
    OutOfMemory,
    UnsupportedMode,         // colour mode or channel count
    UnsupportedDepth,
    UnsupportedCompression,  // ZIP (2 and 3)
    TooLarge,                // the sampled picture would pass the decode cap
};

// Where the composite's data lies and how it is sampled.
struct PsdCompositePlan {
    uint16_t compression = 0;
    uint32_t step = 1;
    uint32_t outWidth = 0;
    uint32_t outHeight = 0;
    uint32_t channels = 0;       // needed channels
    uint32_t bytesPerSample = 1;
    uint64_t dataOffset = 0;     // first byte after the compression code
};

// Checks mode, channels and depth, reads the layer section's length and the compression code,
// and works out the sampling; refuses a picture past the decode cap or a file too short for
// the raw rows it claims.
PsdStatus PlanPsdComposite(PsdInput& input, const PsdHeader& header, uint32_t cx,
                           PsdCompositePlan& plan);

// Reads the sampled rows of the needed channels into planes (made here).
PsdStatus ReadPsdComposite(PsdInput& input, const PsdHeader& header, const PsdCompositePlan& plan,
                           PsdPlanes& planes);

// 768 bytes of palette for an indexed document whose colour mode data holds one; else empty.
std::vector<uint8_t> ReadPsdPalette(PsdInput& input, const PsdHeader& header);

} // namespace zv
