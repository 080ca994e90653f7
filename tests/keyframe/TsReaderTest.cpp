/*
 * Tests the MPEG-TS key-frame reader on streams assembled in memory. Packet wraps each payload in
 * a 188-byte packet, Section, Pat and Pmt build the program tables, and Pes spreads one access
 * unit over packets of the video PID. TsFile writes one PAT, one PMT and then one PES per access
 * unit, in that order. H.264 parameter sets and slices are built bit by bit with TestBitWriter,
 * and HEVC NAL units come from literal bytes. The tests check which unit is picked as random
 * access, where it ends, its file offset, the program and stream selected, and how much a scan
 * reads.
 */
#include <gtest/gtest.h>

#include <string>

#include "ReaderTestBytes.h"
#include "TestBitWriter.h"
#include "keyframe/MemoryByteSource.h"
#include "keyframe/TsReader.h"

namespace {

using namespace zvtest;

constexpr zv::kf::HResult kNotSupported = zv::kf::kNotSupported;
// PID of the video stream and of program 1's PMT; Pmt always writes its packet on kPmtPid.
constexpr uint16_t kVideoPid = 0x100;
constexpr uint16_t kPmtPid = 0x1000;

// One 188-byte packet; payloads under 184 bytes are padded with adaptation-field stuffing.
Bytes Packet(uint16_t pid, bool unitStart, const Bytes& payload) {
    // Sync byte 0x47, then payload_unit_start_indicator (0x40) beside the top five PID bits; 0x10
    // means payload only, with continuity counter 0.
    Bytes p = {0x47, static_cast<uint8_t>((unitStart ? 0x40 : 0) | (pid >> 8)), static_cast<uint8_t>(pid), 0x10};
    if (payload.size() < 184) {
        p[3] = 0x30;
        // 0x30 adds an adaptation field whose length byte does not count itself, so 183 - size
        // fills the packet: a 180-byte payload gets length 3, a flags byte and two 0xFF, and 4 + 1
        // + 3 + 180 = 188.
        const size_t adaptation = 183 - payload.size();
        p.push_back(static_cast<uint8_t>(adaptation));
        // A 183-byte payload leaves an adaptation field of length 0, which has no flags byte.
        if (adaptation > 0) {
            p.push_back(0x00);
            p.insert(p.end(), adaptation - 1, 0xFF);
        }
    }
    // Anything past 184 bytes is dropped, so larger data must be split first, as Pes does.
    p.insert(p.end(), payload.begin(), payload.begin() + static_cast<ptrdiff_t>(std::min<size_t>(payload.size(), 184)));
    return p;
}

Bytes Section(uint8_t tableId, const Bytes& body) {
    // A pointer_field of 0 comes before table_id. section_length counts the five bytes after it
    // (table_id_extension 1, version 0 with current_next_indicator set, section 0 of 0), then the
    // body and a 4-byte CRC field. 0xB0 sets section_syntax_indicator and the reserved bits above
    // the top four length bits.
    const size_t length = 5 + body.size() + 4;
    return Cat({{0x00, tableId, static_cast<uint8_t>(0xB0 | (length >> 8)), static_cast<uint8_t>(length)},
                {0x00, 0x01, 0xC1, 0x00, 0x00}, body, {0xDE, 0xAD, 0xBE, 0xEF}});
}

Bytes Pat(std::vector<std::pair<uint16_t, uint16_t>> programs) {
    Bytes body;
    // Each entry is program_number, then the PID under three reserved bits; program 0 names the
    // network PID, not a PMT.
    for (const auto& [number, pid] : programs) body = Cat({body, Be16(number), Be16(0xE000 | pid)});
    return Packet(0, true, Section(0x00, body));
}

Bytes Pmt(std::vector<std::pair<uint8_t, uint16_t>> streams) {
    Bytes body = {0xE1, 0x00, 0xF0, 0x00};  // PCR PID, no program descriptors
    // stream_type, the elementary PID under reserved bits, then ES_info_length 0.
    for (const auto& [type, pid] : streams) body = Cat({body, {type}, Be16(0xE000 | pid), {0xF0, 0x00}});
    return Packet(kPmtPid, true, Section(0x02, body));
}

// Packets of one PES packet carrying es.
Bytes Pes(const Bytes& es) {
    // 14-byte PES header: start code with video stream_id 0xE0, PES_packet_length 0 (unbounded),
    // the marker byte, PTS_DTS_flags for a PTS only, header length 5, then the five PTS bytes.
    Bytes data = Cat({{0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01}, es});
    Bytes out;
    // Only the first packet sets unitStart and Packet pads the last one, so a 200-byte es (214
    // bytes with the header) takes a full 184-byte packet and a 30-byte one.
    for (size_t at = 0; at < data.size(); at += 184) {
        const Bytes part(data.begin() + static_cast<ptrdiff_t>(at),
                         data.begin() + static_cast<ptrdiff_t>(std::min(data.size(), at + 184)));
        out = Cat({out, Packet(kVideoPid, at == 0, part)});
    }
    return out;
}

Bytes TsFile(const std::vector<Bytes>& accessUnits, uint8_t streamType = 0x1B) {
    // Each PES starts on a new packet, so every access unit begins on a packet boundary after the
    // two table packets.
    Bytes file = Cat({Pat({{1, kPmtPid}}), Pmt({{streamType, kVideoPid}})});
    for (const Bytes& au : accessUnits) {
        const Bytes pes = Pes(au);
        file.insert(file.end(), pes.begin(), pes.end());
    }
    return file;
}

// ts must be a whole number of 188-byte packets; the 4-byte prefix puts each sync byte at offset 4
// of a 192-byte packet.
Bytes With192BytePackets(const Bytes& ts) {
    Bytes out;
    for (size_t at = 0; at < ts.size(); at += 188) {
        out.insert(out.end(), {0x12, 0x34, 0x56, 0x78});
        out.insert(out.end(), ts.begin() + static_cast<ptrdiff_t>(at), ts.begin() + static_cast<ptrdiff_t>(at + 188));
    }
    return out;
}

const Bytes kStart4 = {0, 0, 0, 1};
const Bytes kStart3 = {0, 0, 1};

// H.264 Baseline SPS: 4-bit frame_num; frameMbsOnly 0 makes slices carry field flags.
Bytes Sps(bool frameMbsOnly = true) {
    TestBitWriter w;
    // profile_idc 66, constraint flags 0, level 30, sps id 0, log2_max_frame_num_minus4 0 (so
    // frame_num is 4 bits), pic_order_cnt_type 2, one reference frame, no frame_num gaps, 4 by 3
    // macroblock units, then frame_mbs_only_flag.
    w.U(8, 66).U(8, 0).U(8, 30).Ue(0).Ue(0).Ue(2).Ue(1).U(1, 0).Ue(3).Ue(2).U(1, frameMbsOnly ? 1 : 0);
    // mb_adaptive_frame_field_flag is present only when frame_mbs_only_flag is 0.
    if (!frameMbsOnly) w.U(1, 0);
    // direct_8x8_inference 1, no cropping, no VUI.
    w.U(1, 1).U(1, 0).U(1, 0);
    return Cat({kStart4, {0x67}, w.Bytes()});
}
// NAL header 0x68 is type 8, a PPS; the 0x09 in kAud is type 9, an access unit delimiter.
const Bytes kPps = Cat({kStart4, {0x68, 0xCE, 0x38, 0x80}});
const Bytes kAud = Cat({kStart3, {0x09, 0xF0}});

// A slice: nal header, first_mb 0, slice_type, pps 0, frame_num, field flags when interlaced.
Bytes Slice(uint8_t nalHeader, uint32_t sliceType, uint32_t frameNum, int field = -1, size_t extra = 8) {
    TestBitWriter w;
    // frame_num is 4 bits to match the SPS; with field set, field_pic_flag 1 and bottom_field_flag
    // follow, and extra 0xAA bytes then fill the slice data.
    w.Ue(0).Ue(sliceType).Ue(0).U(4, frameNum);
    if (field >= 0) w.U(1, 1).U(1, static_cast<uint64_t>(field));
    return Cat({kStart3, {nalHeader}, w.Bytes(), Bytes(extra, 0xAA)});
}
// 0x65 is nal_ref_idc 3 with type 5 (IDR) and slice_type 7 (I); the 0x41 in PSlice is type 1
// (non-IDR) with slice_type 5 (P).
Bytes Idr(uint32_t frameNum = 0, int field = -1) { return Slice(0x65, 7, frameNum, field); }
Bytes PSlice(uint32_t frameNum, int field = -1) { return Slice(0x41, 5, frameNum, field); }

zv::kf::HResult Extract(const Bytes& file, double position, zv::KeyFrameInfo& out) {
    zv::MemoryByteSource source(file);
    return zv::ExtractTsKeyFrame(source, position, out);
}

TEST(TsReaderTest, ASequenceParameterSetSentOnceFallsBackToTheFirstKeyFrame) {
    const Bytes key = Cat({Sps(), kPps, Idr()});
    std::vector<Bytes> aus = {key};
    // frame_num wraps at 16 to fit its 4 bits; only the first unit has an SPS, so from position
    // 0.5 no later key frame exists and the first is expected.
    for (uint32_t i = 1; i < 40; ++i) aus.push_back(PSlice(i % 16));
    const Bytes file = TsFile(aus);
    for (const double position : {0.0, 0.5}) {
        zv::KeyFrameInfo out;
        ASSERT_EQ(zv::kf::kOk, Extract(file, position, out));
        EXPECT_EQ(key, out.stream);
        EXPECT_EQ(376u, out.fileOffset);  // after the PAT and PMT packets
        EXPECT_EQ(zv::VideoCodec::H264, out.codec);
        EXPECT_STREQ(L"ts", out.container);
        EXPECT_STREQ(L"h264", out.format);
        EXPECT_STREQ(L".h264", out.extension);
        EXPECT_EQ(66, out.profile);
        EXPECT_EQ(8, out.bitDepth);
        EXPECT_EQ(420, out.chroma);
        EXPECT_EQ(0u, out.width);
        EXPECT_EQ(0.0, out.durationSec);
    }
}

TEST(TsReaderTest, AnOpenGopISliceIsRandomAccessAndAPSliceAfterAnSpsIsNot) {
    const Bytes openGop = Cat({Sps(), kPps, Slice(0x41, 7, 3)});  // non-IDR I slice
    // The first unit has an SPS and PPS but only a P slice, so it is passed over even at position
    // 0.
    const Bytes file = TsFile({Cat({Sps(), kPps, PSlice(1)}), openGop, PSlice(4)});
    zv::KeyFrameInfo out;
    ASSERT_EQ(zv::kf::kOk, Extract(file, 0.0, out));
    EXPECT_EQ(openGop, out.stream);
}

TEST(TsReaderTest, FieldPairsStayOneAccessUnit) {
    const Bytes top = Idr(0, 0);
    const struct {
        const char* name;
        Bytes second;
        bool paired;
    } cases[] = {
        {"the matching bottom field joins the key field", Idr(0, 1), true},
        {"a field of another frame ends it before the delimiter", PSlice(1, 1), false},
        {"a second top field ends it before the delimiter", Idr(0, 0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sps(false) makes the slices carry field flags; top is the top field of frame 0.
        const Bytes head = Cat({Sps(false), kPps, top});
        const Bytes file = TsFile({head, Cat({kAud, c.second}), Cat({kAud, PSlice(2, 0)})});
        zv::KeyFrameInfo out;
        ASSERT_EQ(zv::kf::kOk, Extract(file, 0.0, out));
        EXPECT_EQ(c.paired ? Cat({head, kAud, c.second}) : head, out.stream);
    }
}

// The HEVC NAL type is bits 1 to 6 of the first header byte: 0x40, 0x42 and 0x44 give VPS, SPS and
// PPS (32 to 34), 0x2A gives CRA (21), 0x02 TRAIL_R (1), 0x4E prefix SEI (39) and 0x50 suffix SEI
// (40).
TEST(TsReaderTest, HevcCraIsRandomAccessAndSuffixSeiStaysInside) {
    const Bytes vps = Cat({kStart4, {0x40, 0x01, 0x0C}});
    const Bytes sps = Cat({kStart4, {0x42, 0x01, 0x01}});
    const Bytes pps = Cat({kStart4, {0x44, 0x01, 0xC1}});
    const Bytes cra = Cat({kStart3, {0x2A, 0x01, 0xAF, 0x11, 0x22}});
    const Bytes trail = Cat({kStart3, {0x02, 0x01, 0xD0, 0x33}});
    const Bytes suffixSei = Cat({kStart3, {0x50, 0x01, 0x05}});
    const Bytes prefixSei = Cat({kStart3, {0x4E, 0x01, 0x05}});
    // A suffix SEI belongs to the unit before it, so it stays in key; the prefix SEI of the next
    // unit opens a new one.
    const Bytes key = Cat({vps, sps, pps, cra, suffixSei});
    // The first unit has parameter sets but only a trailing picture; stream type 0x24 marks HEVC.
    const Bytes file = TsFile({Cat({vps, sps, pps, trail}), key, Cat({prefixSei, trail})}, 0x24);
    zv::KeyFrameInfo out;
    ASSERT_EQ(zv::kf::kOk, Extract(file, 0.0, out));
    EXPECT_EQ(key, out.stream);
    EXPECT_EQ(zv::VideoCodec::Hevc, out.codec);
    EXPECT_STREQ(L"hevc", out.format);
    // With parameter sets this short, the expected profile is -1 and the bit depth 0.
    EXPECT_EQ(-1, out.profile);
    EXPECT_EQ(0, out.bitDepth);
}

TEST(TsReaderTest, Reads192BytePacketsAndPointsAtThePrefix) {
    const Bytes key = Cat({Sps(), kPps, Idr()});
    const Bytes file = With192BytePackets(TsFile({PSlice(1), key, PSlice(2)}));
    zv::MemoryByteSource source(file);
    zv::TsInfo info;
    ASSERT_EQ(zv::kf::kOk, zv::ParseTsProgram(source, info));
    EXPECT_EQ(192u, info.packetSize);
    EXPECT_EQ(4u, info.syncOffset);
    zv::KeyFrameInfo out;
    ASSERT_EQ(zv::kf::kOk, zv::ExtractTsKeyFrame(source, 0.0, out));
    EXPECT_EQ(key, out.stream);
    // The offset is that of the packet's 4-byte prefix, 4 bytes before its sync byte.
    EXPECT_EQ(3u * 192, out.fileOffset);  // PAT, PMT, the P slice's packet
}

TEST(TsReaderTest, AFileThatEndsInsideTheKeyAccessUnitGivesItUpToTheEnd) {
    // 500 filler bytes make the key unit 525 bytes, 539 with the PES header, so it spans three
    // packets, and no unit follows to end it.
    const Bytes key = Cat({Sps(), kPps, Slice(0x65, 7, 0, -1, 500)});
    zv::KeyFrameInfo out;
    ASSERT_EQ(zv::kf::kOk, Extract(TsFile({PSlice(1), key}), 0.0, out));
    EXPECT_EQ(key, out.stream);
}

TEST(TsReaderTest, AnAccessUnitAcrossTheChunkBoundaryIsCutWhole) {
    // About 2 MiB of P slices without parameter sets, then a key frame that straddles the end
    // of the first 2 MiB chunk.
    std::vector<Bytes> aus;
    // Counts the packets before the key frame: PAT and PMT, then one per P slice, whose 28-byte
    // PES fits in one packet.
    size_t packets = 2;
    // 2097140 is 11155 packets of 188. The loop stops at 11143 packets, so the key frame starts at
    // 2,094,884, 2256 bytes (12 packets) before that chunk ends, and its 6000 filler bytes carry
    // it past the end.
    while ((packets + 2) * 188 < 2097140 - 2000) {
        aus.push_back(PSlice(1, -1));
        packets += 1;
    }
    const Bytes key = Cat({Sps(), kPps, Slice(0x65, 7, 0, -1, 6000)});
    aus.push_back(key);
    aus.push_back(PSlice(1));
    const Bytes file = TsFile(aus);
    zv::KeyFrameInfo out;
    ASSERT_EQ(zv::kf::kOk, Extract(file, 0.0, out));
    EXPECT_EQ(key, out.stream);
    EXPECT_EQ(packets * 188, out.fileOffset);
}

TEST(TsReaderTest, AScanStopsAfter24MiBOfPackets) {
    // 64 MiB of which only the program tables, a null packet and, 30 MiB in, a key frame
    // are packets.
    const Bytes key = Cat({Sps(), kPps, Idr()});
    // 30 MiB rounded down to a multiple of 188, so these packets line up with the ones at offset
    // 0.
    const uint64_t keyAt = (30ull << 20) / 188 * 188;
    SparseSource source(64ull << 20);
    // PID 0x1FFF is the null packet.
    source.Put(0, Cat({Pat({{1, kPmtPid}}), Pmt({{0x1B, kVideoPid}}), Packet(0x1FFF, false, {})}));
    source.Put(keyAt, Cat({Pes(key), Pes(PSlice(1)), Pes(PSlice(2))}));

    zv::KeyFrameInfo out;
    ASSERT_EQ(zv::kf::kOk, zv::ExtractTsKeyFrame(source, 0.45, out));  // the scan starts 1.2 MiB before it
    EXPECT_EQ(key, out.stream);
    EXPECT_EQ(keyAt, out.fileOffset);

    // From the start, both scans end 13 chunks in, well before the key frame.
    source.bytesRead = 0;
    EXPECT_EQ(zv::kf::kFail, zv::ExtractTsKeyFrame(source, 0.0, out));
    // 12 chunks of 2097140 bytes make 25,165,680, which is 144 short of 24 MiB, so each scan reads
    // a 13th chunk; the expected total is 4 MiB plus two such scans.
    EXPECT_EQ(4194304u + 2 * 13 * 2097140u, source.bytesRead);
}

TEST(TsReaderTest, NoRandomAccessUnitFailsWithALogLine) {
    LogCapture log;
    std::vector<Bytes> aus;
    for (uint32_t i = 0; i < 10; ++i) aus.push_back(Cat({Sps(), kPps, PSlice(i)}));
    zv::KeyFrameInfo out;
    // Every unit has an SPS and PPS but only P slices, so none is random access; the captured log
    // must hold the reader's failure message.
    EXPECT_EQ(zv::kf::kFail, Extract(TsFile(aus), 0.5, out));
    EXPECT_NE(std::string::npos, log.Text().find(U8(u8"TS: キーフレームが見つかりません")));
}

TEST(TsReaderTest, ProgramTablesSelectTheFirstProgramsVideoStream) {
    const Bytes pes = Pes(Cat({Sps(), kPps, Idr()}));
    const Bytes padding = Pes(PSlice(1));
    const Bytes whole = Cat({Pat({{1, kPmtPid}}), Pmt({{0x1B, kVideoPid}}), pes, padding});
    // 0x0F (AAC) is skipped in favour of the 0x1B H.264 stream, and 0x02 (MPEG-2 video) is
    // expected to be unsupported. The 564-byte case is exactly three packets: PAT, PMT and the
    // first PES packet.
    const struct {
        const char* name;
        Bytes file;
        zv::kf::HResult expected;
        zv::VideoCodec codec;
    } cases[] = {
        {"program 0 (network PID) is passed over", Cat({Pat({{0, 0x10}, {1, kPmtPid}}), Pmt({{0x1B, kVideoPid}}), pes, padding}),
         zv::kf::kOk, zv::VideoCodec::H264},
        {"AAC first, H.264 second", Cat({Pat({{1, kPmtPid}}), Pmt({{0x0F, 0x101}, {0x1B, kVideoPid}}), pes, padding}),
         zv::kf::kOk, zv::VideoCodec::H264},
        {"HEVC", Cat({Pat({{1, kPmtPid}}), Pmt({{0x24, kVideoPid}}), pes, padding}), zv::kf::kOk, zv::VideoCodec::Hevc},
        {"MPEG-2 video only", Cat({Pat({{1, kPmtPid}}), Pmt({{0x02, kVideoPid}}), pes, padding}), kNotSupported,
         zv::VideoCodec::None},
        {"no PMT", Cat({Pat({{1, kPmtPid}}), pes, padding, padding}), kNotSupported, zv::VideoCodec::None},
        {"only program 0", Cat({Pat({{0, 0x10}}), Pmt({{0x1B, kVideoPid}}), pes, padding}), kNotSupported,
         zv::VideoCodec::None},
        {"564 bytes", Bytes(whole.begin(), whole.begin() + 564), kNotSupported, zv::VideoCodec::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zv::MemoryByteSource source(c.file);
        zv::TsInfo info;
        EXPECT_EQ(c.expected, zv::ParseTsProgram(source, info));
        EXPECT_EQ(c.codec, info.codec);
        if (c.expected == zv::kf::kOk) {
            EXPECT_EQ(kVideoPid, info.pid);
        }
    }
}

TEST(TsReaderTest, ProbeReadsTheFormatFromTheFirstSequenceParameterSet) {
    // The first SPS is in the second access unit, after a bare P slice.
    zv::MemoryByteSource source(TsFile({PSlice(1), Cat({Sps(), kPps, Idr()}), PSlice(2)}));
    zv::VideoInfo info;
    ASSERT_EQ(zv::kf::kOk, zv::ProbeTs(source, info));
    EXPECT_EQ(zv::VideoCodec::H264, info.codec);
    EXPECT_STREQ(L"ts", info.container);
    EXPECT_EQ(66, info.profile);
    EXPECT_EQ(8, info.bitDepth);
    EXPECT_EQ(420, info.chroma);
    EXPECT_EQ(0u, info.width);
    EXPECT_EQ(0u, info.rotation);
    EXPECT_EQ(0.0, info.durationSec);
}

} // namespace
