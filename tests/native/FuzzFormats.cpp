// libFuzzer target over the byte parsers of the in-process format handlers: the PSD/PSB header,
// resource walk, raw-thumbnail bounds and sampled composite, the XMP scan with its base64
// decoding, the DOS EPS header with the metafile checks, and the PNG/JPEG header probe that
// runs before any decoder. ZV_FUZZ_FORMAT=psd, xmp, eps or image gives each input to that
// parser alone (one fuzzing process per parser); unset, every input goes through all of them
// (corpus replay, the short CI pass).
#include "MemoryPsdInput.h"

#include "engine/DecodeLimits.h"
#include "engine/ImageHeader.h"
#include "handlers/EpsParser.h"
#include "handlers/PsdParser.h"
#include "handlers/XmpScan.h"
#include "keyframe/BigEndian.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(bool holds)
{
    if (!holds) std::abort();
}

volatile uint8_t g_sink;

void FuzzComposite(const uint8_t* data, size_t size, const zv::PsdHeader& header, uint32_t cx)
{
    zvtest::MemoryPsdInput input(data, size);
    zv::PsdCompositePlan plan;
    if (zv::PlanPsdComposite(input, header, cx, plan) != zv::PsdStatus::Ok) return;
    Check(plan.step >= 1 && plan.step <= 64);
    Check(zv::FitsDecodeCap(plan.outWidth, plan.outHeight));
    zv::PsdPlanes planes;
    if (zv::ReadPsdComposite(input, header, plan, planes) != zv::PsdStatus::Ok) return;
    std::vector<uint8_t> pixels;
    uint32_t stride = 0;
    if (!planes.ToBgr24(header.mode, zv::ReadPsdPalette(input, header), pixels, stride)) return;
    Check(stride >= uint64_t{planes.Width()} * 3);
    Check(pixels.size() == uint64_t{stride} * planes.Height());
}

void FuzzPsd(const uint8_t* data, size_t size)
{
    zv::PsdHeader header;
    if (!zv::ParsePsdHeader(data, size, header)) return;
    if (header.resourcesOffset > size) return;
    header.resourcesLength = zv::Be32(data + header.resourcesOffset - 4);

    const uint64_t available = size - header.resourcesOffset;
    const size_t length = static_cast<size_t>(header.resourcesLength < available ? header.resourcesLength : available);
    const uint8_t* resources = data + header.resourcesOffset;
    zv::PsdThumbnail thumb;
    if (zv::FindPsdThumbnail(resources, length, thumb)) {
        Check(thumb.dataOffset <= length && thumb.dataLength <= length - thumb.dataOffset);
        const uint32_t stride = zv::PsdRawThumbnailStride(thumb);
        if (stride != 0) {
            // The last byte the raw copy would read must be inside the thumbnail's data.
            const uint64_t last = uint64_t{thumb.height - 1} * stride + uint64_t{thumb.width} * 3 - 1;
            Check(last < thumb.dataLength);
            g_sink = resources[thumb.dataOffset + last];
        }
    }
    FuzzComposite(data, size, header, 256);
    FuzzComposite(data, size, header, 32u << (data[size - 1] % 8));
}

void FuzzXmp(const uint8_t* data, size_t size)
{
    const zv::XmpScanResult scan = zv::ScanXmpThumbnails(data, size, nullptr);
    Check(scan.passes >= 0 && scan.passes <= 8);
    Check(scan.best.empty() || zv::IsUsableXmpThumbnail(scan.best));
    Check(scan.best.size() <= size);
    Check(zv::DecodeBase64Lenient(data, size).size() <= size / 4 * 3 + 3);
}

void FuzzWmf(const uint8_t* data, size_t size)
{
    size_t start = 0, count = 0;
    if (!zv::LocateWmf(data, size, start, count)) return;
    Check(start <= size && count == size - start && count >= 18);
    const uint8_t* total = data + start + 6;
    const uint64_t words = total[0] | (total[1] << 8) | (total[2] << 16) | (uint64_t{total[3]} << 24);
    Check(words * 2 <= count);
    uint32_t width = 0, height = 0;
    if (zv::FindWmfWindowExtent(data + start, count, width, height)) Check(width != 0 && height != 0 && width <= 32768);
    // Every byte is charged at least once, and the walk always ends.
    Check(zv::EstimateWmfDrawingBytes(data + start, count) >= count);
}

void FuzzEps(const uint8_t* data, size_t size)
{
    FuzzWmf(data, size);
    zv::EpsHeader header;
    if (!zv::ParseEpsHeader(data, size, header)) return;
    if (zv::EpsPreviewFits(header.wmfOffset, header.wmfLength, size))
        FuzzWmf(data + header.wmfOffset, header.wmfLength);
    if (zv::EpsPreviewFits(header.tiffOffset, header.tiffLength, size))
        g_sink = data[uint64_t{header.tiffOffset} + header.tiffLength - 1];
}

void FuzzImageHeader(const uint8_t* data, size_t size)
{
    uint64_t furthest = 0;
    const zv::ImageHeader header = zv::ReadImageHeader([&](uint64_t offset, size_t length, uint8_t* out) {
        if (offset > size || length > size - offset) return false;
        std::memcpy(out, data + offset, length);
        furthest = offset + length > furthest ? offset + length : furthest;
        return true;
    });
    Check(furthest <= 1048576 + 16);
    if (header.kind == zv::ImageKind::Unknown) Check(header.width == 0 && header.height == 0);
}

enum Format { kAll, kPsd, kXmp, kEps, kImage };

Format ChosenFormat()
{
    const char* name = std::getenv("ZV_FUZZ_FORMAT");
    if (!name) return kAll;
    if (std::strcmp(name, "psd") == 0) return kPsd;
    if (std::strcmp(name, "xmp") == 0) return kXmp;
    if (std::strcmp(name, "eps") == 0) return kEps;
    if (std::strcmp(name, "image") == 0) return kImage;
    return kAll;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Format format = ChosenFormat();
    if (size == 0) return 0;
    if (format == kAll || format == kPsd) FuzzPsd(data, size);
    if (format == kAll || format == kXmp) FuzzXmp(data, size);
    if (format == kAll || format == kEps) FuzzEps(data, size);
    if (format == kAll || format == kImage) FuzzImageHeader(data, size);
    return 0;
}
