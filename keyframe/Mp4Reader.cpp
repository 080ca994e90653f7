/*
 * Finds the first video track in the moov box whose handler, sample description and sample tables
 * all parse, maps a relative position to a sample, steps back to a sync sample and reads only that
 * sample's bytes. ParseMp4Moov walks the top-level box headers with small reads, loads moov whole
 * and hands each trak to TryTrack, which fills an Mp4Track from the tables. TargetSample, the stss
 * lookup and LocateSample then turn the position into a sample index and a file offset. The
 * track's BuildKeyFrameStream makes the output from that sample.
 */
#include "keyframe/Mp4Reader.h"

#include <algorithm>
#include <utility>

#include "engine/Log.h"
#include "keyframe/BigEndian.h"

namespace zv {
namespace {

// A moov payload larger than this is rejected before it is read, since it is fetched with a single
// ReadAt.
constexpr uint64_t kMaxMoovPayload = 67108864;   // one ReadAt
// A key sample larger than this is refused before its bytes are read.
constexpr uint64_t kMaxSampleSize = 33554432;
// Bounds the top-level walk, so a file made of many tiny boxes ends with kNotSupported instead of
// being read to its end.
constexpr uint32_t kMaxSkippedTopLevelBoxes = 99999;

// Signed view for the tkhd matrix, whose sign pattern decides the rotation.
int32_t BeS32(const uint8_t* p) { return static_cast<int32_t>(Be32(p)); }

// Maps a sample entry type to its codec and to the configuration box looked for after the entry's
// fixed fields; configRequired false lets the track pass without that box, which only vp09 uses.
struct SampleEntryKind {
    uint32_t type;
    VideoCodec codec;
    uint32_t configType;
    bool configRequired;
};

constexpr SampleEntryKind kSampleEntries[] = {
    {Mp4Type("avc1"), VideoCodec::H264, Mp4Type("avcC"), true},
    {Mp4Type("avc3"), VideoCodec::H264, Mp4Type("avcC"), true},
    {Mp4Type("dva1"), VideoCodec::H264, Mp4Type("avcC"), true},
    {Mp4Type("dvav"), VideoCodec::H264, Mp4Type("avcC"), true},
    {Mp4Type("hvc1"), VideoCodec::Hevc, Mp4Type("hvcC"), true},
    {Mp4Type("hev1"), VideoCodec::Hevc, Mp4Type("hvcC"), true},
    {Mp4Type("dvh1"), VideoCodec::Hevc, Mp4Type("hvcC"), true},
    {Mp4Type("dvhe"), VideoCodec::Hevc, Mp4Type("hvcC"), true},
    {Mp4Type("av01"), VideoCodec::Av1, Mp4Type("av1C"), true},
    {Mp4Type("vp09"), VideoCodec::Vp9, Mp4Type("vpcC"), false},
};

// A null result makes ReadSampleDescription reject the track.
const SampleEntryKind* FindSampleEntryKind(uint32_t type) {
    for (const SampleEntryKind& kind : kSampleEntries) {
        if (kind.type == type) return &kind;
    }
    return nullptr;
}

// Only four sign patterns are matched: a is the first matrix word, b the second, c the fourth and
// d the fifth. Example: a=0, b=65536, c=-65536, d=0 gives 90. Any other pattern, such as a mirror
// or a scale with mixed signs, gives 0.
uint32_t RotationFromMatrix(int32_t a, int32_t b, int32_t c, int32_t d) {
    if (a == 0 && b > 0 && c < 0 && d == 0) return 90;
    if (a < 0 && b == 0 && c == 0 && d < 0) return 180;
    if (a == 0 && b < 0 && c > 0 && d == 0) return 270;
    return 0;
}

void ReadTrackHeader(const std::vector<uint8_t>& buf, Mp4Range tkhd, Mp4Track& track) {
    if (tkhd.Size() < 4) return;
    const uint8_t* p = buf.data() + tkhd.begin;
    // Version 1 widens creation time, modification time and duration to 64 bits, which moves the
    // later fields from 24 to 36 bytes past the payload start. The matrix begins 16 bytes further
    // on, and width and height follow it.
    const size_t f = p[0] == 1 ? 36 : 24;
    // The payload must reach the end of the height field; a short box leaves rotation, width and
    // height untouched.
    if (f + 60 > tkhd.Size()) return;
    track.rotation = static_cast<int32_t>(
        RotationFromMatrix(BeS32(p + f + 16), BeS32(p + f + 20), BeS32(p + f + 28), BeS32(p + f + 32)));
    // Width and height are 16.16 fixed point, and Be16 takes the integer half.
    track.width = Be16(p + f + 52);
    track.height = Be16(p + f + 56);
}

// False rejects the track.
bool ReadSampleDescription(const std::vector<uint8_t>& buf, Mp4Range stsd, Mp4Track& track) {
    if (stsd.Size() < 8) return false;
    // Skips version, flags and entry count. Only the first sample entry is examined, so a track
    // whose first entry has an unlisted type is rejected.
    size_t cursor = stsd.begin + 8;
    uint32_t entryType = 0;
    Mp4Range entry;
    if (cursor >= stsd.end || !NextMp4Box(buf, cursor, stsd.end, entryType, entry)) return false;
    const SampleEntryKind* kind = FindSampleEntryKind(entryType);
    if (kind == nullptr) return false;
    // The first 78 bytes are the fixed visual sample entry fields; width and height sit at 24 and
    // 26, and child boxes start after them.
    if (entry.Size() < 78) return false;
    const uint8_t* p = buf.data() + entry.begin;
    // The tkhd size wins; the sample entry only fills a dimension that tkhd left at 0.
    if (track.width == 0) track.width = Be16(p + 24);
    if (track.height == 0) track.height = Be16(p + 26);
    Mp4Range config;
    if (FindMp4Box(buf, Mp4Range{entry.begin + 78, entry.end}, kind->configType, config)) {
        // Copies the configuration box payload, without its header.
        track.config.assign(buf.begin() + static_cast<ptrdiff_t>(config.begin),
                            buf.begin() + static_cast<ptrdiff_t>(config.end));
    } else if (kind->configRequired) {
        return false;
    }
    track.codec = kind->codec;
    return true;
}

void ReadMediaHeader(const std::vector<uint8_t>& buf, Mp4Range mdhd, Mp4Track& track) {
    if (mdhd.Size() < 4) return;
    const uint8_t* p = buf.data() + mdhd.begin;
    // Version 0 holds 32-bit times and version 1 64-bit ones, which move timescale from offset 12
    // to 20. Any other version, or a box too short for its version, leaves timescale and duration
    // at 0.
    if (p[0] == 0 && mdhd.Size() >= 20) {
        track.timescale = Be32(p + 12);
        track.mediaDuration = Be32(p + 16);
    } else if (p[0] == 1 && mdhd.Size() >= 32) {
        track.timescale = Be32(p + 20);
        track.mediaDuration = Be64(p + 24);
    }
}

// A track that is not a complete video track gives false; the caller moves on to the next.
bool TryTrack(const std::vector<uint8_t>& buf, Mp4Range trak, Mp4Track& track) {
    Mp4Range mdia, hdlr, minf, stbl;
    if (!FindMp4Box(buf, trak, Mp4Type("mdia"), mdia)) return false;
    if (!FindMp4Box(buf, mdia, Mp4Type("hdlr"), hdlr)) return false;
    // The handler type at payload offset 8 must be vide. Any missing box on the way to stbl
    // rejects the trak before anything is written to track.
    if (hdlr.Size() < 12 || Be32(buf.data() + hdlr.begin + 8) != Mp4Type("vide")) return false;
    if (!FindMp4Box(buf, mdia, Mp4Type("minf"), minf)) return false;
    if (!FindMp4Box(buf, minf, Mp4Type("stbl"), stbl)) return false;

    // The reset comes only after the handler and box chain pass, so a candidate left partly filled
    // by an earlier rejected trak starts clean here.
    track = Mp4Track{};
    Mp4Range box;
    if (FindMp4Box(buf, trak, Mp4Type("tkhd"), box)) ReadTrackHeader(buf, box, track);

    if (!FindMp4Box(buf, stbl, Mp4Type("stsd"), box)) return false;
    if (!ReadSampleDescription(buf, box, track)) return false;

    if (FindMp4Box(buf, mdia, Mp4Type("mdhd"), box)) ReadMediaHeader(buf, box, track);

    // stts rows are 8 bytes of sample count and delta, read as two columns of the same rows.
    if (!FindMp4Box(buf, stbl, Mp4Type("stts"), box) || box.Size() < 8) return false;
    uint32_t count = Be32(buf.data() + box.begin + 4);
    if (!ReadBe32Table(buf, box, box.begin + 8, count, 8, 0, track.sttsCounts) ||
        !ReadBe32Table(buf, box, box.begin + 8, count, 8, 4, track.sttsDeltas)) {
        return false;
    }

    // stss is optional. Without it every sample counts as a sync sample, and the target sample is
    // used as it is.
    if (FindMp4Box(buf, stbl, Mp4Type("stss"), box) && box.Size() >= 8) {
        count = Be32(buf.data() + box.begin + 4);
        if (!ReadBe32Table(buf, box, box.begin + 8, count, 4, 0, track.syncSamples)) return false;
        track.hasSyncTable = true;
    }

    // stsc rows are 12 bytes; the sample description index in the third word is not read.
    if (!FindMp4Box(buf, stbl, Mp4Type("stsc"), box) || box.Size() < 8) return false;
    count = Be32(buf.data() + box.begin + 4);
    if (!ReadBe32Table(buf, box, box.begin + 8, count, 12, 0, track.stscFirstChunk) ||
        !ReadBe32Table(buf, box, box.begin + 8, count, 12, 4, track.stscSamplesPerChunk)) {
        return false;
    }

    if (!FindMp4Box(buf, stbl, Mp4Type("stsz"), box) || box.Size() < 12) return false;
    // A nonzero uniform size means the per-sample table is not read; sampleCount still comes from
    // this box.
    track.uniformSampleSize = Be32(buf.data() + box.begin + 4);
    track.sampleCount = Be32(buf.data() + box.begin + 8);
    if (track.uniformSampleSize == 0 &&
        !ReadBe32Table(buf, box, box.begin + 12, track.sampleCount, 4, 0, track.sampleSizes)) {
        return false;
    }

    // 32-bit chunk offsets are widened into the 64-bit vector; co64 is looked at only when stco is
    // missing.
    if (FindMp4Box(buf, stbl, Mp4Type("stco"), box) && box.Size() >= 8) {
        std::vector<uint32_t> offsets;
        count = Be32(buf.data() + box.begin + 4);
        if (!ReadBe32Table(buf, box, box.begin + 8, count, 4, 0, offsets)) return false;
        track.chunkOffsets.assign(offsets.begin(), offsets.end());
    } else if (FindMp4Box(buf, stbl, Mp4Type("co64"), box) && box.Size() >= 8) {
        count = Be32(buf.data() + box.begin + 4);
        // Dividing keeps count times 8 from overflowing while the code checks that the table fits.
        if (count > (box.Size() - 8) / 8) return false;
        track.chunkOffsets.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            track.chunkOffsets[i] = Be64(buf.data() + box.begin + 8 + static_cast<size_t>(i) * 8);
        }
    } else {
        return false;
    }

    // A track without samples, chunks or stsc rows could not locate any sample, so it is rejected
    // here.
    if (track.sampleCount == 0 || track.chunkOffsets.empty() || track.stscFirstChunk.empty()) return false;
    if (track.timescale != 0) {
        // durationSec stays 0 when mdhd was missing or its timescale is 0.
        track.durationSec = static_cast<double>(track.mediaDuration) / track.timescale;
    }
    return true;
}

// Index of the sample that decodes at position p of the track (before the sync-sample step).
uint64_t TargetSample(const Mp4Track& track, double position) {
    if (track.sttsCounts.empty()) return 0;
    // Uses mdhd's duration and falls back to the sum of the stts spans when it is 0. A t past all
    // spans returns the total sample count, which the caller clamps.
    uint64_t total = track.mediaDuration;
    if (total == 0) {
        for (size_t i = 0; i < track.sttsCounts.size(); ++i) {
            total += static_cast<uint64_t>(track.sttsCounts[i]) * track.sttsDeltas[i];
        }
    }
    // position <= 0.95, so the product stays below 2^64 and the conversion is defined.
    const uint64_t t = static_cast<uint64_t>(static_cast<double>(total) * position);
    uint64_t t0 = 0;
    uint64_t s = 0;
    for (size_t i = 0; i < track.sttsCounts.size(); ++i) {
        const uint64_t count = track.sttsCounts[i];
        const uint64_t delta = track.sttsDeltas[i];
        const uint64_t span = count * delta;
        // Example: one row of 100 samples with delta 1000 and position 0.5 over a duration of
        // 100000 gives t = 50000 and sample 50. Rows with delta 0 span no time and are skipped
        // whole.
        if (delta != 0 && t >= t0 && t - t0 < span) return s + (t - t0) / delta;
        s += count;
        t0 += span;
    }
    return s;
}

// Decode time of sample s in seconds, the sum of the deltas of the s samples before it. Example:
// row (100, 1000), timescale 25000 and s = 50 give 50000 ticks, which is 2.0 seconds. Returns 0
// without a timescale.
double SampleTime(const Mp4Track& track, uint64_t s) {
    if (track.timescale == 0) return 0.0;
    uint64_t ticks = 0;
    uint64_t before = 0;
    for (size_t i = 0; i < track.sttsCounts.size() && before < s; ++i) {
        const uint64_t taken = std::min<uint64_t>(track.sttsCounts[i], s - before);
        ticks += taken * track.sttsDeltas[i];
        before += taken;
    }
    return static_cast<double>(ticks) / track.timescale;
}

// File offset and size of sample s, or kFail.
kf::HResult LocateSample(const Mp4Track& track, uint64_t s, uint64_t& offset, uint32_t& size) {
    // Each stsc row covers the chunks from its first chunk up to the next row's first chunk; the
    // last row runs to the final chunk. Every chunk of a row holds spc samples.
    const size_t entries = track.stscFirstChunk.size();
    uint64_t done = 0;
    for (size_t i = 0; i < entries; ++i) {
        const uint64_t first = track.stscFirstChunk[i];
        const uint64_t next = i + 1 < entries ? track.stscFirstChunk[i + 1]
                                              : static_cast<uint64_t>(track.chunkOffsets.size()) + 1;
        const uint64_t spc = track.stscSamplesPerChunk[i];
        if (first == 0 || next <= first || spc == 0) return kf::kFail;
        // (next - first) < 2^32 and spc < 2^32: the product fits 64 bits. done <= s throughout.
        const uint64_t samples = (next - first) * spc;
        // A row whose samples all lie before s is skipped by adding its sample count.
        if (s - done >= samples) {
            done += samples;
            continue;
        }
        // Example: rows (1, 10) and (3, 5) with 4 chunks. Row 0 holds 20 samples, so s = 23 lands
        // in row 1 with k = 0, 0-based chunk index 2 and chunkFirstSample 20. The offset is that
        // chunk's offset plus the sizes of samples 20 to 22.
        const uint64_t k = (s - done) / spc;
        const uint64_t chunk = first + k - 1;
        if (chunk >= track.chunkOffsets.size()) return kf::kFail;
        const uint64_t chunkFirstSample = done + k * spc;
        uint64_t within = 0;
        if (track.uniformSampleSize != 0) {
            // A hostile table may describe billions of samples: multiply, never sum them.
            const uint64_t n = s - chunkFirstSample;
            if (n != 0 && track.uniformSampleSize > UINT64_MAX / n) return kf::kFail;
            within = n * track.uniformSampleSize;
            size = track.uniformSampleSize;
        } else {
            // sampleSizes holds sampleCount entries and s < sampleCount.
            for (uint64_t j = chunkFirstSample; j < s; ++j) within += track.sampleSizes[j];
            size = track.sampleSizes[s];
        }
        const uint64_t base = track.chunkOffsets[chunk];
        // The sum of chunk offset and in-chunk distance must fit in 64 bits.
        if (within > UINT64_MAX - base) return kf::kFail;
        offset = base + within;
        return kf::kOk;
    }
    return kf::kFail;
}

} // namespace

bool NextMp4Box(const std::vector<uint8_t>& buffer, size_t& cursor, size_t end, uint32_t& type,
                Mp4Range& payload) {
    // Size 1 means a 64-bit size follows the type, and 0 means the box runs to end. The box must
    // lie wholly within [cursor, end); on success cursor moves past it to the next sibling.
    if (end > buffer.size() || cursor > end || end - cursor < 8) return false;
    const uint8_t* p = buffer.data() + cursor;
    uint64_t size = Be32(p);
    type = Be32(p + 4);
    size_t header = 8;
    const uint64_t rest = end - cursor;
    if (size == 1) {
        if (rest < 16) return false;
        size = Be64(p + 8);
        header = 16;
    } else if (size == 0) {
        size = rest;
    }
    if (size < header || size > rest) return false;
    payload.begin = cursor + header;
    payload.end = cursor + static_cast<size_t>(size);
    cursor = payload.end;
    return true;
}

bool FindMp4Box(const std::vector<uint8_t>& buffer, Mp4Range parent, uint32_t type, Mp4Range& payload) {
    size_t cursor = parent.begin;
    uint32_t childType = 0;
    Mp4Range child;
    while (cursor < parent.end && NextMp4Box(buffer, cursor, parent.end, childType, child)) {
        if (childType == type) {
            payload = child;
            return true;
        }
    }
    return false;
}

bool ReadBe32Table(const std::vector<uint8_t>& buffer, Mp4Range box, size_t start, uint32_t count,
                   size_t stride, size_t fieldOffset, std::vector<uint32_t>& out) {
    out.clear();
    // The stride must hold the 4-byte field at fieldOffset, and start must lie inside the box.
    if (stride < fieldOffset + 4 || box.end > buffer.size() || start < box.begin || start > box.end) return false;
    // Dividing instead of multiplying count by stride keeps this check from overflowing.
    if (count > (box.end - start) / stride) return false;
    out.resize(count);
    const uint8_t* p = buffer.data() + start + fieldOffset;
    for (uint32_t i = 0; i < count; ++i) out[i] = Be32(p + static_cast<size_t>(i) * stride);
    return true;
}

kf::HResult ParseMp4Moov(ByteSource& source, Mp4Track& track) {
    const uint64_t fileSize = source.Size();
    if (fileSize < 8) return kf::kNotSupported;

    std::vector<uint8_t> header;
    uint64_t pos = 0;
    uint32_t skipped = 0;
    // Reads at most 16 bytes of each top-level box, enough for a 64-bit size, and jumps by the box
    // size until moov. Only moov is loaded whole.
    for (;;) {
        const uint64_t rest = fileSize - pos;
        // rest is at least 8 here, because of the size check before the loop and the check after
        // each jump.
        if (!source.ReadAt(pos, std::min<uint64_t>(16, rest), header)) return kf::kFail;
        uint64_t size = Be32(header.data());
        const uint32_t type = Be32(header.data() + 4);
        uint64_t headerSize = 8;
        if (size == 1) {
            if (header.size() < 16) return kf::kFail;
            size = Be64(header.data() + 8);
            headerSize = 16;
        } else if (size == 0) {
            // Size 0 extends the box to the end of the file.
            size = rest;
        }
        if (size < headerSize || size > rest) return kf::kFail;

        if (type == Mp4Type("moov")) {
            const uint64_t payloadSize = size - headerSize;
            if (payloadSize > kMaxMoovPayload) {
                if (LogEnabled(kLogDebug)) {
                    LogWrite(kLogDebug, L"MP4: moov が大きすぎます (%llu バイト)",
                             static_cast<unsigned long long>(payloadSize));
                }
                return kf::kFail;
            }
            std::vector<uint8_t> moov;
            if (!source.ReadAt(pos + headerSize, payloadSize, moov)) return kf::kFail;
            size_t cursor = 0;
            uint32_t childType = 0;
            Mp4Range child;
            Mp4Track candidate;
            // The first trak that TryTrack accepts is used, and later tracks are not looked at.
            while (cursor < moov.size() && NextMp4Box(moov, cursor, moov.size(), childType, child)) {
                if (childType == Mp4Type("trak") && TryTrack(moov, child, candidate)) {
                    track = std::move(candidate);
                    return kf::kOk;
                }
            }
            // moov was found but no track qualified; no later moov is searched.
            return kf::kNotSupported;
        }

        // moov must be among the first 100000 top-level boxes.
        if (skipped == kMaxSkippedTopLevelBoxes) return kf::kNotSupported;
        ++skipped;
        pos += size;
        if (fileSize - pos < 8) return kf::kNotSupported;
    }
}

kf::HResult ProbeMp4(ByteSource& source, VideoInfo& info) {
    Mp4Track track;
    const kf::HResult hr = ParseMp4Moov(source, track);
    if (kf::Failed(hr)) return hr;
    track.GetVideoInfo(info);
    info.container = L"mp4";
    return hr;
}

kf::HResult ExtractMp4KeyFrame(ByteSource& source, double position, KeyFrameInfo& out) {
    Mp4Track track;
    kf::HResult hr = ParseMp4Moov(source, track);
    if (kf::Failed(hr)) return hr;

    uint64_t s = TargetSample(track, position);
    // The target index can reach sampleCount when the time runs past the stts rows, hence the
    // clamp to the last sample.
    if (s >= track.sampleCount) s = track.sampleCount - 1;

    if (track.hasSyncTable && !track.syncSamples.empty()) {
        // Compares 1-based numbers: upper_bound finds the first sync entry after s + 1, and the
        // entry before it is the last sync sample at or before s. Example: entries 1, 31 and 61
        // with s = 45 give 31, so s becomes 30. When every entry is later, the first one is taken.
        const auto it = std::upper_bound(track.syncSamples.begin(), track.syncSamples.end(), s + 1,
                                         [](uint64_t value, uint32_t entry) { return value < entry; });
        const uint32_t entry = it == track.syncSamples.begin() ? *it : *(it - 1);
        // Sync numbers are 1-based, so 0 cannot be turned into an index.
        if (entry == 0) return kf::kFail;
        s = entry - 1;
    }
    if (s >= track.sampleCount) return kf::kFail;

    uint64_t offset = 0;
    uint32_t size = 0;
    hr = LocateSample(track, s, offset, size);
    if (kf::Failed(hr)) return hr;
    if (size == 0) return kf::kFail;
    if (size > kMaxSampleSize) {
        if (LogEnabled(kLogDebug)) {
            LogWrite(kLogDebug, L"MP4: キーフレームが大きすぎます (%lu バイト)", static_cast<unsigned long>(size));
        }
        return kf::kFail;
    }
    std::vector<uint8_t> sample;
    if (!source.ReadAt(offset, size, sample)) return kf::kFail;

    // The time passed on is the stts decode time of the chosen sync sample.
    hr = track.BuildKeyFrameStream(sample, offset, SampleTime(track, s), out);
    out.container = L"mp4";
    return hr;
}

} // namespace zv
