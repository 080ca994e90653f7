/*
 * Checks the H.264 header readers: stripping of emulation-prevention bytes, reading profile, bit
 * depth and chroma from an SPS, reading the SPS fields that slice headers depend on, and parsing
 * the leading slice header fields. Inputs are built bit by bit with TestBitWriter, where U writes
 * fixed-width fields and Ue/Se write Exp-Golomb codes, and each buffer starts after the NAL header
 * byte. Slice parsing takes an AvcSps, so slice tests either fill one directly with ValidSps or,
 * for the real fixtures, parse the avcC's SPS first. Refusal tests check that a failed parse
 * writes nothing or clears valid.
 */
#include <gtest/gtest.h>

#include <string>

#include "KfTestData.h"
#include "TestBitWriter.h"
#include "keyframe/CodecHeaders.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zvtest::TestBitWriter;

// SPS fields after the NAL header up to frame_mbs_only_flag, for a profile without the
// high-profile fields.
TestBitWriter MainSpsUpTo(int log2MaxFrameNumMinus4, int pocType) {
    // Writes profile_idc 77, sixteen bits of constraint flags and level, and seq_parameter_set_id
    // 0, then the two given fields. pic_order_cnt_type 0 is followed by
    // log2_max_pic_order_cnt_lsb_minus4 (here 2); for type 1 the caller appends the cycle fields.
    TestBitWriter w;
    w.U(8, 77).U(16, 0x001E).Ue(0).Ue(log2MaxFrameNumMinus4).Ue(pocType);
    if (pocType == 0) w.Ue(2);
    return w;
}

// Finishes the set with max_num_ref_frames 1, gaps flag 0, width 3 and height 2 (macroblock units
// minus one), then frame_mbs_only_flag. For example, MainSps(2, 1) yields log2MaxFrameNum 2 + 4 =
// 6.
Bytes MainSps(int log2MaxFrameNumMinus4, int frameMbsOnly) {
    return MainSpsUpTo(log2MaxFrameNumMinus4, 0).Ue(1).U(1, 0).Ue(3).Ue(2).U(1, frameMbsOnly).Bytes();
}

// Fills only the fields slice parsing reads and marks the set valid, so slice tests need no SPS
// bitstream. log2MaxFrameNum is taken as given, which lets tests pass widths the SPS parser would
// refuse.
zv::AvcSps ValidSps(int log2MaxFrameNum, uint8_t frameMbsOnly, uint8_t separateColourPlane) {
    zv::AvcSps sps;
    sps.valid = true;
    sps.log2MaxFrameNum = log2MaxFrameNum;
    sps.frameMbsOnlyFlag = frameMbsOnly;
    sps.separateColourPlaneFlag = separateColourPlane;
    return sps;
}

// A 03 is dropped only when at least two zeros precede it, and the zero count restarts after a
// drop and after any non-zero byte. In 00 00 03 03 the second 03 follows no zeros and stays; in 00
// 00 03 00 00 03 00 both escapes go, leaving five zeros.
TEST(EmulationPreventionTest, DropsThe03AfterTwoOrMoreZeros) {
    const struct { const char* name; Bytes in; Bytes out; } cases[] = {
        {"00 00 03 01", {0, 0, 3, 1}, {0, 0, 1}},
        {"00 00 00 03 after three zeros", {0, 0, 0, 3}, {0, 0, 0}},
        {"00 03 after one zero", {0, 3}, {0, 3}},
        {"count restarts after a dropped byte", {0, 0, 3, 3}, {0, 0, 3}},
        {"two escapes in a row", {0, 0, 3, 0, 0, 3, 0}, {0, 0, 0, 0, 0}},
        {"a non-zero byte resets the count", {0, 1, 0, 3}, {0, 1, 0, 3}},
        {"lone 03", {3}, {3}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, zv::StripEmulationPrevention(c.in.data(), c.in.size())) << c.name;
    }
}

TEST(AvcSpsFormatTest, ReadsProfileDepthAndChroma) {
    // Baseline (66) stops after the set id and gets the defaults of 8 bits and 4:2:0. The other
    // profiles map chroma_format_idc 0 to 3 onto 400, 420, 422 and 444, and add 8 to
    // bit_depth_luma_minus8. When chroma_format_idc is 3, separate_colour_plane_flag is read
    // before the depth.
    const struct { const char* name; Bytes sps; int profile; int bitDepth; int chroma; } cases[] = {
        {"High 10 4:2:0", TestBitWriter().U(8, 110).U(16, 0x001E).Ue(0).Ue(1).Ue(2).Bytes(), 110, 10, 420},
        {"Baseline stops after the set id", TestBitWriter().U(8, 66).U(16, 0).Ue(5).Bytes(), 66, 8, 420},
        {"High 4:4:4 skips separate_colour_plane_flag", TestBitWriter().U(8, 244).U(16, 0).Ue(0).Ue(3).U(1, 1).Ue(4).Bytes(), 244, 12, 444},
        {"High 4:2:2", TestBitWriter().U(8, 122).U(16, 0).Ue(0).Ue(2).Ue(0).Bytes(), 122, 8, 422},
        {"monochrome", TestBitWriter().U(8, 100).U(16, 0).Ue(0).Ue(0).Ue(0).Bytes(), 100, 8, 400},
        {"chroma_format_idc beyond 3 counts as 4:4:4", TestBitWriter().U(8, 100).U(16, 0).Ue(0).Ue(7).Ue(0).Bytes(), 100, 8, 444},
        {"escaped bytes are removed first", {100, 0, 0, 3, 0xA8}, 100, 8, 420},
    };
    for (const auto& c : cases) {
        zv::VideoInfo info;
        // In the last case, stripping 00 00 03 leaves 0xA8, whose bits 1, 010, 1 give set id 0,
        // chroma_format_idc 1 and bit_depth_luma_minus8 0, hence 8-bit 4:2:0.
        zv::ParseAvcSpsFormat(c.sps.data(), c.sps.size(), info);
        EXPECT_EQ(c.profile, info.profile) << c.name;
        EXPECT_EQ(c.bitDepth, info.bitDepth) << c.name;
        EXPECT_EQ(c.chroma, info.chroma) << c.name;
    }
}

// A failed parse leaves info untouched, so profile stays -1 even where the profile byte itself was
// present. The third case has 32 zeros before a ue(v) marker, one more than the longest code
// accepted.
TEST(AvcSpsFormatTest, WritesNothingForShortOrMalformedSets) {
    const struct { const char* name; Bytes sps; } cases[] = {
        {"3 bytes", {100, 0, 0}},
        {"ends inside the set id", {110, 0, 0, 0x00}},
        {"32 leading zeros in a ue(v)", {110, 0, 0, 0x80, 0, 0, 0, 0, 1}},
        {"ends before the bit depth", TestBitWriter().U(8, 110).U(16, 0).Ue(0).U(3, 0).RawBytes()},
    };
    for (const auto& c : cases) {
        zv::VideoInfo info;
        zv::ParseAvcSpsFormat(c.sps.data(), c.sps.size(), info);
        EXPECT_EQ(-1, info.profile) << c.name;
        EXPECT_EQ(0, info.bitDepth) << c.name;
        EXPECT_EQ(0, info.chroma) << c.name;
    }
}

// U(31, 0) followed by 0x80000001 is a marker bit plus 31 value bits equal to 1, so the code is
// 2^31 - 1 + 1 = 2^31. That no longer fits a signed 32-bit int once 8 is added, so the set is
// refused. With 30 zeros the code is 2^30 - 1 = 0x3FFFFFFF, which fits, so that depth is accepted
// unchanged.
TEST(AvcSpsFormatTest, RefusesABitDepthBeyond32BitsSignedInsteadOfWrapping) {
    // 31 leading zeros is the longest valid code: bit_depth_luma_minus8 = 2^31.
    const Bytes sps = TestBitWriter().U(8, 110).U(16, 0).Ue(0).Ue(1).U(31, 0).U(32, 0x80000001u).Bytes();
    zv::VideoInfo info;
    zv::ParseAvcSpsFormat(sps.data(), sps.size(), info);
    EXPECT_EQ(-1, info.profile);
    EXPECT_EQ(0, info.bitDepth);

    const Bytes sane = TestBitWriter().U(8, 110).U(16, 0).Ue(0).Ue(1).U(30, 0).U(31, 0x40000000u).Bytes();
    zv::ParseAvcSpsFormat(sane.data(), sane.size(), info);
    EXPECT_EQ(110, info.profile);
    EXPECT_EQ(0x3FFFFFFF + 8, info.bitDepth);
}

// A log2_max_frame_num_minus4 of 2 gives 6 and a value of 12 gives 16. 12 is the largest accepted,
// since 13 is refused further down.
TEST(AvcSpsForSlicesTest, ReadsTheFieldsSliceHeadersDependOn) {
    zv::AvcSps sps;
    const Bytes progressive = MainSps(2, 1);
    ASSERT_TRUE(zv::ParseAvcSpsForSlices(progressive.data(), progressive.size(), sps));
    EXPECT_EQ(6, sps.log2MaxFrameNum);
    EXPECT_EQ(1, sps.frameMbsOnlyFlag);
    EXPECT_EQ(0, sps.separateColourPlaneFlag);

    const Bytes interlaced = MainSps(12, 0);
    ASSERT_TRUE(zv::ParseAvcSpsForSlices(interlaced.data(), interlaced.size(), sps));
    EXPECT_EQ(16, sps.log2MaxFrameNum);
    EXPECT_EQ(0, sps.frameMbsOnlyFlag);
}

TEST(AvcSpsForSlicesTest, ReadsTwelveScalingListsForChromaFormat3) {
    TestBitWriter w;
    // High 4:4:4 header: set id 0, chroma_format_idc 3, separate_colour_plane_flag 1, both depth
    // deltas 0, the bypass flag 0 and seq_scaling_matrix_present_flag 1. The last flag makes the
    // parser walk the scaling lists before it reaches log2_max_frame_num_minus4.
    w.U(8, 244).U(16, 0).Ue(0).Ue(3).U(1, 1).Ue(0).Ue(0).U(1, 0).U(1, 1);
    // List 0 (16 entries) ends early on a delta that makes nextScale 0; list 6 (64 entries)
    // has every delta; list 11 is the last of twelve and only exists for 4:4:4.
    for (int i = 0; i < 12; ++i) {
        const bool present = i == 0 || i == 6 || i == 11;
        w.U(1, present);
        if (!present) continue;
        if (i == 0) {
            // A delta of -8 takes nextScale from 8 to (8 - 8 + 256) % 256 = 0, so no further
            // deltas follow in list 0.
            w.Se(-8);
        } else {
            // Deltas alternating -2 and +3 raise nextScale by one per pair from 8, so it never
            // reaches 0 and all 64 are read.
            for (int j = 0; j < 64; ++j) w.Se(j % 2 ? 3 : -2);
        }
    }
    // Then come log2_max_frame_num_minus4 1, pic_order_cnt_type 2 (which has no further order
    // fields) and the MainSps tail. Reading back 5 checks that the list walk ended on the right
    // bit.
    const Bytes bytes = w.Ue(1).Ue(2).Ue(1).U(1, 0).Ue(3).Ue(2).U(1, 1).Bytes();
    zv::AvcSps sps;
    ASSERT_TRUE(zv::ParseAvcSpsForSlices(bytes.data(), bytes.size(), sps));
    EXPECT_EQ(1, sps.separateColourPlaneFlag);
    EXPECT_EQ(5, sps.log2MaxFrameNum);
    EXPECT_EQ(1, sps.frameMbsOnlyFlag);
}

TEST(AvcSpsForSlicesTest, PicOrderCountType1ReadsItsCycle) {
    TestBitWriter w = MainSpsUpTo(0, 1);
    // Cycle fields for pic_order_cnt_type 1 are delta_pic_order_always_zero_flag 0,
    // offset_for_non_ref_pic -1 and offset_for_top_to_bottom_field 2, then a count of 3 and three
    // offsets. The trailing frame_mbs_only_flag of 0 comes back right only when the cycle is
    // skipped bit-exactly.
    w.U(1, 0).Se(-1).Se(2).Ue(3).Se(1).Se(-1).Se(5);
    const Bytes bytes = w.Ue(1).U(1, 0).Ue(3).Ue(2).U(1, 0).Bytes();
    zv::AvcSps sps;
    ASSERT_TRUE(zv::ParseAvcSpsForSlices(bytes.data(), bytes.size(), sps));
    EXPECT_EQ(0, sps.frameMbsOnlyFlag);
}

TEST(AvcSpsForSlicesTest, RefusesBrokenOrOutOfRangeSets) {
    // A cycle count of 256 followed by 256 zero offsets, one more than the largest count allowed.
    TestBitWriter longCycle = MainSpsUpTo(0, 1);
    longCycle.U(1, 0).Se(0).Se(0).Ue(256);
    for (int i = 0; i < 256; ++i) longCycle.Se(0);
    TestBitWriter truncated = MainSpsUpTo(0, 0);
    const struct { const char* name; Bytes sps; } cases[] = {
        {"log2_max_frame_num_minus4 of 13 (width 17)", MainSps(13, 1)},
        {"log2_max_frame_num_minus4 near 2^32", TestBitWriter().U(8, 77).U(16, 0).Ue(0).U(31, 0).U(32, 0xFFFFFFFFu).Ue(0).Ue(0).Ue(1).U(1, 0).Ue(1).Ue(1).U(1, 1).Bytes()},
        {"a reference-frame cycle above 255", longCycle.Ue(1).U(1, 0).Ue(3).Ue(2).U(1, 1).Bytes()},
        {"ends before frame_mbs_only_flag", truncated.Ue(1).U(1, 0).Ue(3).RawBytes()},
        {"3 bytes", {77, 0, 0}},
    };
    for (const auto& c : cases) {
        zv::AvcSps sps;
        // valid starts true, so the check shows that a refusal clears it rather than leaving a
        // stale set.
        sps.valid = true;
        EXPECT_FALSE(zv::ParseAvcSpsForSlices(c.sps.data(), c.sps.size(), sps)) << c.name;
        EXPECT_FALSE(sps.valid) << c.name;
    }
}

TEST(AvcSpsForSlicesTest, LooksAtNoMoreThan256Bytes) {
    // A reference-frame cycle of large offsets pushes frame_mbs_only_flag far past byte 256.
    const auto withCycle = [](int count) {
        // Each offset of 1 << 20 is a 43-bit se(v) code. 255 of them push the set well past 1000
        // bytes and put frame_mbs_only_flag beyond the first 256 bytes, while two offsets keep it
        // inside.
        TestBitWriter w = MainSpsUpTo(0, 1);
        w.U(1, 0).Se(0).Se(0).Ue(count);
        for (int i = 0; i < count; ++i) w.Se(1 << 20);
        return w.Ue(1).U(1, 0).Ue(3).Ue(2).U(1, 1).Bytes();
    };
    const Bytes shortSet = withCycle(2);
    const Bytes longSet = withCycle(255);
    ASSERT_GT(longSet.size(), 1000u);
    zv::AvcSps sps;
    EXPECT_TRUE(zv::ParseAvcSpsForSlices(shortSet.data(), shortSet.size(), sps));
    EXPECT_FALSE(zv::ParseAvcSpsForSlices(longSet.data(), longSet.size(), sps));
}

TEST(AvcSliceHeaderTest, ReadsTheLeadingFields) {
    zv::AvcSliceHeader out;
    // Fields in order are first_mb_in_slice, slice_type, pic_parameter_set_id, then frame_num in
    // log2MaxFrameNum bits (6 here, holding 37). The trailing Ue(30) is left unread.
    const Bytes progressive = TestBitWriter().Ue(0).Ue(7).Ue(0).U(6, 37).Ue(30).Bytes();
    ASSERT_TRUE(zv::ParseAvcSliceHeader(progressive.data(), progressive.size(), ValidSps(6, 1, 0), out));
    EXPECT_EQ(0u, out.firstMbInSlice);
    EXPECT_EQ(7u, out.sliceType);
    EXPECT_EQ(37u, out.frameNum);
    EXPECT_EQ(0, out.fieldPicFlag);
    EXPECT_EQ(0, out.bottomFieldFlag);

    // With frame_mbs_only_flag 0, the 16-bit frame_num is followed by field_pic_flag and, because
    // that flag is 1, by bottom_field_flag.
    const Bytes bottomField = TestBitWriter().Ue(99).Ue(2).Ue(1).U(16, 0xBEEF).U(1, 1).U(1, 1).Bytes();
    ASSERT_TRUE(zv::ParseAvcSliceHeader(bottomField.data(), bottomField.size(), ValidSps(16, 0, 0), out));
    EXPECT_EQ(99u, out.firstMbInSlice);
    EXPECT_EQ(0xBEEFu, out.frameNum);
    EXPECT_EQ(1, out.fieldPicFlag);
    EXPECT_EQ(1, out.bottomFieldFlag);

    // field_pic_flag 0 ends the header, so the final 1 bit is not taken as bottom_field_flag.
    const Bytes frameOfInterlaced = TestBitWriter().Ue(0).Ue(5).Ue(0).U(4, 3).U(1, 0).U(1, 1).Bytes();
    ASSERT_TRUE(zv::ParseAvcSliceHeader(frameOfInterlaced.data(), frameOfInterlaced.size(), ValidSps(4, 0, 0), out));
    EXPECT_EQ(0, out.fieldPicFlag);
    EXPECT_EQ(0, out.bottomFieldFlag) << "bottom_field_flag exists only for fields";
}

TEST(AvcSliceHeaderTest, SkipsColourPlaneIdBeforeFrameNum) {
    // With separate_colour_plane_flag set, the 2-bit colour_plane_id (3) is skipped, then 5 bits
    // give frame_num 9.
    const Bytes slice = TestBitWriter().Ue(0).Ue(2).Ue(0).U(2, 3).U(5, 9).Bytes();
    zv::AvcSliceHeader out;
    ASSERT_TRUE(zv::ParseAvcSliceHeader(slice.data(), slice.size(), ValidSps(5, 1, 1), out));
    EXPECT_EQ(9u, out.frameNum);
}

TEST(AvcSliceHeaderTest, RefusesBadSlicesAndInvalidSets) {
    const Bytes typeTen = TestBitWriter().Ue(0).Ue(10).Ue(0).U(4, 0).Bytes();
    const Bytes good = TestBitWriter().Ue(0).Ue(7).Ue(0).U(4, 0).Bytes();
    zv::AvcSps invalid = ValidSps(17, 1, 0);
    invalid.valid = false;
    // slice_type 10 is out of range. A set whose valid flag is false is refused whatever the
    // bytes, and a frame_num width of 40 is refused even when the set claims to be valid.
    const struct { const char* name; Bytes slice; zv::AvcSps sps; } cases[] = {
        {"slice_type 10", typeTen, ValidSps(4, 1, 0)},
        {"one byte", {0x80}, ValidSps(4, 1, 0)},
        {"cut before frame_num", TestBitWriter().Ue(0).Ue(7).Ue(0).RawBytes(), ValidSps(16, 1, 0)},
        {"an invalid set", good, invalid},
        {"a set marked valid with a frame_num width of 40", good, ValidSps(40, 1, 0)},
    };
    for (const auto& c : cases) {
        zv::AvcSliceHeader out;
        EXPECT_FALSE(zv::ParseAvcSliceHeader(c.slice.data(), c.slice.size(), c.sps, out)) << c.name;
    }
}

TEST(AvcSliceHeaderTest, ReadsTheFixturesIdrSliceUnderItsSps) {
    for (const char* name : {"h264_8bit", "h264_10bit"}) {
        const Bytes record = zvtest::ReadTestData(std::string("video/records/") + name + ".config");
        const Bytes sample = zvtest::ReadTestData(std::string("video/records/") + name + ".sample");
        ASSERT_GT(record.size(), 8u) << name;
        // avcC bytes 6 and 7 hold the first SPS's big-endian length and byte 8 is its NAL header,
        // so the SPS body starts at 9 and is one byte shorter than that length.
        const size_t spsLength = (size_t{record[6]} << 8) | record[7];
        ASSERT_LE(8 + spsLength, record.size()) << name;
        zv::AvcSps sps;
        ASSERT_TRUE(zv::ParseAvcSpsForSlices(record.data() + 9, spsLength - 1, sps)) << name;
        EXPECT_EQ(1, sps.frameMbsOnlyFlag) << name;

        // Find the IDR slice (NAL type 5) among the sample's 4-byte-length units.
        bool found = false;
        // A sample is a run of NAL units, each preceded by a 4-byte big-endian length. The ASSERT
        // on n keeps pos within the sample, so the unsigned subtraction in the loop condition
        // never wraps.
        for (size_t pos = 0; sample.size() - pos >= 4;) {
            const size_t n = (size_t{sample[pos]} << 24) | (size_t{sample[pos + 1]} << 16) |
                             (size_t{sample[pos + 2]} << 8) | sample[pos + 3];
            pos += 4;
            ASSERT_LE(n, sample.size() - pos) << name;
            // The NAL type is the low five bits of the header byte, and 5 marks an IDR slice.
            // slice_type modulo 5 equals 2 for both I-slice codes, 2 and 7.
            if (n > 1 && (sample[pos] & 0x1F) == 5) {
                zv::AvcSliceHeader slice;
                ASSERT_TRUE(zv::ParseAvcSliceHeader(sample.data() + pos + 1, n - 1, sps, slice)) << name;
                EXPECT_EQ(0u, slice.firstMbInSlice) << name;
                EXPECT_EQ(2u, slice.sliceType % 5) << name << ": an I slice";
                EXPECT_EQ(0u, slice.frameNum) << name;
                found = true;
                break;
            }
            pos += n;
        }
        EXPECT_TRUE(found) << name;
    }
}

} // namespace
