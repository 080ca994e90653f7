/*
 * Checks DetectContainer, which classifies a ByteSource from its first bytes. The EBML magic means
 * Matroska, one of a fixed set of lower-case box types at offset 4 means MP4, and sync bytes 0x47
 * at three packet starts mean a transport stream; packets may be 188 bytes apart, or 192 with the
 * sync 4 bytes in. Inputs under 16 bytes, failed reads and reads shorter than requested all yield
 * Unknown. Two local sources fake the bad reads, and the last test runs detection over every
 * fixture in the video manifest.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KfTestData.h"
#include "keyframe/ContainerDetection.h"
#include "keyframe/MemoryByteSource.h"

namespace {

// Zero buffer with ASCII tags copied at the given offsets, without their terminating NUL.
std::vector<uint8_t> WithBytesAt(size_t size, std::initializer_list<std::pair<size_t, const char*>> marks) {
    std::vector<uint8_t> bytes(size, 0);
    for (const auto& m : marks) std::memcpy(bytes.data() + m.first, m.second, std::strlen(m.second));
    return bytes;
}

// Zero buffer with the 0x47 sync byte at each given offset.
std::vector<uint8_t> SyncBytesAt(size_t size, std::initializer_list<size_t> offsets) {
    std::vector<uint8_t> bytes(size, 0);
    for (size_t o : offsets) bytes[o] = 0x47;
    return bytes;
}

// A source that claims a size but cannot be read.
class UnreadableSource : public zv::ByteSource {
public:
    // The size of 4096 passes the length check, so detection reaches ReadAt, which fails with no
    // bytes.
    uint64_t Size() const override { return 4096; }
    bool ReadAt(uint64_t, uint64_t, std::vector<uint8_t>& out) override {
        out.clear();
        return false;
    }
};

// A source whose read delivers fewer bytes than asked for while reporting success.
class ShortReadSource : public zv::MemoryByteSource {
public:
    using MemoryByteSource::MemoryByteSource;
    // Removes the last byte after a successful read but still returns true, so detection must
    // compare the byte count, not just the result flag.
    bool ReadAt(uint64_t offset, uint64_t length, std::vector<uint8_t>& out) override {
        const bool ok = MemoryByteSource::ReadAt(offset, length, out);
        if (!out.empty()) out.pop_back();
        return ok;
    }
};

TEST(ContainerDetectionTest, RecognisesEachContainerByItsLeadingBytes) {
    const std::vector<uint8_t> ebml = {0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x86, 0x81, 1, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> ebmlWithFtyp = ebml;
    std::memcpy(ebmlWithFtyp.data() + 4, "ftyp", 4);
    // EBML is checked before the box type, so its magic wins. The transport stream pairs show the
    // input must be longer than three whole packets: 564 = 3 x 188 is refused and 565 accepted.
    // For 192-byte packets, 580 = 3 x 192 + 4 is refused and 581 accepted.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        zv::ContainerKind expected;
    } cases[] = {
        {"EBML magic", ebml, zv::Matroska},
        {"EBML magic wins over ftyp at 4", ebmlWithFtyp, zv::Matroska},
        {"ftyp box", WithBytesAt(32, {{4, "ftyp"}}), zv::Mp4},
        {"moov box", WithBytesAt(32, {{4, "moov"}}), zv::Mp4},
        {"mdat box", WithBytesAt(32, {{4, "mdat"}}), zv::Mp4},
        {"wide box", WithBytesAt(32, {{4, "wide"}}), zv::Mp4},
        {"free box", WithBytesAt(32, {{4, "free"}}), zv::Mp4},
        {"skip box", WithBytesAt(32, {{4, "skip"}}), zv::Mp4},
        {"pnot box", WithBytesAt(32, {{4, "pnot"}}), zv::Mp4},
        {"uuid box", WithBytesAt(32, {{4, "uuid"}}), zv::Mp4},
        {"other box type", WithBytesAt(32, {{4, "trak"}}), zv::Unknown},
        {"box type in upper case", WithBytesAt(32, {{4, "FTYP"}}), zv::Unknown},
        {"188-byte packets in 565 bytes", SyncBytesAt(565, {0, 188, 376}), zv::TransportStream},
        {"188-byte packets in 564 bytes", SyncBytesAt(564, {0, 188, 376}), zv::Unknown},
        {"188-byte packets missing the third sync", SyncBytesAt(2000, {0, 188}), zv::Unknown},
        {"192-byte packets in 581 bytes", SyncBytesAt(581, {4, 196, 388}), zv::TransportStream},
        {"192-byte packets in 580 bytes", SyncBytesAt(580, {4, 196, 388}), zv::Unknown},
        {"192-byte packets missing the second sync", SyncBytesAt(2000, {4, 388}), zv::Unknown},
        {"16 zero bytes", std::vector<uint8_t>(16, 0), zv::Unknown},
    };
    for (const auto& c : cases) {
        zv::MemoryByteSource source(c.bytes);
        EXPECT_EQ(c.expected, zv::DetectContainer(source)) << c.name;
    }
}

// Fifteen bytes are refused before any read, even with the EBML magic present; the sixteenth byte
// leads to exactly one read and a Matroska result.
TEST(ContainerDetectionTest, InputsUnder16BytesAreUnknownWithoutAnyRead) {
    std::vector<uint8_t> bytes = {0x1A, 0x45, 0xDF, 0xA3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    zv::MemoryByteSource fifteen(bytes);
    EXPECT_EQ(zv::Unknown, zv::DetectContainer(fifteen));
    EXPECT_EQ(0, fifteen.Reads());

    bytes.push_back(0);
    zv::MemoryByteSource sixteen(bytes);
    EXPECT_EQ(zv::Matroska, zv::DetectContainer(sixteen));
    EXPECT_EQ(1, sixteen.Reads());
}

TEST(ContainerDetectionTest, FailedOrShortReadsAreUnknown) {
    UnreadableSource unreadable;
    EXPECT_EQ(zv::Unknown, zv::DetectContainer(unreadable));

    // The short read holds an ftyp box that a full read would classify as MP4.
    ShortReadSource shortRead(WithBytesAt(64, {{4, "ftyp"}}));
    EXPECT_EQ(zv::Unknown, zv::DetectContainer(shortRead));
}

TEST(ContainerDetectionTest, RecognisesEveryFixture) {
    const std::vector<zvtest::VideoFixture> fixtures = zvtest::LoadVideoManifest();
    ASSERT_GE(fixtures.size(), 20u);
    for (const zvtest::VideoFixture& f : fixtures) {
        zv::MemoryByteSource source(zvtest::ReadTestData("video/" + f.file));
        ASSERT_GT(source.Size(), 0u) << f.file;
        // Any manifest container other than mp4 or mkv is expected to be a transport stream.
        const zv::ContainerKind expected = f.container == "mp4"   ? zv::Mp4
                                           : f.container == "mkv" ? zv::Matroska
                                                                  : zv::TransportStream;
        EXPECT_EQ(expected, zv::DetectContainer(source)) << f.file;
    }
}

} // namespace
