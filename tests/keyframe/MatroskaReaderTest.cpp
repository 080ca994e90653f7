/*
 * Drives the Matroska reader with files assembled byte by byte in memory. Small builders emit
 * element IDs, variable-length sizes, and integer, float and string elements. MkvFile lays out an
 * EBML header and a Segment whose Cues point at clusters of tagged frames, so a single byte of the
 * extracted stream reveals which key frame was chosen. The tests cover cue selection and duration
 * fallbacks, files without cues, relative cue positions, skipped blocks, track choice, seek heads,
 * positions of 2^63 or more, and the limits on how far and how often the reader reads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "ReaderTestBytes.h"
#include "keyframe/MatroskaReader.h"
#include "keyframe/MemoryByteSource.h"

namespace {

using namespace zvtest;

constexpr zv::kf::HResult kNotSupported = zv::kf::kNotSupported;
constexpr zv::kf::HResult kFail = zv::kf::kFail;

// IDs already carry their own length marker bits, so only the fewest bytes that hold the value are
// written, from one for 0xEC to four for the EBML header's ID.
Bytes Id(uint32_t id) {
    return id < 0x100 ? BeN(id, 1) : id < 0x10000 ? BeN(id, 2) : id < 0x1000000 ? BeN(id, 3) : BeN(id, 4);
}

// Picks the shortest length whose range holds n, leaving the all-ones value of each length free
// because UnknownSize uses it. It then sets that length's marker bit. Example: 200 needs two
// bytes, 00 C8, and the marker makes them 40 C8; even 127 already needs two bytes, giving 40 7F.
Bytes VintSize(uint64_t n) {
    for (int length = 1; length <= 8; ++length) {
        if (n < (uint64_t{1} << (7 * length)) - 1) {
            Bytes out = BeN(n, length);
            out[0] |= static_cast<uint8_t>(0x80 >> (length - 1));
            return out;
        }
    }
    // Reached only for n of 2^56 - 1 or more.
    return {};
}

Bytes El(uint32_t id, const Bytes& payload) { return Cat({Id(id), VintSize(payload.size()), payload}); }
// An eight-byte size with all value bits set marks an element of unknown size.
Bytes UnknownSize(uint32_t id) { return Cat({Id(id), {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}); }
// With width 0, the value gets the fewest bytes that hold it, at least one. A fixed width keeps an
// element's size independent of its value, which MkvFile and the SeekHead test rely on.
Bytes UInt(uint32_t id, uint64_t v, int width = 0) {
    if (width == 0) {
        width = 1;
        while (width < 8 && (v >> (8 * width)) != 0) ++width;
    }
    return El(id, BeN(v, width));
}
// Stores the double's IEEE bits as an 8-byte big-endian float element.
Bytes Float(uint32_t id, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return El(id, Be64(bits));
}
Bytes Str(uint32_t id, const std::string& s) { return El(id, Bytes(s.begin(), s.end())); }

const Bytes kEbmlHeader = El(0x1A45DFA3, Str(0x4282, "webm"));
// The second byte, 0x64, is the profile 100 that the probe test expects.
const Bytes kAvcC = {1, 0x64, 0, 0x1E, 0xFF, 0xE0, 0x00};

// Frame i: one IDR unit with a 4-byte length that carries i.
Bytes Frame(uint8_t i) { return Cat({Be32(5), {0x65, i, 0, 0x11, 0x22}}); }
// Frame puts i at index 5, after the 4-byte length and the 0x65 byte. A result of 0xFF marks a
// stream too short to hold it.
uint8_t FrameIndexOf(const Bytes& stream) { return stream.size() > 5 ? stream[5] : 0xFF; }

// The first block byte is the track number as a one-byte size-style value (0x80 | track), followed
// by a zero 2-byte timecode and then the flags. Flags of 0x80 mark a key frame and 0x00 a non-key
// frame in these tests.
Bytes SimpleBlock(uint8_t track, uint8_t flags, const Bytes& frame) {
    return El(0xA3, Cat({{static_cast<uint8_t>(0x80 | track), 0, 0, flags}, frame}));
}
// The inner block's flags are always 0. Only the reference element appended after it marks the
// group as depending on another frame.
Bytes BlockGroup(uint8_t track, const Bytes& frame, bool withReference) {
    Bytes group = El(0xA1, Cat({{static_cast<uint8_t>(0x80 | track), 0, 0, 0}, frame}));
    if (withReference) group = Cat({group, UInt(0xFB, 1)});
    return El(0xA0, group);
}
// Every cluster begins with a zero timecode element before its blocks.
Bytes Cluster(const Bytes& blocks) { return El(0x1F43B675, Cat({UInt(0xE7, 0), blocks})); }

// Every entry is track type 1 with a 64x48 video element. CodecPrivate is written only when
// non-empty, and encoded appends a ContentEncodings element.
Bytes TrackEntry(uint64_t number, const std::string& codecId, const Bytes& codecPrivate, bool encoded = false) {
    Bytes entry = Cat({UInt(0xD7, number), UInt(0x83, 1), Str(0x86, codecId)});
    if (!codecPrivate.empty()) entry = Cat({entry, El(0x63A2, codecPrivate)});
    if (encoded) entry = Cat({entry, El(0x6D80, El(0x6240, UInt(0x5031, 0)))});
    return El(0xAE, Cat({entry, El(0xE0, Cat({UInt(0xB0, 64), UInt(0xBA, 48)}))}));
}

// A timescale of 1000000 makes one tick a millisecond, so Info(30000) describes 30 s, as the probe
// test confirms.
Bytes Info(double durationTicks, bool withDuration = true) {
    Bytes info = UInt(0x2AD7B1, 1000000);
    if (withDuration) info = Cat({info, Float(0x4489, durationTicks)});
    return El(0x1549A966, info);
}

struct Cue {
    uint64_t timeTicks;
    size_t cluster;          // index into the clusters
    int64_t relative = -1;   // CueRelativePosition, or -1 for none
};

// EBML header, Segment of known size: Info, Tracks, Cues (positions in fixed 8 bytes so that
// the Cues' size does not depend on them), then the clusters.
Bytes MkvFile(const Bytes& info, const Bytes& tracks, const std::vector<Cue>& cues, const std::vector<Bytes>& clusters) {
    // Cluster positions are written in a fixed 8 bytes, so the Cues come out the same size with
    // placeholder zeros as with the real positions.
    auto cuesElement = [&](const std::vector<uint64_t>& positions) {
        Bytes points;
        for (const Cue& c : cues) {
            Bytes trackPositions = Cat({UInt(0xF7, 1), UInt(0xF1, positions[c.cluster], 8)});
            if (c.relative >= 0) trackPositions = Cat({trackPositions, UInt(0xF0, static_cast<uint64_t>(c.relative), 8)});
            points = Cat({points, El(0xBB, Cat({UInt(0xB3, c.timeTicks, 8), El(0xB7, trackPositions)}))});
        }
        // No Cues element is written when there are no cues.
        return cues.empty() ? Bytes{} : El(0x1C53BB6B, points);
    };
    const Bytes head = Cat({info, tracks});
    // This first pass uses zero positions only to learn the size of the Cues.
    const size_t cuesSize = cuesElement(std::vector<uint64_t>(clusters.size(), 0)).size();
    std::vector<uint64_t> positions;
    // Positions count from the start of the Segment's payload, so the first cluster follows Info,
    // Tracks and the Cues.
    uint64_t at = head.size() + cuesSize;
    Bytes body;
    for (const Bytes& c : clusters) {
        positions.push_back(at);
        at += c.size();
        body = Cat({body, c});
    }
    const Bytes segment = Cat({head, cuesElement(positions), body});
    return Cat({kEbmlHeader, El(0x18538067, segment)});
}

Bytes AvcTracks() { return El(0x1654AE6B, TrackEntry(1, "V_MPEG4/ISO/AVC", kAvcC)); }

// Three clusters at 0, 10 and 20 seconds, each a non-key block then key frame 10, 20, 30.
std::vector<Bytes> ThreeClusters() {
    std::vector<Bytes> clusters;
    for (uint8_t i = 1; i <= 3; ++i) {
        // Cluster i holds non-key frame i followed by key frame 10 * i, so the index of the chosen
        // key frame names its cluster.
        clusters.push_back(Cluster(Cat({SimpleBlock(1, 0x00, Frame(i)), SimpleBlock(1, 0x80, Frame(10 * i))})));
    }
    return clusters;
}

// Returns npos when needle is absent; from must not exceed haystack's size.
size_t Find(const Bytes& haystack, const Bytes& needle, size_t from = 0) {
    const auto it = std::search(haystack.begin() + static_cast<ptrdiff_t>(from), haystack.end(), needle.begin(), needle.end());
    return it == haystack.end() ? std::string::npos : static_cast<size_t>(it - haystack.begin());
}

TEST(MatroskaReaderTest, CuesChooseTheClusterOfTheLastCueAtOrBeforeThePosition) {
    // Cue times are in ticks of 1 ms: 0, 10 and 20 s, pointing at clusters 0, 1 and 2.
    const std::vector<Cue> cues = {{0, 0}, {10000, 1}, {20000, 2}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Example: 0.5 of 30 s is 15 s, whose last cue is at 10 s, giving key frame 20. With no usable
    // duration, the last cue stands in for the length: 0.95 of 20 s is 19 s, which again gives key
    // frame 20.
    const struct {
        const char* name;
        Bytes info;
        double position;
        uint8_t frame;
        double timeSec;
    } cases[] = {
        {"middle of 30 s", Info(30000), 0.5, 20, 10.0},
        {"start", Info(30000), 0.0, 10, 0.0},
        {"0.95 of 30 s", Info(30000), 0.95, 30, 20.0},
        {"duration 0 takes the last cue as the length", Info(0), 0.95, 20, 10.0},
        {"no duration", Info(0, false), 0.95, 20, 10.0},
        {"a NaN duration counts as absent", Info(nan), 0.95, 20, 10.0},
        {"an infinite duration counts as absent", Info(inf), 0.95, 20, 10.0},
        {"a negative duration counts as absent", Info(-5), 0.95, 20, 10.0},
        {"a duration beyond 2^64 ticks counts as absent", Info(1e30), 0.95, 20, 10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = MkvFile(c.info, AvcTracks(), cues, ThreeClusters());
        zv::MemoryByteSource source(file);
        zv::KeyFrameInfo out;
        ASSERT_EQ(zv::kf::kOk, zv::ExtractMkvKeyFrame(source, c.position, out));
        EXPECT_EQ(c.frame, FrameIndexOf(out.stream));
        EXPECT_DOUBLE_EQ(c.timeSec, out.timeSec);
        // fileOffset must be where the chosen frame's bytes begin in the file.
        EXPECT_EQ(Find(file, Frame(c.frame)), out.fileOffset);
        EXPECT_STREQ(L"mkv", out.container);
        EXPECT_EQ(64u, out.width);
        // Even an absent or invalid duration must be reported as a finite number.
        EXPECT_TRUE(std::isfinite(out.durationSec));
    }
}

TEST(MatroskaReaderTest, WithoutCuesEveryPositionGivesTheFirstKeyFrameOfTheFirstCluster) {
    // A live recording: Segment and Clusters of unknown size, no Cues.
    const Bytes file = Cat({kEbmlHeader, UnknownSize(0x18538067), Info(0, false), AvcTracks(),
                            UnknownSize(0x1F43B675), UInt(0xE7, 0), SimpleBlock(1, 0x00, Frame(1)),
                            SimpleBlock(1, 0x80, Frame(2)), UnknownSize(0x1F43B675), UInt(0xE7, 0),
                            SimpleBlock(1, 0x80, Frame(3))});
    // Without cues, every position yields key frame 2, the first key frame of the first cluster,
    // with time 0.
    for (const double position : {0.0, 0.5, 0.95}) {
        zv::MemoryByteSource source(file);
        zv::KeyFrameInfo out;
        ASSERT_EQ(zv::kf::kOk, zv::ExtractMkvKeyFrame(source, position, out));
        EXPECT_EQ(2, FrameIndexOf(out.stream));
        EXPECT_EQ(0.0, out.timeSec);
    }
}

TEST(MatroskaReaderTest, ACueRelativePositionScansOnThenRetriesFromTheClusterStart) {
    // Cluster: key 7, non-key 8, then [key 9 | nothing]. The cue points at block 8.
    for (const bool laterKey : {true, false}) {
        SCOPED_TRACE(laterKey);
        Bytes blocks = Cat({UInt(0xE7, 0), SimpleBlock(1, 0x80, Frame(7))});
        // The offset of block 8 within the cluster's payload, just after the timecode and block 7.
        const int64_t relative = static_cast<int64_t>(blocks.size());
        blocks = Cat({blocks, SimpleBlock(1, 0x00, Frame(8))});
        if (laterKey) blocks = Cat({blocks, SimpleBlock(1, 0x80, Frame(9))});
        const Bytes file = MkvFile(Info(1000), AvcTracks(), {{0, 0, relative}}, {El(0x1F43B675, blocks)});
        zv::MemoryByteSource source(file);
        zv::KeyFrameInfo out;
        ASSERT_EQ(zv::kf::kOk, zv::ExtractMkvKeyFrame(source, 0.0, out));
        // Scanning onward finds frame 9 when it exists; otherwise the retry from the cluster start
        // finds 7.
        EXPECT_EQ(laterKey ? 9 : 7, FrameIndexOf(out.stream));
    }
}

TEST(MatroskaReaderTest, SkipsLacedBlocksAndBlockGroupsWithAReference) {
    // Only this last group lacks a reference, so it is the first usable block in the cluster.
    const Bytes chosen = BlockGroup(1, Frame(3), false);
    const Bytes cluster = Cluster(Cat({SimpleBlock(1, 0x82, Frame(1)),  // Xiph lacing
                                       BlockGroup(1, Frame(2), true), chosen}));
    const Bytes file = MkvFile(Info(1000), AvcTracks(), {}, {cluster});
    zv::MemoryByteSource source(file);
    zv::KeyFrameInfo out;
    ASSERT_EQ(zv::kf::kOk, zv::ExtractMkvKeyFrame(source, 0.5, out));
    EXPECT_EQ(3, FrameIndexOf(out.stream));
    // Group header (1 + 1), Block header (1 + 1), block header (track, timecode, flags).
    EXPECT_EQ(Find(file, chosen) + 2 + 2 + 4, out.fileOffset);

    LogCapture log;
    // A laced block, a referenced group and another track's key block leave nothing usable, so
    // extraction fails and logs that no key frame was found.
    const Bytes nothingUsable = Cluster(Cat({SimpleBlock(1, 0x86, Frame(1)), BlockGroup(1, Frame(2), true),
                                             SimpleBlock(2, 0x80, Frame(4))}));
    zv::MemoryByteSource none(MkvFile(Info(1000), AvcTracks(), {}, {nothingUsable}));
    EXPECT_EQ(kFail, zv::ExtractMkvKeyFrame(none, 0.5, out));
    EXPECT_NE(std::string::npos, log.Text().find(U8(u8"MKV: キーフレームが見つかりません")));
}

TEST(MatroskaReaderTest, TakesTheFirstUsableVideoTrack) {
    // Trailing NULs in a CodecID are tolerated but case is not. A track lacking a needed
    // CodecPrivate is passed over, content encodings cause a refusal, and VP9 is accepted without
    // CodecPrivate.
    const struct {
        const char* name;
        Bytes tracks;
        zv::kf::HResult expected;
        zv::VideoCodec codec;
        uint64_t number;
    } cases[] = {
        {"CodecID padded with NULs", TrackEntry(1, std::string("V_MPEG4/ISO/AVC\0\0", 17), kAvcC), zv::kf::kOk,
         zv::VideoCodec::H264, 1},
        {"lower-case CodecID", TrackEntry(1, "v_mpeg4/iso/avc", kAvcC), kNotSupported, zv::VideoCodec::None, 0},
        {"H.264 without CodecPrivate is passed over",
         Cat({TrackEntry(1, "V_MPEG4/ISO/AVC", {}), TrackEntry(2, "V_MPEGH/ISO/HEVC", kAvcC)}), zv::kf::kOk,
         zv::VideoCodec::Hevc, 2},
        {"ContentEncodings make a track unusable", TrackEntry(1, "V_MPEG4/ISO/AVC", kAvcC, true), kNotSupported,
         zv::VideoCodec::None, 0},
        {"VP9 needs no CodecPrivate", TrackEntry(3, "V_VP9", {}), zv::kf::kOk, zv::VideoCodec::Vp9, 3},
        {"MPEG-4 Part 2 is not taken", TrackEntry(1, "V_MPEG4/ISO/ASP", kAvcC), kNotSupported, zv::VideoCodec::None, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zv::MemoryByteSource source(MkvFile(Info(1000), El(0x1654AE6B, c.tracks), {}, ThreeClusters()));
        zv::MkvContext context;
        EXPECT_EQ(c.expected, zv::ParseMkvHeaders(source, context));
        EXPECT_EQ(c.codec, context.track.codec);
        EXPECT_EQ(c.number, context.trackNumber);
    }

    // A VP9 CodecPrivate is not kept: the key frame's own header gives the format.
    zv::MemoryByteSource vp9(MkvFile(Info(1000), El(0x1654AE6B, TrackEntry(1, "V_VP9", {1, 2, 3})), {}, ThreeClusters()));
    zv::MkvContext context;
    ASSERT_EQ(zv::kf::kOk, zv::ParseMkvHeaders(vp9, context));
    EXPECT_TRUE(context.track.config.empty());
}

TEST(MatroskaReaderTest, SeekHeadFindsTracksBeyondTheFirstFourMiB) {
    // A 4 MiB Void right after the SeekHead pushes the Tracks beyond the first 4 MiB of the
    // Segment.
    const Bytes voidElement = El(0xEC, Zeros(4u << 20));
    for (const size_t trackPadding : {size_t{0}, size_t{(4u << 20) + 1}}) {
        SCOPED_TRACE(trackPadding);
        const Bytes tracks = El(0x1654AE6B, Cat({TrackEntry(1, "V_MPEG4/ISO/AVC", kAvcC), El(0xEC, Zeros(trackPadding))}));
        // SeekHead with a fixed-width position: the Tracks follow the void.
        const size_t seekHeadSize = El(0x114D9B74, El(0x4DBB, Cat({UInt(0x53AB, 0x1654AE6B), UInt(0x53AC, 0, 8)}))).size();
        // The position of the Tracks within the Segment payload, after the SeekHead and the Void.
        const uint64_t tracksPosition = seekHeadSize + voidElement.size();
        const Bytes seekHead = El(0x114D9B74, El(0x4DBB, Cat({UInt(0x53AB, 0x1654AE6B), UInt(0x53AC, tracksPosition, 8)})));
        const Bytes file = Cat({kEbmlHeader, El(0x18538067, Cat({seekHead, voidElement, tracks, ThreeClusters()[0]}))});
        zv::MemoryByteSource source(file);
        zv::VideoInfo info;
        // With padding, the Tracks element itself exceeds 4 MiB, and the probe must refuse it.
        EXPECT_EQ(trackPadding == 0 ? zv::kf::kOk : kNotSupported, zv::ProbeMkv(source, info));
    }
}

TEST(MatroskaReaderTest, PositionsOf2To63AndAboveCountAsAbsent) {
    // A SeekHead naming Tracks at 2^63 finds nothing.
    const Bytes seekHead = El(0x114D9B74, El(0x4DBB, Cat({UInt(0x53AB, 0x1654AE6B), UInt(0x53AC, 1ull << 63)})));
    zv::MemoryByteSource source(Cat({kEbmlHeader, El(0x18538067, Cat({seekHead, Info(1000)}))}));
    zv::MkvContext context;
    EXPECT_EQ(kNotSupported, zv::ParseMkvHeaders(source, context));
    // A position of 2^63 leaves tracksPosition at -1, meaning no Tracks were found.
    EXPECT_EQ(-1, context.tracksPosition);

    // A cue whose cluster position is 2^63 or more is no cue: position 0.5 falls back to the
    // cue at 0.
    Bytes file = MkvFile(Info(30000), AvcTracks(), {{0, 0}, {10000, 1}}, ThreeClusters());
    // Locates the second cue by its time element, written 8 bytes wide as in MkvFile.
    const size_t time = Find(file, UInt(0xB3, 10000, 8));
    ASSERT_NE(std::string::npos, time);
    // The cluster position element after that time: one ID byte, then the size byte 0x88, meaning
    // 8 payload bytes.
    const size_t cluster = Find(file, Bytes{0xF1, 0x88}, time);
    ASSERT_NE(std::string::npos, cluster);
    zv::KeyFrameInfo out;
    {
        zv::MemoryByteSource intact(file);
        ASSERT_EQ(zv::kf::kOk, zv::ExtractMkvKeyFrame(intact, 0.5, out));
        EXPECT_EQ(20, FrameIndexOf(out.stream));
    }
    // Setting the top bit of the 8-byte big-endian position makes it at least 2^63. The intact run
    // above gives 20, which shows that this change alone moves the result to 10.
    file[cluster + 2] = 0x80;
    zv::MemoryByteSource cues(file);
    ASSERT_EQ(zv::kf::kOk, zv::ExtractMkvKeyFrame(cues, 0.5, out));
    EXPECT_EQ(10, FrameIndexOf(out.stream));
}

TEST(MatroskaReaderTest, MoreThanFourMiBBeforeTheFirstClusterWithoutCuesFailsSilently) {
    // The log is captured to show that this failure writes nothing.
    LogCapture log;
    const Bytes file = Cat({kEbmlHeader, UnknownSize(0x18538067), Info(0, false), AvcTracks(), El(0xEC, Zeros(4u << 20)),
                            ThreeClusters()[0]});
    zv::MemoryByteSource source(file);
    zv::KeyFrameInfo out;
    // With no cues and the first cluster more than 4 MiB into the Segment, extraction gives up
    // with kFail.
    EXPECT_EQ(kFail, zv::ExtractMkvKeyFrame(source, 0.0, out));
    EXPECT_EQ("", log.Text());
}

TEST(MatroskaReaderTest, AClusterOfManySmallElementsIsReadInAFewLargeReads) {
    // A million two-byte Void elements before the key block.
    Bytes blocks = UInt(0xE7, 0);
    // Each 0xEC 0x80 pair is an empty Void element: one ID byte and a zero size.
    for (int i = 0; i < 1000000; ++i) blocks.insert(blocks.end(), {0xEC, 0x80});
    blocks = Cat({blocks, SimpleBlock(1, 0x80, Frame(5))});
    const Bytes file = MkvFile(Info(1000), AvcTracks(), {}, {El(0x1F43B675, blocks)});
    // SparseSource counts reads, which shows whether elements are fetched one at a time.
    SparseSource source(file.size());
    source.Put(0, file);
    zv::KeyFrameInfo out;
    ASSERT_EQ(zv::kf::kOk, zv::ExtractMkvKeyFrame(source, 0.0, out));
    EXPECT_EQ(5, FrameIndexOf(out.stream));
    EXPECT_LE(source.reads, 16);  // headers, cluster header, a growing window buffer
}

TEST(MatroskaReaderTest, AClusterIsScannedFor24MiBOnly) {
    // A cluster of unknown size: a Void element, then the key block. Skipping the Void reads
    // only its header; a key block that starts 24 MiB or more into the cluster is not looked at.
    const Bytes head = Cat({kEbmlHeader, UnknownSize(0x18538067), Info(0, false), AvcTracks(),
                            UnknownSize(0x1F43B675)});
    // 24 MiB, the scan window measured from the cluster's start.
    const uint64_t window = 25165824;
    // window - 100 puts the key block inside the window, while window puts it just past the end.
    for (const uint64_t voidSize : {window - 100, window}) {
        SCOPED_TRACE(voidSize);
        // A size near 24 MiB needs a four-byte size value, so the Void's header is 5 bytes.
        // Example: with voidSize = window - 100, the block starts window - 95 bytes into the
        // cluster.
        const Bytes voidHeader = Cat({Id(0xEC), VintSize(voidSize)});
        const uint64_t blockAt = head.size() + voidHeader.size() + voidSize;
        const Bytes block = SimpleBlock(1, 0x80, Frame(6));
        SparseSource source(blockAt + block.size());
        // Only the headers and the block are placed; the Void's payload is never put into the
        // source.
        source.Put(0, Cat({head, voidHeader}));
        source.Put(blockAt, block);
        LogCapture log;
        zv::KeyFrameInfo out;
        if (voidSize < window) {
            ASSERT_EQ(zv::kf::kOk, zv::ExtractMkvKeyFrame(source, 0.0, out));
            EXPECT_EQ(6, FrameIndexOf(out.stream));
            // Reading less than 8 MiB shows that the Void's payload was skipped rather than read
            // through.
            EXPECT_LT(source.bytesRead, 8u << 20);
        } else {
            EXPECT_EQ(kFail, zv::ExtractMkvKeyFrame(source, 0.0, out));
            EXPECT_NE(std::string::npos, log.Text().find(U8(u8"MKV: キーフレームが見つかりません")));
        }
    }
}

TEST(MatroskaReaderTest, RefusesWhatIsNotAnEbmlHeaderFollowedByASegment) {
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"no EBML header", Cat({El(0x18538067, AvcTracks())})},
        {"EBML header of unknown size", Cat({UnknownSize(0x1A45DFA3), El(0x18538067, AvcTracks())})},
        {"EBML header then Tracks", Cat({kEbmlHeader, AvcTracks()})},
        {"empty", Bytes{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zv::MemoryByteSource source(c.file);
        zv::VideoInfo info;
        // Each of these is refused with kFail, not kNotSupported.
        EXPECT_EQ(kFail, zv::ProbeMkv(source, info));
    }
}

TEST(MatroskaReaderTest, ProbeReportsTheTrackAndTheDuration) {
    zv::MemoryByteSource source(MkvFile(Info(30000), AvcTracks(), {}, ThreeClusters()));
    zv::VideoInfo info;
    ASSERT_EQ(zv::kf::kOk, zv::ProbeMkv(source, info));
    EXPECT_EQ(zv::VideoCodec::H264, info.codec);
    EXPECT_STREQ(L"mkv", info.container);
    EXPECT_EQ(64u, info.width);
    EXPECT_EQ(48u, info.height);
    // Profile 100 comes from kAvcC's second byte, 0x64; width and height come from the
    // TrackEntry's video element.
    EXPECT_EQ(100, info.profile);
    // 30000 ticks of 1 ms each.
    EXPECT_DOUBLE_EQ(30.0, info.durationSec);
}

} // namespace
