/*
 * Reads Matroska or WebM files to find the video track's configuration and cut one key frame out
 * of them. ParseMkvHeaders reads the start of the file, walks the Segment's leading elements up to
 * the first Cluster, and fills an MkvContext with the segment bounds, Info timing, the first
 * usable video track and the SeekHead positions; Info and Tracks that lie past that start are
 * fetched through those positions. ExtractMkvKeyFrame then loads the Cues, picks the cue for the
 * requested fraction of the duration, and scans that cluster through a buffering WindowReader for
 * an unlaced key-frame block of the track. ProbeMkv stops after the headers. Positions kept in the
 * context count from the Segment's data start, with -1 for absent.
 */
#include "keyframe/MatroskaReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/Log.h"

namespace zv {
namespace {

constexpr uint32_t kIdEbml = 0x1A45DFA3;
constexpr uint32_t kIdSegment = 0x18538067;
constexpr uint32_t kIdSeekHead = 0x114D9B74;
constexpr uint32_t kIdSeek = 0x4DBB;
constexpr uint32_t kIdSeekId = 0x53AB;
constexpr uint32_t kIdSeekPosition = 0x53AC;
constexpr uint32_t kIdInfo = 0x1549A966;
constexpr uint32_t kIdTimecodeScale = 0x2AD7B1;
constexpr uint32_t kIdDuration = 0x4489;
constexpr uint32_t kIdTracks = 0x1654AE6B;
constexpr uint32_t kIdTrackEntry = 0xAE;
constexpr uint32_t kIdTrackNumber = 0xD7;
constexpr uint32_t kIdTrackType = 0x83;
constexpr uint32_t kIdCodecId = 0x86;
constexpr uint32_t kIdCodecPrivate = 0x63A2;
constexpr uint32_t kIdContentEncodings = 0x6D80;
constexpr uint32_t kIdVideo = 0xE0;
constexpr uint32_t kIdPixelWidth = 0xB0;
constexpr uint32_t kIdPixelHeight = 0xBA;
constexpr uint32_t kIdCues = 0x1C53BB6B;
constexpr uint32_t kIdCuePoint = 0xBB;
constexpr uint32_t kIdCueTime = 0xB3;
constexpr uint32_t kIdCueTrackPositions = 0xB7;
constexpr uint32_t kIdCueTrack = 0xF7;
constexpr uint32_t kIdCueClusterPosition = 0xF1;
constexpr uint32_t kIdCueRelativePosition = 0xF0;
constexpr uint32_t kIdCluster = 0x1F43B675;
constexpr uint32_t kIdSimpleBlock = 0xA3;
constexpr uint32_t kIdBlockGroup = 0xA0;
constexpr uint32_t kIdBlock = 0xA1;
constexpr uint32_t kIdReferenceBlock = 0xFB;

// Bytes read from the file start (4 MiB) for the EBML header and the Segment's leading elements;
// an element that does not fit whole in them ends the walk there.
constexpr uint64_t kHeadBytes = 4194304;
constexpr uint64_t kMaxSeekTarget = 4194304;    // Info, Tracks found through the SeekHead
// Largest Cues payload read into memory; a larger one fails ReadEbmlElementAt, so extraction falls
// back to the first cluster as if there were no cues.
constexpr uint64_t kMaxCues = 67108864;
// Elements starting this far or more past the scan start are not examined, so a cluster without an
// early key frame is not read to its end.
constexpr uint64_t kClusterWindow = 25165824;
// SimpleBlocks and BlockGroups larger than this are stepped over without being read.
constexpr uint64_t kMaxBlock = 33554432;
constexpr uint64_t kPositionAbsent = uint64_t{1} << 63;  // positions from here on count as absent

// Big-endian value of an EBML unsigned integer; only the first 8 bytes count and size 0 gives 0.
// Example: bytes 0x0F 0x42 0x40 give 1000000.
uint64_t ReadUnsigned(const uint8_t* data, uint64_t size) {
    uint64_t value = 0;
    const uint64_t n = std::min<uint64_t>(size, 8);
    for (uint64_t i = 0; i < n; ++i) value = (value << 8) | data[i];
    return value;
}

// EBML floats are 4- or 8-byte big-endian IEEE values: the bits are assembled in host order by
// ReadUnsigned and then copied into a float or double, so host byte order does not matter; any
// other size, 0 included, reads as 0.0.
double ReadFloat(const uint8_t* data, uint64_t size) {
    if (size == 4) {
        const uint32_t bits = static_cast<uint32_t>(ReadUnsigned(data, 4));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    if (size == 8) {
        const uint64_t bits = ReadUnsigned(data, 8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    return 0.0;
}

// Values with the top bit set would turn negative when cast to int64_t; mapping them to -1 keeps
// them from passing as a real position.
int64_t PositionOrAbsent(uint64_t value) {
    return value >= kPositionAbsent ? -1 : static_cast<int64_t>(value);
}

// Calls visit(id, data, size, dataOffset) for each child of [begin, end); stops at a header
// that fails, an unknown size or a child that runs past its parent, and when visit says false.
template <typename Visit>
void ForEachChild(const uint8_t* buffer, size_t begin, size_t end, Visit visit) {
    size_t pos = begin;
    while (pos < end) {
        uint32_t id = 0;
        uint64_t size = 0;
        size_t data = 0;
        if (!ReadEbmlElementHeader(buffer, end, pos, id, size, data)) return;
        // Comparing size with end - data instead of adding data + size keeps a huge size from
        // wrapping; an unknown-size child has no known end, so the walk cannot step past it.
        if (size == kEbmlUnknownSize || size > end - data) return;
        if (!visit(id, buffer + data, size, data)) return;
        // Because size <= end - data was checked, pos never passes end.
        pos = data + static_cast<size_t>(size);
    }
}

// Reads the cluster window through a buffer, so that walking many small elements costs a read
// per buffer instead of a read per element. The buffer grows while the walk stays inside it
// (small elements) and shrinks again after a jump past it (a skipped block), so that skipping
// large blocks reads little more than their headers.
class WindowReader {
public:
    // limit is the exclusive end of what may be read; the buffer starts empty, so the first Peek
    // always reads.
    WindowReader(ByteSource& source, uint64_t limit) : source_(source), limit_(limit) {}

    // Up to `want` bytes at pos (fewer near the limit); nullptr when the read fails.
    const uint8_t* Peek(uint64_t pos, uint64_t want, uint64_t& got) {
        // The returned pointer stays valid until a later Peek refills the buffer; Read never
        // changes it.
        got = 0;
        if (pos >= limit_) return nullptr;
        want = std::min(want, limit_ - pos);
        // Refill when pos lies before the buffer or the wanted range runs past its end.
        if (pos < start_ || pos - start_ + want > buffer_.size()) {
            // walkedOn means pos is inside the buffer or right at its end, so the walk moved
            // forward without jumping. Then each refill doubles, up to 1 MiB; after a jump it
            // drops to 4 KiB. Example: refills at the buffer's end read 4, 8, 16 KiB and so on;
            // after skipping a 5 MiB block the next read is 4 KiB.
            const bool walkedOn = !buffer_.empty() && pos >= start_ && pos - start_ <= buffer_.size();
            fill_ = walkedOn ? std::min(fill_ * 2, kMaxFill) : kMinFill;
            // At least want bytes, so one element header always fits, but never past the limit.
            const uint64_t length = std::min(std::max(want, fill_), limit_ - pos);
            if (!source_.ReadAt(pos, length, buffer_)) {
                // An empty buffer forces the next call to refill instead of trusting start_.
                buffer_.clear();
                return nullptr;
            }
            start_ = pos;
        }
        // want was already clipped to the limit, so it can be fewer than asked for near the end.
        got = want;
        return buffer_.data() + (pos - start_);
    }

    // Exact read; what the buffer already holds is not read again.
    bool Read(uint64_t pos, uint64_t length, std::vector<uint8_t>& out) {
        // Example: with the buffer covering [1000, 5096), Read(4000, 3000) copies 1096 held bytes
        // and reads only 1904 from 5096. The buffer itself is left as is.
        out.clear();
        if (pos >= start_ && pos - start_ < buffer_.size()) {
            const uint64_t held = std::min<uint64_t>(length, buffer_.size() - (pos - start_));
            const uint8_t* p = buffer_.data() + (pos - start_);
            if (held == length) {
                out.assign(p, p + length);
                return true;
            }
            std::vector<uint8_t> rest;
            if (!source_.ReadAt(pos + held, length - held, rest)) return false;
            out.reserve(static_cast<size_t>(length));
            out.assign(p, p + held);
            out.insert(out.end(), rest.begin(), rest.end());
            return true;
        }
        // A range starting outside the buffer is read directly and not kept.
        return source_.ReadAt(pos, length, out);
    }

private:
    static constexpr uint64_t kMinFill = 4096;
    static constexpr uint64_t kMaxFill = 1048576;

    ByteSource& source_;
    uint64_t limit_;
    // File position of buffer_[0].
    uint64_t start_ = 0;
    // Size chosen for the last refill; Peek grows it or resets it.
    uint64_t fill_ = kMinFill;
    std::vector<uint8_t> buffer_;
};

// Track number of a block from the bytes at hand; false when they do not hold all of it.
bool PeekBlockTrack(const uint8_t* p, uint64_t available, uint64_t& track, uint8_t& flags) {
    // A block starts with the track number as an EBML variable-length integer, then a 2-byte
    // timecode and a flags byte, so length + 3 bytes are needed. A zero first byte has no length
    // marker and is rejected. Example: 0x81 gives length 1 and track 1, with the flags at p[3].
    if (available == 0 || p[0] == 0) return false;
    size_t length = 1;
    uint8_t mask = 0x80;
    while ((p[0] & mask) == 0) {
        ++length;
        mask >>= 1;
    }
    if (length + 3 > available) return false;
    uint64_t value = p[0] & (mask - 1);
    for (size_t i = 1; i < length; ++i) value = (value << 8) | p[i];
    track = value;
    flags = p[length + 2];
    return true;
}

} // namespace

// IDs keep their length-marker bits (so they match constants such as kIdEbml as written) and may
// be 1 to 4 bytes. Sizes lose their marker and may be 1 to 8 bytes. Example: bytes 0xA3 0x84 give
// id 0xA3, size 4 and data 2 bytes on. pos moves only on success.
bool ReadEbmlElementHeader(const uint8_t* buffer, size_t end, size_t& pos, uint32_t& id, uint64_t& size,
                           size_t& dataOffset) {
    if (pos >= end) return false;
    const uint8_t first = buffer[pos];
    size_t idLength = 0;
    if (first >= 0x80) idLength = 1;
    else if (first >= 0x40) idLength = 2;
    else if (first >= 0x20) idLength = 3;
    else if (first >= 0x10) idLength = 4;
    else return false;
    if (idLength > end - pos) return false;
    uint32_t idValue = 0;
    for (size_t i = 0; i < idLength; ++i) idValue = (idValue << 8) | buffer[pos + i];

    const size_t sizePos = pos + idLength;
    if (sizePos >= end) return false;
    const uint8_t sizeFirst = buffer[sizePos];
    if (sizeFirst == 0) return false;
    size_t sizeLength = 1;
    uint8_t mask = 0x80;
    while ((sizeFirst & mask) == 0) {
        ++sizeLength;
        mask >>= 1;
    }
    if (sizeLength > end - sizePos) return false;
    uint64_t value = sizeFirst & (mask - 1);
    for (size_t i = 1; i < sizeLength; ++i) value = (value << 8) | buffer[sizePos + i];
    // A size whose value bits are all ones means unknown. For 8 bytes this is 2^56 - 1, so the
    // shift stays in range.
    const uint64_t allOnes = (uint64_t{1} << (7 * sizeLength)) - 1;

    id = idValue;
    size = value == allOnes ? kEbmlUnknownSize : value;
    dataOffset = sizePos + sizeLength;
    pos = dataOffset;
    return true;
}

// Duration is a float counted in TimecodeScale ticks. A missing or zero TimecodeScale leaves the
// context's value unchanged.
void ParseMkvInfo(const uint8_t* payload, size_t length, MkvContext& context) {
    ForEachChild(payload, 0, length, [&](uint32_t id, const uint8_t* data, uint64_t size, size_t) {
        if (id == kIdDuration) {
            const double duration = ReadFloat(data, size);
            // Ticks become an unsigned 64-bit target later: anything that cannot is absent.
            context.duration = std::isfinite(duration) && duration >= 0.0 && duration < 18446744073709551616.0
                                   ? duration
                                   : 0.0;
        } else if (id == kIdTimecodeScale && size != 0) {
            const uint64_t scale = ReadUnsigned(data, size);
            if (scale != 0) context.timecodeScale = scale;
        }
        return true;
    });
}

// Returns true once a track is stored. Children are gathered whatever their order, and the first
// supported video track ends the walk, so later tracks are ignored.
bool ParseMkvTracks(const uint8_t* payload, size_t length, MkvContext& context) {
    bool stored = false;
    ForEachChild(payload, 0, length, [&](uint32_t id, const uint8_t* entry, uint64_t entrySize, size_t) {
        if (id != kIdTrackEntry) return true;
        uint64_t number = 0;
        uint64_t type = 0;
        std::string codecId;
        const uint8_t* codecPrivate = nullptr;
        uint64_t codecPrivateSize = 0;
        bool encoded = false;
        uint32_t width = 0;
        uint32_t height = 0;
        ForEachChild(entry, 0, static_cast<size_t>(entrySize),
                     [&](uint32_t childId, const uint8_t* data, uint64_t size, size_t) {
            switch (childId) {
            case kIdTrackNumber: number = ReadUnsigned(data, size); break;
            case kIdTrackType: type = ReadUnsigned(data, size); break;
            case kIdCodecId: codecId.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size)); break;
            case kIdCodecPrivate:
                codecPrivate = data;
                codecPrivateSize = size;
                break;
            case kIdContentEncodings: encoded = true; break;
            case kIdVideo:
                ForEachChild(data, 0, static_cast<size_t>(size),
                             [&](uint32_t videoId, const uint8_t* v, uint64_t vSize, size_t) {
                    if (videoId == kIdPixelWidth) width = static_cast<uint32_t>(ReadUnsigned(v, vSize));
                    else if (videoId == kIdPixelHeight) height = static_cast<uint32_t>(ReadUnsigned(v, vSize));
                    return true;
                });
                break;
            default: break;
            }
            return true;
        });
        while (!codecId.empty() && codecId.back() == '\0') codecId.pop_back();

        // Compressed or encrypted frames cannot be handed on as they are stored.
        if (type != 1 || number == 0 || encoded) return true;
        VideoCodec codec = VideoCodec::None;
        // VP9 is accepted without CodecPrivate; the other codecs need it as their configuration.
        bool privateRequired = true;
        if (codecId == "V_MPEG4/ISO/AVC") codec = VideoCodec::H264;
        else if (codecId == "V_MPEGH/ISO/HEVC") codec = VideoCodec::Hevc;
        else if (codecId == "V_AV1") codec = VideoCodec::Av1;
        else if (codecId == "V_VP9") {
            codec = VideoCodec::Vp9;
            privateRequired = false;
        } else {
            return true;
        }
        if (privateRequired && codecPrivateSize == 0) return true;

        context.trackNumber = number;
        // Clears anything left from an earlier track before the fields are set.
        context.track = CodecConfig{};
        context.track.codec = codec;
        if (privateRequired) {
            // Copied because the payload buffer belongs to the caller and goes away after parsing.
            context.track.config.assign(codecPrivate, codecPrivate + codecPrivateSize);
        }
        context.track.width = width;
        context.track.height = height;
        stored = true;
        // false ends the walk over TrackEntries at the first usable track.
        return false;
    });
    return stored;
}

// Checks a Block or SimpleBlock header for the chosen track. A SimpleBlock is a key frame by its
// 0x80 flag; a Block inside a BlockGroup counts as key here, because the caller already left out
// those with a ReferenceBlock. Fails when no payload follows the header. Example: 0x81 0x00 0x00
// 0x80 then data gives track 1, key, header length 4.
bool ParseMkvBlockHeader(const uint8_t* block, size_t length, uint64_t videoTrack, bool isSimpleBlock,
                         bool& isKey, size_t& headerLength) {
    isKey = false;
    headerLength = 0;
    if (length == 0 || block[0] == 0) return false;
    size_t numberLength = 1;
    uint8_t mask = 0x80;
    while ((block[0] & mask) == 0) {
        ++numberLength;
        mask >>= 1;
    }
    if (numberLength > length) return false;
    uint64_t number = block[0] & (mask - 1);
    for (size_t i = 1; i < numberLength; ++i) number = (number << 8) | block[i];
    if (number != videoTrack) return false;
    if (length - numberLength < 3) return false;
    const uint8_t flags = block[numberLength + 2];
    // Bits 0x06 give the lacing; a laced block holds several frames, so it is rejected.
    if ((flags & 0x06) != 0) return false;  // laced: the key frame is not a whole block
    isKey = isSimpleBlock ? (flags & 0x80) != 0 : true;
    headerLength = numberLength + 3;
    return headerLength < length;
}

// Reads 16 bytes, enough for a 4-byte ID and an 8-byte size. The element must have the expected ID
// and a known size within maxSize; only its payload is returned.
bool ReadEbmlElementAt(ByteSource& source, uint64_t position, uint32_t expectedId, uint64_t maxSize,
                       std::vector<uint8_t>& payload) {
    payload.clear();
    const uint64_t fileSize = source.Size();
    if (position >= fileSize) return false;
    std::vector<uint8_t> head;
    if (!source.ReadAt(position, std::min<uint64_t>(16, fileSize - position), head)) return false;
    size_t pos = 0;
    uint32_t id = 0;
    uint64_t size = 0;
    size_t data = 0;
    if (!ReadEbmlElementHeader(head.data(), head.size(), pos, id, size, data)) return false;
    if (id != expectedId || size == kEbmlUnknownSize || size > maxSize) return false;
    return source.ReadAt(position + data, size, payload);
}

kf::HResult ParseMkvHeaders(ByteSource& source, MkvContext& context) {
    const uint64_t fileSize = source.Size();
    std::vector<uint8_t> head;
    if (!source.ReadAt(0, std::min(fileSize, kHeadBytes), head)) return kf::kFail;
    const uint8_t* buf = head.data();
    const size_t end = head.size();

    size_t pos = 0;
    uint32_t id = 0;
    uint64_t size = 0;
    size_t data = 0;
    // The EBML header must fit whole in the head bytes so that the Segment header after it can be
    // found.
    if (!ReadEbmlElementHeader(buf, end, pos, id, size, data) || id != kIdEbml || size == kEbmlUnknownSize ||
        size > end - data) {
        return kf::kFail;
    }
    pos = data + static_cast<size_t>(size);
    if (!ReadEbmlElementHeader(buf, end, pos, id, size, data) || id != kIdSegment) return kf::kFail;
    context.segmentStart = data;
    // An unknown or oversized Segment size falls back to the file size.
    context.segmentEnd = size == kEbmlUnknownSize || size > fileSize - data ? fileSize : data + size;

    bool infoRead = false;
    bool haveTrack = false;
    pos = data;
    while (pos < end) {
        const size_t elementStart = pos;
        if (!ReadEbmlElementHeader(buf, end, pos, id, size, data)) break;
        // The first Cluster ends the header walk, and its size need not be known; its position is
        // the fallback when no cue is chosen.
        if (id == kIdCluster) {
            context.firstClusterPosition = static_cast<int64_t>(elementStart - context.segmentStart);
            break;
        }
        // An element that is unknown-size or not whole in the head ends the walk; SeekHead
        // positions already read can still reach Info and Tracks.
        if (size == kEbmlUnknownSize || size > end - data) break;
        const uint8_t* payload = buf + data;
        const size_t payloadSize = static_cast<size_t>(size);
        switch (id) {
        case kIdSeekHead:
            ForEachChild(payload, 0, payloadSize, [&](uint32_t seekId, const uint8_t* seek, uint64_t seekSize, size_t) {
                if (seekId != kIdSeek) return true;
                uint64_t target = 0;
                int64_t position = -1;
                ForEachChild(seek, 0, static_cast<size_t>(seekSize),
                             [&](uint32_t childId, const uint8_t* v, uint64_t vSize, size_t) {
                    if (childId == kIdSeekId) target = ReadUnsigned(v, vSize);
                    else if (childId == kIdSeekPosition) position = PositionOrAbsent(ReadUnsigned(v, vSize));
                    return true;
                });
                // SeekPosition counts from the Segment's data start, like the other context
                // positions.
                if (target == kIdInfo) context.infoPosition = position;
                else if (target == kIdCues) context.cuesPosition = position;
                else if (target == kIdTracks) context.tracksPosition = position;
                return true;
            });
            break;
        case kIdInfo:
            ParseMkvInfo(payload, payloadSize, context);
            infoRead = true;
            break;
        case kIdTracks:
            if (ParseMkvTracks(payload, payloadSize, context)) haveTrack = true;
            break;
        case kIdCues:
            // Cues found inline are not parsed here; only their position is kept for extraction.
            context.cuesPosition = static_cast<int64_t>(elementStart - context.segmentStart);
            break;
        default: break;
        }
        pos = data + payloadSize;
    }

    std::vector<uint8_t> element;
    // Info and Tracks not met in the head are read through their SeekHead positions, each up to
    // kMaxSeekTarget bytes.
    if (!infoRead && context.infoPosition != -1 &&
        ReadEbmlElementAt(source, context.segmentStart + static_cast<uint64_t>(context.infoPosition), kIdInfo,
                          kMaxSeekTarget, element)) {
        ParseMkvInfo(element.data(), element.size(), context);
    }
    if (!haveTrack && context.tracksPosition != -1 &&
        ReadEbmlElementAt(source, context.segmentStart + static_cast<uint64_t>(context.tracksPosition), kIdTracks,
                          kMaxSeekTarget, element)) {
        haveTrack = ParseMkvTracks(element.data(), element.size(), context);
    }
    if (!haveTrack) return kf::kNotSupported;
    // TimecodeScale is nanoseconds per tick. Example: scale 1000000 and duration 60000.0 give 60
    // s.
    context.track.durationSec = static_cast<double>(context.timecodeScale) * context.duration / 1e9;
    return kf::kOk;
}

// Scans one cluster from its start or from a cue's relative position for the first key-frame block
// of the track, and returns its payload and file offset. Fails on any read or header error, on
// reaching another Cluster, or when the window ends.
bool ReadMkvClusterKeyFrame(ByteSource& source, const MkvContext& context, uint64_t clusterPosition,
                            int64_t relativePosition, std::vector<uint8_t>& frame, uint64_t& fileOffset) {
    frame.clear();
    const uint64_t fileSize = source.Size();
    if (clusterPosition >= fileSize) return false;
    std::vector<uint8_t> head;
    if (!source.ReadAt(clusterPosition, std::min<uint64_t>(16, fileSize - clusterPosition), head)) return false;
    size_t hpos = 0;
    uint32_t id = 0;
    uint64_t size = 0;
    size_t headerLength = 0;
    if (!ReadEbmlElementHeader(head.data(), head.size(), hpos, id, size, headerLength) || id != kIdCluster) {
        return false;
    }
    const uint64_t dataStart = clusterPosition + headerLength;
    uint64_t clusterEnd = context.segmentEnd;
    // An unknown-size cluster extends to the segment end; a size that would wrap is clamped.
    if (size != kEbmlUnknownSize) clusterEnd = size > UINT64_MAX - dataStart ? UINT64_MAX : dataStart + size;
    const uint64_t limit = std::min(clusterEnd, fileSize);
    if (dataStart >= limit) return false;

    uint64_t scanStart = dataStart;
    // Relative positions count from the cluster's data start and are used only when they fall
    // inside the cluster.
    if (relativePosition != -1 && static_cast<uint64_t>(relativePosition) < limit - dataStart) {
        scanStart = dataStart + static_cast<uint64_t>(relativePosition);
    }
    const uint64_t windowEnd = std::min(limit, scanStart + std::min(kClusterWindow, limit - scanStart));

    WindowReader window(source, limit);
    std::vector<uint8_t> block;
    uint64_t pos = scanStart;
    while (pos < windowEnd) {
        uint64_t got = 0;
        // 16 bytes cover any element header, and the block header that follows a short one.
        const uint8_t* p = window.Peek(pos, 16, got);
        if (p == nullptr) return false;
        size_t at = 0;
        size_t data = 0;
        if (!ReadEbmlElementHeader(p, static_cast<size_t>(got), at, id, size, data)) return false;
        // A new Cluster means the cluster being scanned has ended, which is how unknown-size
        // clusters stop.
        if (id == kIdCluster) return false;
        const uint64_t elementData = pos + data;
        if (elementData > limit || size == kEbmlUnknownSize || size > limit - elementData) return false;
        const uint64_t next = elementData + size;

        if ((id == kIdSimpleBlock || id == kIdBlockGroup) && size <= kMaxBlock) {
            const bool simple = id == kIdSimpleBlock;
            uint64_t blockTrack = 0;
            uint8_t flags = 0;
            // A SimpleBlock whose track and flags are visible in the peeked bytes is skipped
            // unread when it belongs to another track or lacks the key flag; these jumps are what
            // let WindowReader shrink its refills. A BlockGroup is always read, since its key
            // status depends on a ReferenceBlock child.
            const bool skipOnHeader = simple && PeekBlockTrack(p + data, std::min<uint64_t>(got - data, size),
                                                               blockTrack, flags) &&
                                      (blockTrack != context.trackNumber || (flags & 0x80) == 0);
            if (!skipOnHeader) {
                if (!window.Read(elementData, size, block)) return false;
                size_t place = 0;
                size_t blockSize = block.size();
                bool dependent = false;
                // A SimpleBlock's payload is itself the block; for a BlockGroup, place and
                // blockSize are moved to its Block child.
                bool found = simple;
                if (!simple) {
                    ForEachChild(block.data(), 0, block.size(),
                                 [&](uint32_t childId, const uint8_t*, uint64_t childSize, size_t childData) {
                        if (childId == kIdBlock) {
                            place = childData;
                            blockSize = static_cast<size_t>(childSize);
                            found = true;
                        } else if (childId == kIdReferenceBlock) {
                            dependent = true;
                        }
                        return true;
                    });
                }
                bool isKey = false;
                size_t blockHeader = 0;
                if (found && !dependent &&
                    ParseMkvBlockHeader(block.data() + place, blockSize, context.trackNumber, simple, isKey,
                                        blockHeader) &&
                    isKey) {
                    frame.assign(block.begin() + static_cast<ptrdiff_t>(place + blockHeader),
                                 block.begin() + static_cast<ptrdiff_t>(place + blockSize));
                    // Offset in the file of the first frame byte, past the element and block
                    // headers.
                    fileOffset = elementData + place + blockHeader;
                    return true;
                }
            }
        }
        pos = next;
    }
    return false;
}

// Chooses the cue for position, a fraction of the duration, in two passes that keep no list. The
// first pass finds the track's first cue and last time. The second takes the last cue before the
// first one later than the target, or the first cue when even that is later. Example: cues at 0,
// 5000 and 10000 ticks, duration 12000 and position 0.5 give target 6000 and the cue at 5000.
bool SelectMkvCue(const uint8_t* cues, size_t length, const MkvContext& context, double position,
                  MkvCueEntry& chosen) {
    // Walk the cue entries of the chosen track in file order without keeping them: a Cues
    // element of 64 MiB can hold millions.
    auto forEachCue = [&](auto visit) {
        ForEachChild(cues, 0, length, [&](uint32_t id, const uint8_t* point, uint64_t pointSize, size_t) {
            if (id != kIdCuePoint) return true;
            uint64_t time = 0;
            bool goOn = true;
            ForEachChild(point, 0, static_cast<size_t>(pointSize),
                         [&](uint32_t childId, const uint8_t* v, uint64_t vSize, size_t) {
                if (childId == kIdCueTime) {
                    time = ReadUnsigned(v, vSize);
                } else if (childId == kIdCueTrackPositions) {
                    bool hasCluster = false;
                    uint64_t track = 0;
                    MkvCueEntry entry;
                    // An entry takes the CueTime read so far in its CuePoint, so a CueTime placed
                    // after its CueTrackPositions does not apply to it.
                    entry.time = time;
                    ForEachChild(v, 0, static_cast<size_t>(vSize),
                                 [&](uint32_t posId, const uint8_t* w, uint64_t wSize, size_t) {
                        if (posId == kIdCueTrack) {
                            track = ReadUnsigned(w, wSize);
                        } else if (posId == kIdCueClusterPosition) {
                            const int64_t cluster = PositionOrAbsent(ReadUnsigned(w, wSize));
                            hasCluster = cluster != -1;
                            // An absent cluster position makes the entry unusable, so it is not
                            // visited.
                            entry.clusterPosition = hasCluster ? static_cast<uint64_t>(cluster) : 0;
                        } else if (posId == kIdCueRelativePosition) {
                            entry.relativePosition = PositionOrAbsent(ReadUnsigned(w, wSize));
                        }
                        return true;
                    });
                    // A false from visit propagates as goOn through both enclosing walks and ends
                    // the whole pass.
                    if (hasCluster && track == context.trackNumber) goOn = visit(entry);
                }
                return goOn;
            });
            return goOn;
        });
    };

    bool any = false;
    MkvCueEntry first;
    uint64_t lastTime = 0;
    forEachCue([&](const MkvCueEntry& entry) {
        if (!any) first = entry;
        any = true;
        lastTime = entry.time;
        return true;
    });
    if (!any) return false;

    // Without a Duration, the last cue time of the track stands in for the length.
    const double length_ = context.duration > 0.0 ? context.duration : static_cast<double>(lastTime);
    // position <= 0.95 and length_ <= 2^64: the product converts without overflow.
    const uint64_t target = static_cast<uint64_t>(length_ * position);
    chosen = first;
    if (first.time > target) return true;
    bool isFirst = true;
    forEachCue([&](const MkvCueEntry& entry) {
        if (isFirst) {
            isFirst = false;
            return true;
        }
        if (entry.time > target) return false;
        chosen = entry;
        return true;
    });
    return true;
}

// Parses only the headers and reports the chosen track's video information.
kf::HResult ProbeMkv(ByteSource& source, VideoInfo& info) {
    MkvContext context;
    const kf::HResult hr = ParseMkvHeaders(source, context);
    if (kf::Failed(hr)) return hr;
    context.track.GetVideoInfo(info);
    info.container = L"mkv";
    return hr;
}

// Without usable cues, the first cluster found in the head is scanned and timeSec stays 0.
kf::HResult ExtractMkvKeyFrame(ByteSource& source, double position, KeyFrameInfo& out) {
    MkvContext context;
    kf::HResult hr = ParseMkvHeaders(source, context);
    if (kf::Failed(hr)) return hr;

    int64_t cluster = context.firstClusterPosition;
    int64_t relative = -1;
    double timeSec = 0.0;
    std::vector<uint8_t> cues;
    MkvCueEntry cue;
    if (context.cuesPosition != -1 &&
        ReadEbmlElementAt(source, context.segmentStart + static_cast<uint64_t>(context.cuesPosition), kIdCues,
                          kMaxCues, cues) &&
        SelectMkvCue(cues.data(), cues.size(), context, position, cue)) {
        cluster = static_cast<int64_t>(cue.clusterPosition);
        relative = cue.relativePosition;
        timeSec = static_cast<double>(cue.time) * static_cast<double>(context.timecodeScale) / 1e9;
    }
    // The cues can be large; they are released before the cluster is read.
    cues.clear();
    cues.shrink_to_fit();
    // No cue and no Cluster in the head bytes leaves nothing to scan.
    if (cluster == -1) return kf::kFail;

    const uint64_t clusterAt = context.segmentStart + static_cast<uint64_t>(cluster);
    std::vector<uint8_t> frame;
    uint64_t frameOffset = 0;
    bool found = ReadMkvClusterKeyFrame(source, context, clusterAt, relative, frame, frameOffset);
    // A relative position that leads to no key frame is retried once from the cluster's start.
    if (!found && relative != -1) found = ReadMkvClusterKeyFrame(source, context, clusterAt, -1, frame, frameOffset);
    if (!found) {
        if (LogEnabled(kLogDebug)) LogWrite(kLogDebug, L"MKV: キーフレームが見つかりません");
        return kf::kFail;
    }
    hr = context.track.BuildKeyFrameStream(frame, frameOffset, timeSec, out);
    out.container = L"mkv";
    return hr;
}

} // namespace zv
