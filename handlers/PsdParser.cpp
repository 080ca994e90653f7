/*
 * Reads the byte structures of a PSD or PSB document and builds a small picture from them.
 * ParsePsdHeader fills a PsdHeader from the first 30 bytes. Once the caller has added
 * resourcesLength, FindPsdThumbnail walks the resource blocks for an embedded thumbnail. Otherwise
 * PlanPsdComposite locates the merged image and picks a sampling step, and ReadPsdComposite must
 * follow it with the same header and input to fill PsdPlanes row by row. ToBgr24 then turns those
 * planes into 24-bit rows, using the palette from ReadPsdPalette for indexed documents. Everything
 * past the header comes in through PsdInput's ranged reads, and each read's length is checked
 * before its bytes are used.
 */
#include "handlers/PsdParser.h"

#include "engine/DecodeLimits.h"
#include "keyframe/BigEndian.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zv {

namespace {

// kMaxSide and kMaxChannels bound the header before any size is derived from it. kThumbnailHeader
// is the fixed part in front of a thumbnail's pixel data, whose fields sit at offsets 0 to 24.
// kMaxStep caps the sampling step.
constexpr uint32_t kMaxSide = 300000;
constexpr uint16_t kMaxChannels = 56;
constexpr uint32_t kThumbnailHeader = 28;
constexpr uint64_t kMaxCountTable = 67108864;  // 64 MiB of PackBits row counts
constexpr uint32_t kMaxStep = 64;

// Each resource block starts with this four-byte signature, and the walk stops at the first block
// without it.
bool IsResourceSignature(const uint8_t* p) { return std::memcmp(p, "8BIM", 4) == 0; }

} // namespace

// Field offsets are fixed: channels at 12, height at 14, width at 18, depth at 22 and mode at 24,
// with bytes 6 to 11 skipped. Depth and mode are not checked here; PlanPsdComposite checks them.
bool ParsePsdHeader(const uint8_t* bytes, size_t length, PsdHeader& header)
{
    if (!bytes || length < kPsdHeaderSize) return false;
    if (std::memcmp(bytes, "8BPS", 4) != 0) return false;
    const uint16_t version = Be16(bytes + 4);
    // Version 1 is PSD and 2 is PSB, which later decides whether the layer section's length takes
    // 4 or 8 bytes.
    if (version != 1 && version != 2) return false;
    PsdHeader h;
    h.psb = version == 2;
    h.channels = Be16(bytes + 12);
    h.height = Be32(bytes + 14);
    h.width = Be32(bytes + 18);
    h.depth = Be16(bytes + 22);
    h.mode = Be16(bytes + 24);
    h.colorModeOffset = kPsdHeaderSize;
    // The colour mode data starts right after the header, and its length is the header's last
    // field.
    h.colorModeLength = Be32(bytes + 26);
    if (h.channels < 1 || h.channels > kMaxChannels) return false;
    if (h.height < 1 || h.height > kMaxSide || h.width < 1 || h.width > kMaxSide) return false;
    // The resources' 4-byte length follows the colour mode data; the blocks follow that.
    h.resourcesOffset = kPsdHeaderSize + uint64_t{h.colorModeLength} + 4;
    // The caller's header is written only on success. For a 768-byte colour table, resourcesOffset
    // is 30 + 768 + 4 = 802.
    header = h;
    return true;
}

// bytes must begin at the first resource block. The walk ends at the buffer's end, at a block
// without the signature, or at a block whose name or data would pass the buffer, and it keeps
// whatever thumbnail was found before that.
bool FindPsdThumbnail(const uint8_t* bytes, size_t length, PsdThumbnail& thumb)
{
    if (!bytes) return false;
    bool taken = false;
    size_t pos = 0;
    // Twelve bytes is the smallest block: signature, id, a two-byte empty name and the size.
    while (length - pos >= 12) {
        const uint8_t* block = bytes + pos;
        if (!IsResourceSignature(block)) break;
        const uint16_t id = Be16(block + 4);
        // Pascal name: length byte and characters, padded to an even size together.
        size_t nameField = 1 + size_t{block[6]};
        // Example: a name length byte of 0 gives a 2-byte field, and a length byte of 3 gives a
        // 4-byte field.
        nameField += nameField & 1;
        // Also makes sure the 4 size bytes lie inside the buffer. Here length - pos is at least
        // 12, so the subtraction cannot wrap.
        if (nameField + 4 > length - pos - 6) break;
        const size_t sizeAt = pos + 6 + nameField;
        const uint32_t size = Be32(bytes + sizeAt);
        const size_t dataAt = sizeAt + 4;
        // Data is padded to an even size, so a 5-byte block occupies 6 bytes. The sum is done in
        // 64 bits, so a size near UINT32_MAX cannot wrap.
        const uint64_t padded = uint64_t{size} + (size & 1);
        if (padded > length - dataAt) break;

        // Only blocks large enough for the 28-byte thumbnail header are read. A 1033 block after a
        // taken thumbnail is ignored, while a 1036 block replaces any earlier result.
        if ((id == 1036 || (id == 1033 && !taken)) && size >= kThumbnailHeader) {
            const uint8_t* d = bytes + dataAt;
            PsdThumbnail t;
            t.bgr = id == 1033;
            t.format = Be32(d);
            t.width = Be32(d + 4);
            t.height = Be32(d + 8);
            t.rowBytes = Be32(d + 12);
            const uint32_t compressed = Be32(d + 20);
            t.bitsPerPixel = Be16(d + 24);
            t.dataOffset = dataAt + kThumbnailHeader;
            const uint32_t room = size - kThumbnailHeader;
            // A compressed size from 1 up to the bytes left is used as the data length; 0 or a
            // larger value falls back to all remaining bytes. Example: a 1028-byte block has room
            // for 1000, so a compressed size of 900 gives 900 and a size of 0 gives 1000.
            t.dataLength = (compressed >= 1 && compressed <= room) ? compressed : room;
            // A thumbnail with zero width, height or data is skipped, and the walk goes on to the
            // next block.
            if (t.width != 0 && t.height != 0 && t.dataLength != 0) {
                thumb = t;
                taken = true;
                if (id == 1036) break;
            }
        }
        // The padded check above keeps pos at or below length, so length - pos in the loop
        // condition cannot wrap.
        pos = dataAt + static_cast<size_t>(padded);
    }
    return taken;
}

// rowBytes from the thumbnail header is used when it is non-zero; otherwise rows are taken as
// padded to four bytes. Example: width 101 gives 303 bytes, rounded up to 304.
uint32_t PsdRawThumbnailStride(const PsdThumbnail& thumb)
{
    const uint64_t rowPixels = uint64_t{thumb.width} * 3;
    const uint64_t stride = thumb.rowBytes != 0 ? thumb.rowBytes : ((rowPixels + 3) & ~uint64_t{3});
    if (stride == 0 || stride < rowPixels || stride > UINT32_MAX) return 0;
    // height x stride <= data length, without the product.
    if (thumb.height > thumb.dataLength / stride) return 0;
    return static_cast<uint32_t>(stride);
}

uint32_t PsdModeChannels(uint16_t mode)
{
    switch (mode) {
    case 0: case 1: case 2: case 8: return 1;  // Bitmap, Grayscale, Indexed, Duotone
    case 3: case 9: return 3;                  // RGB, Lab
    case 4: return 4;                          // CMYK
    default: return 0;
    }
}

uint32_t PsdCompositeStep(uint32_t width, uint32_t height, uint32_t cx)
{
    // Taken from the longer side: stopping when either side fits would leave the other one
    // (and the planes) at full size.
    const uint64_t limit = uint64_t{cx} * 2;
    const uint32_t longer = std::max(width, height);
    uint32_t step = 1;
    while (longer / step > limit && step < kMaxStep) ++step;
    // At the cap of 64 the longer side can stay above the limit; the decode cap in
    // PlanPsdComposite then decides. Example: 6000 x 4000 at cx 256 has a limit of 512. 6000 / 11
    // is 545 and 6000 / 12 is 500, so the step is 12 and the sampled picture is 500 x 334.
    return step;
}

// A control byte n from 0 to 127 copies the next n + 1 bytes, one from -1 to -127 repeats the next
// byte 1 - n times, and -128 is skipped. Example: the bytes -3, 65 write 65 four times. Runs are
// clipped to the bytes left on both sides, so truncated or overlong data stops early instead of
// overrunning.
void UnpackBits(const uint8_t* data, size_t dataLength, uint8_t* out, size_t outLength)
{
    if (!data || !out) return;
    size_t in = 0, done = 0;
    while (in < dataLength && done < outLength) {
        const int n = static_cast<int8_t>(data[in++]);
        if (n >= 0) {
            const size_t count = std::min({static_cast<size_t>(n) + 1, dataLength - in, outLength - done});
            std::memcpy(out + done, data + in, count);
            in += count;
            done += count;
        } else if (n != -128) {
            if (in >= dataLength) break;
            const uint8_t value = data[in++];
            const size_t count = std::min(static_cast<size_t>(1 - n), outLength - done);
            std::memset(out + done, value, count);
            done += count;
        }
    }
}

// The output size is the source size divided by the step and rounded up, so 6000 at step 12 gives
// 500. Every plane starts zeroed, so a row that is never stored stays zero.
bool PsdPlanes::Init(uint32_t channels, uint32_t step, uint32_t sourceWidth, uint32_t sourceHeight,
                     uint32_t bytesPerSample)
{
    if (step == 0 || channels == 0) return false;
    step_ = step;
    sourceWidth_ = sourceWidth;
    bytesPerSample_ = bytesPerSample;
    outWidth_ = static_cast<uint32_t>((uint64_t{sourceWidth} + step - 1) / step);
    outHeight_ = static_cast<uint32_t>((uint64_t{sourceHeight} + step - 1) / step);
    try {
        planes_.assign(channels, std::vector<uint8_t>());
        for (auto& plane : planes_) plane.assign(size_t{outWidth_} * outHeight_, 0);
    } catch (const std::bad_alloc&) {
        planes_.clear();
        return false;
    }
    return true;
}

void PsdPlanes::StoreRow(uint32_t channel, uint32_t row, const uint8_t* rowBytes)
{
    // Source row r lands in output row r / step.
    const uint32_t outRow = row / step_;
    if (channel >= planes_.size() || outRow >= outHeight_ || !rowBytes) return;
    uint8_t* target = planes_[channel].data() + size_t{outRow} * outWidth_;
    // For 16-bit samples the first (high) byte of the big-endian value.
    for (uint32_t i = 0; i < outWidth_ && uint64_t{step_} * i < sourceWidth_; ++i)
        target[i] = rowBytes[size_t{step_} * i * bytesPerSample_];
}

// Channel 0 is the base value and is shown as gray, unless the document is indexed with a full
// palette, RGB with three planes, or CMYK with four. Lab, duotone and grayscale documents
// therefore show their first channel as gray.
bool PsdPlanes::ToBgr24(uint16_t mode, const std::vector<uint8_t>& palette, std::vector<uint8_t>& pixels,
                        uint32_t& stride) const
{
    pixels.clear();
    stride = 0;
    if (outWidth_ == 0 || outHeight_ == 0 || planes_.empty()) return false;
    // Rows are padded to a multiple of 4 bytes, so a width of 5 gives 15 bytes rounded up to 16.
    const uint64_t rowStride = (uint64_t{outWidth_} * 3 + 3) & ~uint64_t{3};
    try {
        pixels.assign(static_cast<size_t>(rowStride * outHeight_), 0);
    } catch (const std::bad_alloc&) {
        pixels.clear();
        return false;
    }
    stride = static_cast<uint32_t>(rowStride);

    // An indexed document with a short or missing palette falls back to showing its indices as
    // gray.
    const bool indexed = mode == 2 && palette.size() >= 768;
    const size_t count = planes_.size();
    for (uint32_t y = 0; y < outHeight_; ++y) {
        uint8_t* out = pixels.data() + size_t{y} * stride;
        const size_t base = size_t{y} * outWidth_;
        for (uint32_t x = 0; x < outWidth_; ++x, out += 3) {
            const size_t at = base + x;
            const uint32_t c0 = planes_[0][at];
            uint32_t r = c0, g = c0, b = c0;
            if (mode == 0) {
                r = g = b = c0 == 0 ? 255 : 0;
            } else if (indexed) {
                // The palette holds 256 reds, then 256 greens, then 256 blues, so each index is
                // looked up at three offsets.
                r = palette[c0];
                g = palette[256 + c0];
                b = palette[512 + c0];
            } else if (mode == 3 && count >= 3) {
                g = planes_[1][at];
                b = planes_[2][at];
            } else if (mode == 4 && count >= 4) {
                // Stored CMYK as in the file, where 255 means no ink.
                const uint32_t k = planes_[3][at];
                // Example: cyan 0 (full ink) with k 255 gives red 0, and cyan 255 with k 128 gives
                // red 128.
                r = c0 * k / 255;
                g = planes_[1][at] * k / 255;
                b = planes_[2][at] * k / 255;
            }
            out[0] = static_cast<uint8_t>(b);
            out[1] = static_cast<uint8_t>(g);
            out[2] = static_cast<uint8_t>(r);
        }
    }
    return true;
}

// Reads follow file order: first the layer section's length after the resources, then the
// compression code after the layer section, so header.resourcesLength must already be set. The
// plan is reset first, so a failure leaves no stale values in it.
PsdStatus PlanPsdComposite(PsdInput& input, const PsdHeader& header, uint32_t cx, PsdCompositePlan& plan)
{
    plan = PsdCompositePlan();
    const uint32_t needed = PsdModeChannels(header.mode);
    if (needed == 0 || header.channels < needed) return PsdStatus::UnsupportedMode;
    // Only 8 and 16 bits per sample are read; StoreRow keeps one byte per sample either way.
    if (header.depth != 8 && header.depth != 16) return PsdStatus::UnsupportedDepth;
    plan.channels = needed;
    plan.bytesPerSample = header.depth / 8;

    // Layer and mask section: 4-byte length in PSD, 8 in PSB.
    const uint64_t layerAt = header.resourcesOffset + header.resourcesLength;
    const uint64_t lengthSize = header.psb ? 8 : 4;
    std::vector<uint8_t> bytes;
    if (!input.ReadRange(layerAt, lengthSize, bytes) || bytes.size() != lengthSize) return PsdStatus::Fail;
    // PSD stores the layer section's length in 4 bytes, PSB in 8.
    const uint64_t layerLength = header.psb ? Be64(bytes.data()) : Be32(bytes.data());
    const uint64_t afterLength = layerAt + lengthSize;
    // Refuses a length that would wrap the 64-bit offset.
    if (layerLength > UINT64_MAX - afterLength) return PsdStatus::Fail;
    const uint64_t imageAt = afterLength + layerLength;
    const uint64_t size = input.Size();
    // The 2-byte compression code must lie inside the file. An unknown size of 0 fails here.
    if (size < 2 || imageAt > size - 2) return PsdStatus::Fail;
    if (!input.ReadRange(imageAt, 2, bytes) || bytes.size() != 2) return PsdStatus::Fail;
    plan.compression = Be16(bytes.data());
    // Codes 0 (raw) and 1 (PackBits) are read; every other code is refused.
    if (plan.compression >= 2) return PsdStatus::UnsupportedCompression;
    plan.dataOffset = imageAt + 2;

    plan.step = PsdCompositeStep(header.width, header.height, cx);
    plan.outWidth = static_cast<uint32_t>((uint64_t{header.width} + plan.step - 1) / plan.step);
    plan.outHeight = static_cast<uint32_t>((uint64_t{header.height} + plan.step - 1) / plan.step);
    if (!FitsDecodeCap(plan.outWidth, plan.outHeight)) return PsdStatus::TooLarge;

    // The file must hold what it claims before anything is allocated for it.
    const uint64_t remaining = size - plan.dataOffset;
    // rowBytes is at least 1, because ParsePsdHeader checked the width, so the division below is
    // defined.
    const uint64_t rowBytes = uint64_t{plan.bytesPerSample} * header.width;
    if (plan.compression == 0) {
        const uint64_t rows = uint64_t{needed} * header.height;
        // Raw data must hold height rows for each needed channel. Example: 6000 wide at 8 bits
        // with 3 channels and 4000 rows needs 72000000 bytes.
        if (rows > remaining / rowBytes) return PsdStatus::Fail;
    } else {
        // PackBits data starts with a count table covering every channel, not only the needed
        // ones, with 2-byte counts in PSD and 4-byte counts in PSB. The table must fit both the
        // file and kMaxCountTable.
        const uint64_t table = uint64_t{header.channels} * header.height * (header.psb ? 4 : 2);
        if (table > kMaxCountTable || table > remaining) return PsdStatus::Fail;
    }
    return PsdStatus::Ok;
}

// Expects a plan that PlanPsdComposite made from the same header and input. planes is
// re-initialised here and is left partly filled when an error returns. The deadline is checked
// before every read.
PsdStatus ReadPsdComposite(PsdInput& input, const PsdHeader& header, const PsdCompositePlan& plan,
                           PsdPlanes& planes)
{
    if (!planes.Init(plan.channels, plan.step, header.width, header.height, plan.bytesPerSample))
        return PsdStatus::OutOfMemory;
    const uint64_t rowBytes = uint64_t{plan.bytesPerSample} * header.width;
    std::vector<uint8_t> row;
    try {
        // Adds 16 spare bytes beyond the row; unpacking writes at most rowBytes.
        row.assign(static_cast<size_t>(rowBytes) + 16, 0);
    } catch (const std::bad_alloc&) {
        return PsdStatus::OutOfMemory;
    }

    if (plan.compression == 0) {
        // Planar rows: all of channel 0, then channel 1 and so on.
        for (uint32_t c = 0; c < plan.channels; ++c) {
            for (uint32_t r = 0; r < header.height; r += plan.step) {
                if (input.Expired()) return PsdStatus::Timeout;
                // Rows of channel c start after c x height full rows, and only rows on the step
                // grid are read.
                const uint64_t at = plan.dataOffset + (uint64_t{c} * header.height + r) * rowBytes;
                if (!input.ReadRange(at, rowBytes, row) || row.size() != rowBytes) return PsdStatus::Fail;
                planes.StoreRow(c, r, row.data());
            }
        }
        return PsdStatus::Ok;
    }

    // PackBits: a table of one count per channel row, then the rows in the same order.
    const uint32_t countSize = header.psb ? 4 : 2;
    const uint64_t rowsInTable = uint64_t{header.channels} * header.height;
    std::vector<uint8_t> table;
    // The whole count table is read at once; PlanPsdComposite has already bounded its size.
    if (!input.ReadRange(plan.dataOffset, rowsInTable * countSize, table) ||
        table.size() != rowsInTable * countSize)
        return PsdStatus::Fail;
    const uint64_t size = input.Size();
    uint64_t offset = plan.dataOffset + rowsInTable * countSize;
    // A count of 0, or of at least maxCount, is not decoded and leaves that output row zero, but
    // it still advances the offset. Example: 6000 wide at 8 bits gives a bound of 12000 + 4096 =
    // 16096.
    const uint64_t maxCount = rowBytes * 2 + 4096;
    // One channel past the needed ones is walked too, only to advance the offset.
    const uint32_t walked = std::min<uint32_t>(header.channels, plan.channels + 1);
    std::vector<uint8_t> packed;
    for (uint32_t c = 0; c < walked; ++c) {
        for (uint32_t r = 0; r < header.height; ++r) {
            const size_t entry = (size_t{c} * header.height + r) * countSize;
            const uint64_t count = countSize == 4 ? Be32(table.data() + entry) : Be16(table.data() + entry);
            // Only needed channels on the step grid are read; for every other row only its count
            // is added.
            if (c < plan.channels && r % plan.step == 0 && count > 0 && count < maxCount) {
                if (input.Expired()) return PsdStatus::Timeout;
                if (!input.ReadRange(offset, count, packed) || packed.size() != count) return PsdStatus::Fail;
                // The row is cleared each time, so short packed data leaves zeros rather than the
                // previous row's bytes.
                std::fill(row.begin(), row.end(), uint8_t{0});
                UnpackBits(packed.data(), packed.size(), row.data(), static_cast<size_t>(rowBytes));
                planes.StoreRow(c, r, row.data());
            }
            offset += count;
            // Fails as soon as the running offset passes the file's end, which also catches a
            // table that claims more data than exists.
            if (offset > size) return PsdStatus::Fail;
        }
    }
    return PsdStatus::Ok;
}

// Reads only the first 768 bytes of the colour mode data; a failed or short read gives an empty
// palette.
std::vector<uint8_t> ReadPsdPalette(PsdInput& input, const PsdHeader& header)
{
    std::vector<uint8_t> palette;
    if (header.mode != 2 || header.colorModeLength < 768) return palette;
    if (!input.ReadRange(header.colorModeOffset, 768, palette) || palette.size() != 768) palette.clear();
    return palette;
}

} // namespace zv
