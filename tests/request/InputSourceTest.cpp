// Reading a request's input: files, streams, and streams whose name is their own file.
#include "engine/InputSource.h"
#include "support/FakeStream.h"
#include "support/ScopedConfig.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <process.h>

using namespace zvtest;
using zv::InputSource;

namespace {

// Every byte depends on its position, so slices taken at different offsets differ. The salt makes
// two inputs of the same size hold different bytes, which tells a file read from a stream read.
std::vector<uint8_t> Pattern(size_t size, uint8_t salt)
{
    std::vector<uint8_t> b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i * 7 + salt) ^ (i >> 8));
    return b;
}

// Copies [offset, offset + length). The caller keeps that range inside b.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, size_t offset, size_t length)
{
    return std::vector<uint8_t>(b.begin() + offset, b.begin() + offset + length);
}

// The stream wrapper holds one reference of its own; the test keeps its reference until the end.
struct StreamHolder {
    FakeStream* stream;
    explicit StreamHolder(std::vector<uint8_t> bytes) : stream(FakeStream::Create(std::move(bytes))) {}
    // Drops only the test's reference. The InputSource releases its own reference when it is
    // destroyed.
    ~StreamHolder() { stream->Release(); }
    FakeStream* operator->() const { return stream; }
};

} // namespace

TEST(InputSource, FileSourceHasItsPathAndSizeAndReadsExactRanges)
{
    TempDir dir;
    const auto content = Pattern(1000, 1);
    std::wstring path = dir.Write(L"a.psd", content);
    auto source = InputSource::FromFile(path);

    EXPECT_EQ(source->Path(), path);
    EXPECT_EQ(source->Size(), 1000u);
    EXPECT_EQ(source->Stream(), nullptr);

    std::vector<uint8_t> out;
    // ReadAt is all or nothing: 990 + 10 ends exactly at 1000, while 991 + 10 reaches 1001 and
    // fails.
    EXPECT_TRUE(source->ReadAt(990, 10, out));
    EXPECT_EQ(out, Slice(content, 990, 10));
    EXPECT_FALSE(source->ReadAt(991, 10, out));
    EXPECT_FALSE(source->ReadAt(1000, 1, out));

    EXPECT_TRUE(source->ReadRange(100, 50, out));
    EXPECT_EQ(out, Slice(content, 100, 50));
    // ReadRange returns false on a short read but keeps the five bytes that exist from 995 to
    // 1000.
    EXPECT_FALSE(source->ReadRange(995, 10, out));
    EXPECT_EQ(out, Slice(content, 995, 5));

    // A head limit of 0 reads the whole input; a limit of 16 reads only the first 16 bytes.
    EXPECT_TRUE(source->ReadHead(out, 0));
    EXPECT_EQ(out, content);
    EXPECT_TRUE(source->ReadHead(out, 16));
    EXPECT_EQ(out, Slice(content, 0, 16));

    std::wstring local;
    // A file source answers with its own path and makes no copy, so the folder still holds only
    // a.psd.
    EXPECT_EQ(source->GetFilePath(L".psd", 1, local), S_OK);
    EXPECT_EQ(local, path);
    EXPECT_EQ(dir.List(), std::vector<std::wstring>{L"a.psd"});
}

TEST(InputSource, FileSourceOfAMissingFileHasSizeZero)
{
    TempDir dir;
    // A missing file is not an error when the source is made. It reports size 0, and every read
    // fails.
    auto source = InputSource::FromFile(dir.File(L"gone.psd"));
    EXPECT_EQ(source->Size(), 0u);
    std::vector<uint8_t> out;
    EXPECT_FALSE(source->ReadAt(0, 1, out));
    EXPECT_FALSE(source->ReadHead(out, 0));
}

TEST(InputSource, ReadAtChecksLengthAndRangeBeforeReading)
{
    StreamHolder stream(Pattern(4096, 2));
    auto source = InputSource::FromStream(stream.stream);
    // out starts non-empty to show that a zero-length read clears it.
    std::vector<uint8_t> out{1, 2, 3};

    EXPECT_TRUE(source->ReadAt(123, 0, out));
    EXPECT_TRUE(out.empty());

    // None of the failing calls below may reach the stream; an unchanged ReadCalls count proves
    // that no bytes were read.
    const unsigned readsBefore = stream->ReadCalls();
    EXPECT_FALSE(source->ReadAt(0, 67108865, out));
    EXPECT_FALSE(source->ReadAt(4095, 2, out));
    EXPECT_FALSE(source->ReadAt(4096, 1, out));
    // 16 + (UINT64_MAX - 8) wraps to 7, which would look like a range inside the stream.
    EXPECT_FALSE(source->ReadAt(16, UINT64_MAX - 8, out));
    // Offset plus length wraps around to 0; the range check must not be fooled.
    EXPECT_FALSE(source->ReadAt(UINT64_MAX, 1, out));
    EXPECT_EQ(stream->ReadCalls(), readsBefore);

    // 4000 + 96 = 4096 ends exactly at the stream's last byte, so this read succeeds.
    EXPECT_TRUE(source->ReadAt(4000, 96, out));
    EXPECT_EQ(out, Slice(stream->Data(), 4000, 96));
}

TEST(InputSource, StreamThatNamesItsOwnFileIsReadThroughTheFile)
{
    struct Case {
        const char* name;
        std::wstring statName;  // "<file>" stands for the real file's path
        int64_t sizeDelta;      // stream size minus file size
        bool readsFile;
    };
    // Only an absolute path naming an existing file of the same size as the stream makes the
    // source read the file; each other row shows one way to miss.
    const Case cases[] = {
        {"absolute path, same size", L"<file>", 0, true},
        {"absolute path with forward slashes", L"<file/>", 0, true},
        {"absolute path, other size", L"<file>", 1, false},
        {"relative name", L"a.psd", 0, false},
        {"path of a missing file", L"<missing>", 0, false},
        {"path of a folder", L"<dir>", 0, false},
        {"no name", L"", 0, false},
    };
    TempDir dir;
    const auto fileBytes = Pattern(512, 3);
    const std::wstring file = dir.Write(L"a.psd", fileBytes);
    // The same path with forward slashes must be accepted too.
    std::wstring slashed = file;
    for (wchar_t& c : slashed) if (c == L'\\') c = L'/';
    const std::wstring folder = dir.MakeDir(L"folder");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring name = c.statName == L"<file>"      ? file
                            : c.statName == L"<file/>"   ? slashed
                            : c.statName == L"<missing>" ? dir.File(L"missing.psd")
                            : c.statName == L"<dir>"     ? folder
                                                         : c.statName;
        // The stream uses salt 9 and the file salt 3, so the bytes read show which one served. A
        // sizeDelta of 1 gives a 513-byte stream.
        StreamHolder stream(Pattern(static_cast<size_t>(512 + c.sizeDelta), 9));
        stream->SetStatName(name);
        auto source = InputSource::FromStream(stream.stream);

        // Path is set only when the file is the one being read.
        EXPECT_EQ(source->Path(), c.readsFile ? name : std::wstring());
        EXPECT_EQ(source->Size(), static_cast<uint64_t>(512 + c.sizeDelta));
        std::vector<uint8_t> out;
        EXPECT_TRUE(source->ReadAt(0, 64, out));
        EXPECT_EQ(out, c.readsFile ? Slice(fileBytes, 0, 64) : Slice(stream->Data(), 0, 64));
        // The stream stays available to decoders either way.
        EXPECT_EQ(source->Stream(), static_cast<IStream*>(stream.stream));
    }
}

TEST(InputSource, NameDecisionIsLoggedAtDebugLevel)
{
    ScopedConfig config;
    const std::wstring file = config.Dir().Write(L"b.psd", Pattern(64, 4));

    StreamHolder taken(Pattern(64, 5));
    taken->SetStatName(file);
    // The source is discarded at once; only the log line about the name decision matters here.
    InputSource::FromStream(taken.stream);
    EXPECT_TRUE(config.LogHas("ストリームから元のファイルの場所が分かりました: "));

    StreamHolder refused(Pattern(64, 5));
    refused->SetStatName(L"b.psd");
    InputSource::FromStream(refused.stream);
    EXPECT_TRUE(config.LogHas("ストリームの名前 \"b.psd\" からは場所が分かりません（ストリームのまま読みます）"));
}

TEST(InputSource, StatWithoutNameIsTriedWhenTheNamedOneFails)
{
    StreamHolder stream(Pattern(300, 6));
    stream->SetStatName(L"C:\\whatever.psd");
    // The Stat that asks for the name fails. The source then calls Stat a second time without the
    // name and gets the size but no path.
    stream->FailStat(E_NOTIMPL, false);
    auto source = InputSource::FromStream(stream.stream);
    EXPECT_EQ(source->Size(), 300u);
    EXPECT_TRUE(source->Path().empty());
    EXPECT_EQ(stream->StatCalls(), 2u);
}

TEST(InputSource, StreamWithoutStatisticsHasSizeZeroAndHeadReadsUpTo32MiB)
{
    StreamHolder small(Pattern(300, 7));
    // Every Stat call fails here, so the size is unknown and reported as 0.
    small->FailStat(STG_E_ACCESSDENIED, true);
    auto source = InputSource::FromStream(small.stream);
    EXPECT_EQ(source->Size(), 0u);

    std::vector<uint8_t> out;
    // ReadAt needs a known size, so it fails. ReadHead reads until the stream ends.
    EXPECT_FALSE(source->ReadAt(0, 1, out));
    EXPECT_TRUE(source->ReadHead(out, 0));
    EXPECT_EQ(out, small->Data());
    EXPECT_TRUE(source->ReadHead(out, 10));
    EXPECT_EQ(out.size(), 10u);

    // 32 MiB plus 4096 bytes: with no known size, a head read stops at 33554432 bytes.
    StreamHolder big(std::vector<uint8_t>(33554432 + 4096, 0x5A));
    big->FailStat(STG_E_ACCESSDENIED, true);
    auto bigSource = InputSource::FromStream(big.stream);
    EXPECT_TRUE(bigSource->ReadHead(out, 0));
    EXPECT_EQ(out.size(), 33554432u);
}

TEST(InputSource, StreamReportingMoreThanItHoldsGivesShortReads)
{
    StreamHolder stream(Pattern(100, 8));
    // Stat claims 1000 bytes while the stream holds only 100.
    stream->SetStatSize(1000);
    auto source = InputSource::FromStream(stream.stream);
    EXPECT_EQ(source->Size(), 1000u);

    std::vector<uint8_t> out;
    // 90 + 20 fits in the reported 1000 but only 10 bytes exist. ReadAt fails outright; ReadRange
    // fails but keeps those 10 bytes.
    EXPECT_FALSE(source->ReadAt(90, 20, out));
    EXPECT_FALSE(source->ReadRange(90, 20, out));
    EXPECT_EQ(out, Slice(stream->Data(), 90, 10));
    // The head read takes what there is.
    EXPECT_TRUE(source->ReadHead(out, 0));
    EXPECT_EQ(out, stream->Data());
}

TEST(InputSource, ReadFailingPartWayKeepsWhatWasReadAndAnswersFalse)
{
    // A 10 MiB stream whose reads fail from 6 MiB onwards.
    StreamHolder stream(Pattern(10 << 20, 10));
    stream->FailReadsFrom(6 << 20, STG_E_READFAULT);
    auto source = InputSource::FromStream(stream.stream);

    std::vector<uint8_t> out;
    // An 8 MiB read stops at the fault and keeps exactly the 6 MiB read before it.
    EXPECT_FALSE(source->ReadRange(0, 8 << 20, out));
    EXPECT_EQ(out.size(), static_cast<size_t>(6 << 20));
    // A range lying wholly before the fault still succeeds after the earlier failure.
    EXPECT_TRUE(source->ReadRange(1 << 20, 1 << 20, out));
    // A range past the fault fails and leaves out empty.
    EXPECT_FALSE(source->ReadRange(7 << 20, 16, out));
    EXPECT_TRUE(out.empty());
}

TEST(InputSource, GrowingStreamIsReadOnlyUpToItsReportedSize)
{
    StreamHolder stream(Pattern(1000, 11));
    // The fake grows while it is read. The size taken when the source was made stays at 1000, and
    // reads never go past it.
    stream->GrowOnRead(500, 5000);
    auto source = InputSource::FromStream(stream.stream);
    EXPECT_EQ(source->Size(), 1000u);

    std::vector<uint8_t> out;
    EXPECT_TRUE(source->ReadHead(out, 0));
    EXPECT_EQ(out.size(), 1000u);
    EXPECT_FALSE(source->ReadAt(1000, 10, out));
}

TEST(InputSource, StreamIsRewoundAndTheSourceKeepsOneReferenceOfItsOwn)
{
    StreamHolder stream(Pattern(100, 12));
    {
        auto source = InputSource::FromStream(stream.stream);
        // The source has added its own reference, so the count is 2.
        EXPECT_EQ(stream->RefCount(), 2u);

        std::vector<uint8_t> out;
        ASSERT_TRUE(source->ReadRange(50, 10, out));
        IStream* s = source->Stream();
        // Stream() returns the pointer without adding a reference.
        EXPECT_EQ(stream->RefCount(), 2u);
        ULARGE_INTEGER pos{};
        LARGE_INTEGER zero{};
        s->Seek(zero, STREAM_SEEK_CUR, &pos);
        // After a ranged read at 50, the stream stands at 0 again, so a decoder given Stream()
        // starts from the beginning.
        EXPECT_EQ(pos.QuadPart, 0u);
    }
    // Destroying the source released its reference.
    EXPECT_EQ(stream->RefCount(), 1u);
}

TEST(InputSource, NullStreamGivesAnEmptySource)
{
    auto source = InputSource::FromStream(nullptr);
    std::vector<uint8_t> out;
    EXPECT_EQ(source->Size(), 0u);
    EXPECT_EQ(source->Stream(), nullptr);
    EXPECT_FALSE(source->ReadRange(0, 1, out));
    EXPECT_FALSE(source->ReadHead(out, 0));
    std::wstring path = L"x";
    // With no stream, GetFilePath fails with E_UNEXPECTED and clears the caller's path.
    EXPECT_EQ(source->GetFilePath(L".x", 0, path), E_UNEXPECTED);
    EXPECT_TRUE(path.empty());
}

namespace {

struct ReaderJob {
    InputSource* source;
    const std::vector<uint8_t>* content;
    unsigned seed;
    bool ok = true;
};

// A linear congruential sequence per seed. An offset below 60000 plus a length from 1 to 4000 ends
// by 63999, inside the 64000 bytes, so every read should succeed with the matching slice.
unsigned __stdcall ReadRandomRanges(void* arg)
{
    auto* job = static_cast<ReaderJob*>(arg);
    unsigned x = job->seed;
    std::vector<uint8_t> out;
    for (int i = 0; i < 300; ++i) {
        x = x * 1103515245 + 12345;
        size_t offset = (x >> 8) % 60000;
        size_t length = 1 + (x >> 4) % 4000;
        if (!job->source->ReadRange(offset, length, out) ||
            out != Slice(*job->content, offset, length))
            job->ok = false;
    }
    return 0;
}

} // namespace

// Four threads read from one source at once. Wrong bytes would show one thread's seek landing
// between another thread's seek and read.
TEST(InputSource, RangedReadsFromSeveralThreadsDoNotInterleave)
{
    StreamHolder stream(Pattern(64000, 13));
    const std::vector<uint8_t> content = stream->Data();
    auto source = InputSource::FromStream(stream.stream);

    ReaderJob jobs[4] = {{source.get(), &content, 1}, {source.get(), &content, 2},
                         {source.get(), &content, 3}, {source.get(), &content, 4}};
    HANDLE threads[4];
    for (int i = 0; i < 4; ++i)
        threads[i] = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ReadRandomRanges, &jobs[i], 0, nullptr));
    WaitForMultipleObjects(4, threads, TRUE, INFINITE);
    for (int i = 0; i < 4; ++i) {
        CloseHandle(threads[i]);
        EXPECT_TRUE(jobs[i].ok) << "thread " << i;
    }
}
