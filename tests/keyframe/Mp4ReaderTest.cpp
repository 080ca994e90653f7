/*
 * Builds small MP4 files byte by byte from a TrackSpec description. It then checks how the MP4
 * reader probes them and returns the sync sample at or before a relative position. Trak turns a
 * TrackSpec into a track box with its sample tables. Mp4File lays out ftyp, moov and an mdat of
 * numbered samples, and makes the chunk offsets absolute. Extract runs the reader over an
 * in-memory source. Each sample carries its own index, so SampleIndexOf can tell from the returned
 * Annex B stream which sample was chosen, and SparseSource stands for multi-gigabyte files and
 * counts the reads made.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "ReaderTestBytes.h"
#include "keyframe/KeyFrameExtraction.h"
#include "keyframe/MemoryByteSource.h"
#include "keyframe/Mp4Reader.h"

namespace {

using namespace zvtest;

// Short names for the two refusal codes the case tables expect: kNotSupported where no usable moov
// or video track is found, kFail where sizes or tables contradict each other.
constexpr zv::kf::HResult kNotSupported = zv::kf::kNotSupported;
constexpr zv::kf::HResult kFail = zv::kf::kFail;

// The 32-bit big-endian size counts the 8-byte header too, so a 10-byte payload gives the size 18.
Bytes Box(const char* type, const Bytes& payload) { return Cat({Be32(payload.size() + 8), Text(type), payload}); }
// A full box puts a version byte and three zero flag bytes before the payload, so the version is
// the only header field a test can vary.
Bytes FullBox(const char* type, uint8_t version, const Bytes& payload) {
    return Box(type, Cat({{version, 0, 0, 0}, payload}));
}

// avcC without parameter sets: the extracted stream is the sample's own units in Annex B.
const Bytes kAvcC = {1, 0x64, 0, 0x1E, 0xFF, 0xE0, 0x00};

// Sample i: one 5-byte IDR unit that carries i, so a test can tell which sample came out.
Bytes Sample(uint32_t i) { return Cat({Be32(5), {0x65, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0x11, 0x22}}); }
// Size of every Sample(i): the 4-byte length 5 plus the 5-byte unit; the uniform stsz size and the
// default chunk offsets are built from it.
constexpr uint32_t kSampleSize = 9;
// With the empty avcC the stream is 00 00 00 01 followed by the unit, so bytes 5 and 6 are the low
// and high bytes of i; a stream shorter than 7 bytes yields 0xFFFFFFFF, which no test sample
// carries.
uint32_t SampleIndexOf(const Bytes& stream) { return stream.size() >= 7 ? stream[5] | (stream[6] << 8) : 0xFFFFFFFF; }

// The defaults form a 2-second H.264 track: 50 one-tick samples at timescale 25, a sync sample
// every tenth sample (1-based numbers), and 5 chunks of 10 samples, chunk c starting c * 10 *
// kSampleSize bytes into the mdat data.
struct TrackSpec {
    std::string handler = "vide";
    std::string entry = "avc1";
    bool withConfig = true;
    uint16_t width = 64, height = 48;
    // Matrix entries a, b, c, d in 16.16 fixed point; the default is the identity.
    std::array<int32_t, 4> matrix = {0x10000, 0, 0, 0x10000};
    // 16.16 fixed-point size in the track header; 0 makes the reader fall back to the sample
    // entry's width and height, as the rotation test shows.
    uint32_t tkhdWidth = 64, tkhdHeight = 48;
    uint32_t timescale = 25;
    uint64_t duration = 50;
    // Each entry is a sample count and the ticks each of those samples lasts.
    std::vector<std::array<uint32_t, 2>> stts = {{50, 1}};
    bool hasStss = true;
    std::vector<uint32_t> stss = {1, 11, 21, 31, 41};
    std::vector<std::array<uint32_t, 2>> stsc = {{1, 10}};  // first chunk, samples per chunk
    // When non-zero every sample has this size; with 0 the per-sample sizes come from sizes.
    uint32_t uniformSize = kSampleSize;
    std::vector<uint32_t> sizes;                              // with uniformSize 0
    uint32_t sampleCount = 50;
    std::vector<uint64_t> chunkOffsets = {0, 90, 180, 270, 360};  // relative to the mdat data
    // Writes 64-bit co64 offsets instead of 32-bit stco ones; Be32 keeps only the low 32 bits of a
    // larger offset.
    bool co64 = false;
};

// Builds the track box bottom-up and adds base to every chunk offset so that they become absolute
// file positions.
Bytes Trak(const TrackSpec& t, uint64_t base) {
    // tkhd version 0: 20 bytes of times, track id and duration, 16 reserved, layer and volume
    // bytes, then the matrix a, b, u, c, d, v, x, y, w with u, v, x and y zero, then width and
    // height.
    Bytes tkhd = Cat({Zeros(20), Zeros(16), Be32(static_cast<uint32_t>(t.matrix[0])), Be32(static_cast<uint32_t>(t.matrix[1])),
                      Zeros(4), Be32(static_cast<uint32_t>(t.matrix[2])), Be32(static_cast<uint32_t>(t.matrix[3])),
                      Zeros(12), Be32(0x40000000), Be32(t.tkhdWidth), Be32(t.tkhdHeight)});
    // Visual sample entry: 24 bytes before the 16-bit width and height and 50 bytes after, then
    // the optional config box.
    Bytes entry = Cat({Zeros(24), Be16(t.width), Be16(t.height), Zeros(50)});
    if (t.withConfig) {
        // The config box type follows the sample entry, but its payload is kAvcC whatever the
        // type.
        const char* configType = t.entry == "hvc1" ? "hvcC" : t.entry == "av01" ? "av1C" : t.entry == "vp09" ? "vpcC" : "avcC";
        entry = Cat({entry, Box(configType, kAvcC)});
    }
    Bytes stts = Be32(t.stts.size());
    for (const auto& e : t.stts) stts = Cat({stts, Be32(e[0]), Be32(e[1])});
    Bytes stss = Be32(t.stss.size());
    for (uint32_t s : t.stss) stss = Cat({stss, Be32(s)});
    Bytes stsc = Be32(t.stsc.size());
    // The third field of every stsc entry is sample description index 1, the single stsd entry.
    for (const auto& e : t.stsc) stsc = Cat({stsc, Be32(e[0]), Be32(e[1]), Be32(1)});
    // stsz: the uniform size and the sample count, followed by explicit sizes only when the spec
    // lists them.
    Bytes stsz = Cat({Be32(t.uniformSize), Be32(t.sampleCount)});
    for (uint32_t s : t.sizes) stsz = Cat({stsz, Be32(s)});
    Bytes offsets = Be32(t.chunkOffsets.size());
    for (uint64_t o : t.chunkOffsets) offsets = Cat({offsets, t.co64 ? Be64(base + o) : Be32(base + o)});

    // stsd holds one entry; stss is left out entirely when hasStss is false.
    Bytes stbl = Cat({FullBox("stsd", 0, Cat({Be32(1), Box(t.entry.c_str(), entry)})), FullBox("stts", 0, stts)});
    if (t.hasStss) stbl = Cat({stbl, FullBox("stss", 0, stss)});
    stbl = Cat({stbl, FullBox("stsc", 0, stsc), FullBox("stsz", 0, stsz), FullBox(t.co64 ? "co64" : "stco", 0, offsets)});
    // mdhd version 0: 8 zero bytes of times, the timescale, a 32-bit duration, then 4 zero bytes.
    const Bytes mdhd = FullBox("mdhd", 0, Cat({Zeros(8), Be32(t.timescale), Be32(t.duration), Zeros(4)}));
    // hdlr: 4 zero bytes, the handler type that tells video from other tracks, then 13 zero bytes.
    const Bytes hdlr = FullBox("hdlr", 0, Cat({Zeros(4), Text(t.handler.c_str()), Zeros(13)}));
    return Box("trak", Cat({FullBox("tkhd", 0, tkhd),
                            Box("mdia", Cat({mdhd, hdlr, Box("minf", Box("stbl", stbl))}))}));
}

const Bytes kFtyp = Box("ftyp", Cat({Text("isom"), Be32(0x200), Text("isomavc1")}));

// ftyp, moov with the tracks, mdat holding `samples` copies of Sample(i); chunk offsets are
// made absolute.
Bytes Mp4File(const std::vector<TrackSpec>& tracks, uint32_t samples = 50) {
    Bytes mdat;
    for (uint32_t i = 0; i < samples; ++i) mdat = Cat({mdat, Sample(i)});
    // moov is built twice: its size does not depend on the offset values, so a first pass with
    // base 0 measures it and the second writes the real offsets.
    Bytes moov;
    for (const TrackSpec& t : tracks) moov = Cat({moov, Trak(t, 0)});
    // Start of the mdat data: ftyp, moov's contents, moov's 8-byte header and mdat's 8-byte
    // header.
    const uint64_t base = kFtyp.size() + moov.size() + 8 + 8;
    moov.clear();
    for (const TrackSpec& t : tracks) moov = Cat({moov, Trak(t, base)});
    return Cat({kFtyp, Box("moov", moov), Box("mdat", mdat)});
}

// Runs the MP4 key-frame path on the file held in memory.
zv::kf::HResult Extract(const Bytes& file, double position, zv::KeyFrameInfo& out) {
    zv::MemoryByteSource source(file);
    return zv::ExtractMp4KeyFrame(source, position, out);
}

TEST(Mp4ReaderTest, PicksTheLastSyncSampleAtOrBeforeThePosition) {
    // 10 s at 30 frames per second, a sync sample every 2 seconds.
    TrackSpec t;
    // 300 samples of 1000 ticks at 30000 make 10 s and 1/30 s per sample; 30 chunks of 10 samples
    // hold them.
    t.timescale = 30000;
    t.duration = 300000;
    t.stts = {{300, 1000}};
    t.stss = {1, 61, 121, 181, 241};
    t.sampleCount = 300;
    t.chunkOffsets.clear();
    for (uint64_t c = 0; c < 30; ++c) t.chunkOffsets.push_back(c * 10 * kSampleSize);
    // At 0.5 the target is sample 150, and the last sync number at or before it, 121, is sample
    // 120; at 0.95 the target is 285 and 241 gives 240. With {5, 61} at 0.0 nothing precedes
    // sample 0, so the first sync number 5, sample 4, is taken.
    const struct {
        const char* name;
        bool hasStss;
        std::vector<uint32_t> stss;
        double position;
        uint32_t sample;
    } cases[] = {
        {"middle goes back to the sync sample before it", true, {1, 61, 121, 181, 241}, 0.5, 120},
        {"0.95 of the track", true, {1, 61, 121, 181, 241}, 0.95, 240},
        {"no sync sample before the target takes the first", true, {5, 61}, 0.0, 4},
        {"without stss every sample is a sync sample", false, {}, 0.5, 150},
        {"an empty stss leaves the target", true, {}, 0.5, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t.hasStss = c.hasStss;
        t.stss = c.stss;
        const Bytes file = Mp4File({t}, 300);
        zv::KeyFrameInfo out;
        ASSERT_EQ(zv::kf::kOk, Extract(file, c.position, out));
        EXPECT_EQ(c.sample, SampleIndexOf(out.stream));
        EXPECT_DOUBLE_EQ(c.sample / 30.0, out.timeSec);
        // mdat is the last box, so its data starts 300 * 9 bytes before the file's end, and sample
        // s lies s * 9 bytes into it.
        const uint64_t mdatData = file.size() - 300 * kSampleSize;
        EXPECT_EQ(mdatData + c.sample * kSampleSize, out.fileOffset);
        EXPECT_STREQ(L"mp4", out.container);
        EXPECT_STREQ(L"h264", out.format);
        EXPECT_DOUBLE_EQ(10.0, out.durationSec);
    }
}

TEST(Mp4ReaderTest, ASampleIsFoundThroughItsChunkAndTheSizesBeforeIt) {
    // Chunks of 10 samples of differing sizes: sample 25 is 5 samples into chunk index 2.
    TrackSpec t;
    t.uniformSize = 0;
    t.hasStss = false;
    t.stts = {{30, 1}};
    t.duration = 30;
    t.sampleCount = 30;
    Bytes mdat;
    std::vector<uint64_t> sampleOffsets;
    for (uint32_t i = 0; i < 30; ++i) {
        // Sample i is 9 + i bytes: the length 5 + i, then 0x65, i, 0 and 2 + i zero bytes, so no
        // two samples share a size.
        const Bytes padded = Cat({Be32(5 + i), {0x65, static_cast<uint8_t>(i), 0}, Zeros(2 + i)});
        t.sizes.push_back(static_cast<uint32_t>(padded.size()));
        sampleOffsets.push_back(mdat.size());
        mdat = Cat({mdat, padded});
    }
    // Chunks start at samples 0, 10 and 20, matching the default ten samples per chunk.
    t.chunkOffsets = {sampleOffsets[0], sampleOffsets[10], sampleOffsets[20]};
    // mdat data starts after ftyp, the whole moov box and mdat's 8-byte header; moov's size does
    // not depend on base, so it is measured with 0.
    const uint64_t base = kFtyp.size() + Box("moov", Trak(t, 0)).size() + 8;
    const Bytes file = Cat({kFtyp, Box("moov", Trak(t, base)), Box("mdat", mdat)});
    zv::KeyFrameInfo out;
    // One tick per sample picks sample 25: chunk index 2's offset plus the sizes of samples 20 to
    // 24, 29 + 30 + 31 + 32 + 33 = 155 bytes.
    ASSERT_EQ(zv::kf::kOk, Extract(file, 0.85, out));  // t = 25.5
    EXPECT_EQ(base + sampleOffsets[25], out.fileOffset);
    // stream[5] is the unit's second byte, which holds i.
    EXPECT_EQ(25, out.stream[5]);
}

TEST(Mp4ReaderTest, MdhdDurationZeroFallsBackToTheSttsSum) {
    TrackSpec t;
    t.duration = 0;
    t.hasStss = false;
    zv::KeyFrameInfo out;
    // The mdhd duration is 0, yet the 50 ticks summed from stts still place 0.5 at sample 25,
    // while durationSec is reported as 0.
    ASSERT_EQ(zv::kf::kOk, Extract(Mp4File({t}), 0.5, out));
    EXPECT_EQ(25u, SampleIndexOf(out.stream));
    EXPECT_DOUBLE_EQ(0.0, out.durationSec);
}

TEST(Mp4ReaderTest, FindsMoovAfterAMdatPastFourGiBWithThreeHeaderReads) {
    // ftyp, a 5 GiB mdat with a 64-bit size, then moov; the sample lies past 4 GiB (co64).
    TrackSpec t;
    t.co64 = true;
    t.hasStss = false;
    t.sampleCount = 1;
    t.stts = {{1, 1}};
    t.duration = 1;
    t.chunkOffsets = {0};
    // 5 GiB does not fit a 32-bit size, so the mdat header uses size 1 and a 64-bit size, and the
    // sample at 4 GiB + 12345 needs co64.
    const uint64_t mdatSize = 5ull << 30;
    const uint64_t samplePos = (4ull << 30) + 12345;
    const uint64_t moovPos = kFtyp.size() + mdatSize;
    const Bytes moov = Box("moov", Trak(t, samplePos));
    // The source reports a file of about 5 GiB but holds only the three written regions; every
    // other byte reads as zero.
    SparseSource source(moovPos + moov.size());
    source.Put(0, Cat({kFtyp, Be32(1), Text("mdat"), Be64(mdatSize)}));
    source.Put(samplePos, Sample(7));
    source.Put(moovPos, moov);

    zv::KeyFrameInfo out;
    ASSERT_EQ(zv::kf::kOk, zv::ExtractMp4KeyFrame(source, 0.0, out));
    EXPECT_EQ(samplePos, out.fileOffset);
    EXPECT_EQ(7u, SampleIndexOf(out.stream));
    // Three box headers, the moov payload, the sample.
    EXPECT_EQ(5, source.reads);
}

TEST(Mp4ReaderTest, MoovMustBeAmongTheFirst100000TopLevelBoxes) {
    const Bytes moov = Box("moov", Trak(TrackSpec{}, 0));
    // Each empty free box is one 8-byte top-level box: after 99999 of them moov is the 100000th
    // box and is found; after 100000 it is the 100001st and the probe returns kNotSupported.
    for (const uint32_t skipped : {99999u, 100000u}) {
        SCOPED_TRACE(skipped);
        Bytes file;
        file.reserve(skipped * 8 + moov.size());
        const Bytes free = Box("free", {});
        for (uint32_t i = 0; i < skipped; ++i) file.insert(file.end(), free.begin(), free.end());
        file.insert(file.end(), moov.begin(), moov.end());
        zv::MemoryByteSource source(file);
        zv::VideoInfo info;
        EXPECT_EQ(skipped == 99999u ? zv::kf::kOk : kNotSupported, zv::ProbeMp4(source, info));
    }
}

TEST(Mp4ReaderTest, BrokenOrMissingTopLevelStructure) {
    const Bytes moov = Box("moov", Trak(TrackSpec{}, 0));
    // A size-0 box runs to the end of the file, so the moov inside it is never reached. A declared
    // 1000 exceeds the file and a declared 4 is below the 8-byte header. In the 64-bit case a
    // 12-byte ftyp is followed by size 1 and a type with no 8-byte size after it.
    const struct {
        const char* name;
        Bytes file;
        zv::kf::HResult expected;
    } cases[] = {
        {"fewer than 8 bytes", Bytes{0, 0, 0, 8, 'f', 't', 'y'}, kNotSupported},
        {"a size-0 box before moov covers the rest", Cat({kFtyp, Be32(0), Text("mdat"), moov}), kNotSupported},
        {"a box larger than the file", Cat({Be32(1000), Text("free"), moov}), kFail},
        {"a box smaller than its header", Cat({Be32(4), Text("free"), moov}), kFail},
        {"a 64-bit size cut short by the end of the file", Cat({Be32(12), Text("ftyp"), Be32(0), Be32(1), Text("free")}), kFail},
        {"nothing after the last skipped box", kFtyp, kNotSupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zv::MemoryByteSource source(c.file);
        zv::VideoInfo info;
        EXPECT_EQ(c.expected, zv::ProbeMp4(source, info));
    }
}

TEST(Mp4ReaderTest, ChoosesTheFirstCompleteVideoTrack) {
    TrackSpec audio;
    audio.handler = "soun";
    TrackSpec mpeg4Part2;
    mpeg4Part2.entry = "mp4v";
    TrackSpec hevc;
    hevc.entry = "hvc1";
    TrackSpec emptyTables;  // a fragmented file's moov
    emptyTables.sampleCount = 0;
    TrackSpec vp9;
    vp9.entry = "vp09";
    vp9.withConfig = false;

    zv::VideoInfo info;
    // The audio track and the mp4v entry are passed over, so the third track, hvc1, is the one
    // probed.
    zv::MemoryByteSource first(Mp4File({audio, mpeg4Part2, hevc}));
    ASSERT_EQ(zv::kf::kOk, zv::ProbeMp4(first, info));
    EXPECT_EQ(zv::VideoCodec::Hevc, info.codec);

    // A vp09 entry without vpcC is still accepted, reporting profile -1 and bit depth 0.
    zv::MemoryByteSource noConfig(Mp4File({vp9}));
    info = zv::VideoInfo{};
    ASSERT_EQ(zv::kf::kOk, zv::ProbeMp4(noConfig, info));
    EXPECT_EQ(zv::VideoCodec::Vp9, info.codec);
    EXPECT_EQ(-1, info.profile);
    EXPECT_EQ(0, info.bitDepth);

    TrackSpec avcWithoutConfig;
    avcWithoutConfig.withConfig = false;
    // On its own each of these leaves no usable track: an audio handler, an mp4v entry, a sample
    // count of 0, or avc1 without its avcC.
    for (const TrackSpec& only : {audio, mpeg4Part2, emptyTables, avcWithoutConfig}) {
        zv::MemoryByteSource source(Mp4File({only}));
        EXPECT_EQ(kNotSupported, zv::ProbeMp4(source, info));
    }
}

TEST(Mp4ReaderTest, FragmentedFileIsNotSupported) {
    TrackSpec t;
    t.sampleCount = 0;
    t.stts.clear();
    t.stss.clear();
    t.stsc.clear();
    t.chunkOffsets.clear();
    // The only track has empty tables, and moov also holds mvex, with a moof after it; the general
    // ExtractKeyFrame entry point returns kNotSupported.
    const Bytes file = Cat({kFtyp, Box("moov", Cat({Trak(t, 0), Box("mvex", Box("trex", Zeros(24)))})),
                            Box("moof", Box("mfhd", Zeros(8))), Box("mdat", Sample(0))});
    zv::MemoryByteSource source(file);
    zv::KeyFrameInfo out;
    EXPECT_EQ(kNotSupported, zv::ExtractKeyFrame(source, 0.5, out));
}

TEST(Mp4ReaderTest, SizeAndRotationComeFromTheTrackHeader) {
    // Matrix (0, 1, -1, 0) is a 90-degree turn, (-1, 0, 0, -1) 180, (0, -1, 1, 0) 270, and the
    // mirrored (-1, 0, 0, 1) is reported as 0.
    const struct {
        std::array<int32_t, 4> matrix;
        uint32_t rotation;
    } cases[] = {
        {{0, 0x10000, -0x10000, 0}, 90},
        {{-0x10000, 0, 0, -0x10000}, 180},
        {{0, -0x10000, 0x10000, 0}, 270},
        {{-0x10000, 0, 0, 0x10000}, 0},  // mirrored
    };
    for (const auto& c : cases) {
        TrackSpec t;
        t.matrix = c.matrix;
        t.tkhdWidth = 0x07808000;  // 1920.5
        // 1080.0; the half in the width is dropped, giving 1920.
        t.tkhdHeight = 0x04380000;
        zv::MemoryByteSource source(Mp4File({t}));
        zv::VideoInfo info;
        ASSERT_EQ(zv::kf::kOk, zv::ProbeMp4(source, info));
        EXPECT_EQ(c.rotation, info.rotation);
        // Width and height stay as in tkhd at every rotation; they are not swapped.
        EXPECT_EQ(1920u, info.width);
        EXPECT_EQ(1080u, info.height);
    }
    // A zero tkhd size falls back to the sample entry's 320 x 240.
    TrackSpec noSize;
    noSize.tkhdWidth = 0;
    noSize.tkhdHeight = 0;
    noSize.width = 320;
    noSize.height = 240;
    zv::MemoryByteSource source(Mp4File({noSize}));
    zv::VideoInfo info;
    ASSERT_EQ(zv::kf::kOk, zv::ProbeMp4(source, info));
    EXPECT_EQ(320u, info.width);
    EXPECT_EQ(240u, info.height);
}

TEST(Mp4ReaderTest, InconsistentTablesFailOnlyThePosition) {
    // Each edit breaks one table: stss numbers start at 1, five chunks of one sample hold 5 of the
    // 50 samples, chunk 100 has no offset among 5, and at 0.9 the target sample 45 sits in chunk
    // index 4, moved to 1 MiB, far past the small file.
    const struct {
        const char* name;
        void (*edit)(TrackSpec&);
    } cases[] = {
        {"sync entry 0", [](TrackSpec& t) { t.hasStss = true; t.stss = {0}; }},
        {"stsc first chunk 0", [](TrackSpec& t) { t.stsc = {{0, 10}}; }},
        {"stsc chunks out of order", [](TrackSpec& t) { t.stsc = {{2, 10}, {2, 10}}; }},
        {"samples per chunk 0", [](TrackSpec& t) { t.stsc = {{1, 0}}; }},
        {"more samples than the chunks hold", [](TrackSpec& t) { t.stsc = {{1, 1}}; }},
        {"a chunk index past the offsets", [](TrackSpec& t) { t.stsc = {{1, 1}, {100, 1}}; }},
        {"sample size 0", [](TrackSpec& t) { t.uniformSize = 0; t.sizes.assign(50, 0); }},
        {"a sample past the end of the file", [](TrackSpec& t) { t.chunkOffsets = {0, 90, 180, 270, 1u << 20}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackSpec t;
        // Without stss the target sample itself is taken, so only the edited table can make the
        // extraction fail.
        t.hasStss = false;
        c.edit(t);
        zv::KeyFrameInfo out;
        EXPECT_EQ(kFail, Extract(Mp4File({t}), 0.9, out));
    }
}

TEST(Mp4ReaderTest, UniformSampleSizeLocatesBillionsOfSamplesWithoutSummingThem) {
    // 4e9 samples of 1 byte in one chunk: the sample at the middle is found at once.
    TrackSpec t;
    t.hasStss = false;
    // 4e9 still fits uint32_t, so the count, the duration and the samples per chunk fit their
    // 32-bit fields.
    t.sampleCount = 4000000000u;
    t.stts = {{4000000000u, 1}};
    t.duration = 4000000000u;
    t.uniformSize = 1;
    t.stsc = {{1, 4000000000u}};
    t.chunkOffsets = {0};
    const uint64_t chunk = 4096;
    const Bytes moov = Box("moov", Trak(t, chunk));
    // 4096 bytes for ftyp and moov, then 4e9 one-byte samples; at 0.5 the target is sample 2e9 at
    // 4096 + 2e9.
    SparseSource source(chunk + 4000000000ull);
    source.Put(0, Cat({kFtyp, moov}));
    source.Put(chunk + 2000000000ull, {0x65});
    // A 1-byte sample is a length field cut short: the writer refuses it, after the read.
    zv::KeyFrameInfo out;
    EXPECT_EQ(kFail, zv::ExtractMp4KeyFrame(source, 0.5, out));
    // fileOffset is already set although the writer refused the sample.
    EXPECT_EQ(chunk + 2000000000ull, out.fileOffset);

    // A chunk offset near 2^64 whose sum with the sizes before the sample would wrap to a
    // valid offset: refused, and no sample is read.
    t.uniformSize = 1000;
    // 2^64 - 2e12 + 4096: the 2e9 samples of 1000 bytes before the target add 2e12, which would
    // wrap the sum to 4096, where a well-formed sample 9 lies.
    t.chunkOffsets = {0 - 2000000000000ull + 4096};
    t.co64 = true;
    SparseSource wrapping(1 << 20);
    wrapping.Put(0, Cat({kFtyp, Box("moov", Trak(t, 0))}));
    Bytes wrappedSample = Sample(9);
    wrappedSample.resize(1000);
    wrapping.Put(4096, wrappedSample);
    EXPECT_EQ(kFail, zv::ExtractMp4KeyFrame(wrapping, 0.5, out));
    EXPECT_EQ(3, wrapping.reads);  // two box headers and moov
}

TEST(Mp4ReaderTest, OversizedMoovAndSampleAreRefusedWithALogLine) {
    LogCapture log;
    // The 100 MiB source holds the whole claimed moov, so the refusal comes from the size limit,
    // not the file's end.
    SparseSource bigMoov(100 << 20);
    // Declared size 64 MiB + 9 = 67108873; the log gives the payload, 67108873 - 8 = 67108865, one
    // byte over 64 MiB.
    bigMoov.Put(0, Cat({Be32((64 << 20) + 9), Text("moov")}));
    zv::VideoInfo info;
    EXPECT_EQ(kFail, zv::ProbeMp4(bigMoov, info));
    EXPECT_NE(std::string::npos, log.Text().find(U8(u8"MP4: moov が大きすぎます (67108865 バイト)")));

    TrackSpec t;
    t.hasStss = false;
    t.uniformSize = 0;
    t.sizes.assign(50, kSampleSize);
    // 33554433 is 32 MiB + 1; position 0.0 selects sample 0, so this size is the one refused and
    // logged.
    t.sizes[0] = 33554433;
    zv::KeyFrameInfo out;
    EXPECT_EQ(kFail, Extract(Mp4File({t}), 0.0, out));
    EXPECT_NE(std::string::npos, log.Text().find(U8(u8"MP4: キーフレームが大きすぎます (33554433 バイト)")));
}

TEST(Mp4ReaderTest, TablesThatDoNotFitTheirBoxRejectTheTrack) {
    std::vector<uint32_t> column;
    const Bytes box = Cat({Be32(0), Be32(3), Be32(1), Be32(2), Be32(3)});
    // box is 8 bytes followed by the three values 1, 2, 3; with 8, 3 and 4 they are read, while 4
    // in place of 3, or 0xFFFFFFFF entries with 12, claim more than the 20 bytes hold and are
    // refused.
    EXPECT_TRUE(zv::ReadBe32Table(box, zv::Mp4Range{0, box.size()}, 8, 3, 4, 0, column));
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), column);
    EXPECT_FALSE(zv::ReadBe32Table(box, zv::Mp4Range{0, box.size()}, 8, 4, 4, 0, column));
    EXPECT_FALSE(zv::ReadBe32Table(box, zv::Mp4Range{0, box.size()}, 8, 0xFFFFFFFF, 12, 0, column));

    TrackSpec t;
    t.stss = {1, 11};
    Bytes file = Mp4File({t});
    // Claim a million stss entries in a box that holds two.
    const Bytes stssType = Text("stss");
    const auto at = std::search(file.begin(), file.end(), stssType.begin(), stssType.end());
    ASSERT_NE(file.end(), at);
    // The count follows the 4-byte type and the 4-byte version and flags.
    const size_t countPos = static_cast<size_t>(at - file.begin()) + 8;
    // The count 2 becomes 0x000F0002 = 983042 while the box holds two entries; the track is
    // rejected, and with no other track the probe finds no video.
    file[countPos + 1] = 0x0F;
    zv::MemoryByteSource source(file);
    zv::VideoInfo info;
    EXPECT_EQ(kNotSupported, zv::ProbeMp4(source, info));
}

} // namespace
