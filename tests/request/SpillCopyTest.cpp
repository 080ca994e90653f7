// The temporary copy of a stream input: made once, named "zentrove_in_" + GUID digits + the
// extension, deleted with the source, and never left behind by a failure.
#include "engine/InputSource.h"
#include "engine/ThumbRequest.h"
#include "support/FakeStream.h"
#include "support/ScopedConfig.h"
#include "support/TempDir.h"
#include "support/TempEnvRedirect.h"

#include <gtest/gtest.h>

#include <process.h>

using namespace zvtest;
using zv::InputSource;

namespace {

// A position-dependent pattern, so a copy that is truncated or starts at the wrong place does not
// compare equal.
std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 13 + (i >> 10));
    return b;
}

std::wstring FileName(const std::wstring& path)
{
    // Accepts either separator.
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool IsSpillName(const std::wstring& name, const std::wstring& suffix)
{
    const std::wstring prefix = L"zentrove_in_";
    // The exact length is 12 prefix characters, 32 digits and the suffix, so ".psd" gives 48
    // characters.
    if (name.size() != prefix.size() + 32 + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(prefix.size() + 32, suffix.size(), suffix) != 0) return false;
    for (size_t i = prefix.size(); i < prefix.size() + 32; ++i) {
        wchar_t c = name[i];
        // Only upper-case hex digits are accepted.
        if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'))) return false;
    }
    return true;
}

// Every test sends the engine's temporary files into a folder of its own.
struct SpillTest : ::testing::Test {
    ScopedConfig config;
    TempDir temp;
    // Declared after temp so that temp already exists when its path is taken.
    TempEnvRedirect redirect{temp.Path()};

    std::vector<std::wstring> Spills() const { return temp.List(L"zentrove_in_*"); }
};

} // namespace

TEST_F(SpillTest, CopyExistsWhileTheSourceLivesAndIsGoneAfterIt)
{
    // 3 MiB + 17 = 3145745 bytes, the figure the log line below must show.
    const auto content = Pattern(3 * 1048576 + 17);
    FakeStream* stream = FakeStream::Create(content);
    std::wstring path;
    {
        auto source = InputSource::FromStream(stream);
        // A limit of 0 means no limit.
        ASSERT_EQ(source->GetFilePath(L".psd", 0, path), S_OK);

        EXPECT_TRUE(IsSpillName(FileName(path), L".psd")) << std::string(path.begin(), path.end());
        EXPECT_EQ(Spills(), std::vector<std::wstring>{FileName(path)});
        EXPECT_EQ(ReadAllBytes(path), content);
        EXPECT_TRUE(config.LogHas("ストリームを一時ファイルへ展開しました (3145745 バイト): "));

        // One copy serves the source for its whole life, whatever later calls ask.
        std::wstring again;
        // A limit of 1 would refuse 3 MiB if it were checked again, so S_OK with the same path
        // shows that the first copy is reused.
        EXPECT_EQ(source->GetFilePath(L".other", 1, again), S_OK);
        EXPECT_EQ(again, path);
        EXPECT_EQ(Spills().size(), 1u);
    }
    // The copy is deleted when the source is destroyed, while the stream itself still lives.
    EXPECT_FALSE(PathExists(path));
    EXPECT_TRUE(Spills().empty());
    stream->Release();
}

TEST_F(SpillTest, HintThatIsNoPlainExtensionBecomesBin)
{
    struct Case {
        const wchar_t* hint;
        const wchar_t* suffix;
    };
    // Hints containing ':' or path separators give .bin instead.
    const Case cases[] = {
        {L"", L".bin"},
        {L".jpg", L".jpg"},
        {L".x:evil", L".bin"},
        {L".a\\..\\b", L".bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hint, c.hint + wcslen(c.hint)));
        FakeStream* stream = FakeStream::Create(Pattern(10));
        auto source = InputSource::FromStream(stream);
        stream->Release();
        std::wstring path;
        ASSERT_EQ(source->GetFilePath(c.hint, 0, path), S_OK);
        EXPECT_TRUE(IsSpillName(FileName(path), c.suffix));
        // The copy lands in the redirected temporary folder.
        EXPECT_EQ(path.substr(0, temp.Path().size()), temp.Path());
    }
}

TEST_F(SpillTest, FailedCopiesLeaveNoFileBehind)
{
    struct Case {
        const char* name;
        size_t size;
        uint64_t limit;
        HRESULT expected;
        void (*arrange)(FakeStream&);
    };
    // Every row must fail, clear the path and leave no file. Rows with a read fault return that
    // fault instead of E_FAIL.
    const Case cases[] = {
        {"empty stream", 0, 0, E_FAIL, nullptr},
        {"known size over the limit", 2048, 1024, E_FAIL, nullptr},
        {"read failing part-way", 3 * 1048576, 0, STG_E_READFAULT,
         [](FakeStream& s) { s.FailReadsFrom(1048576 + 5, STG_E_READFAULT); }},
        {"read failing at once", 4096, 0, E_ACCESSDENIED,
         [](FakeStream& s) { s.FailReadsFrom(0, E_ACCESSDENIED); }},
        {"unknown size growing past the limit", 1000, 2 * 1048576, E_FAIL,
         [](FakeStream& s) {
             // With every Stat failing, the size is unknown, so the 2 MiB limit can only be
             // enforced while copying as the stream grows.
             s.FailStat(STG_E_ACCESSDENIED, true);
             s.GrowOnRead(1048576, 8 * 1048576);
         }},
        {"reported size under the limit, real one over it", 3 * 1048576, 1048576, E_FAIL,
         [](FakeStream& s) { s.SetStatSize(1000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStream* stream = FakeStream::Create(Pattern(c.size));
        if (c.arrange) c.arrange(*stream);
        auto source = InputSource::FromStream(stream);
        stream->Release();

        // A stale value must be cleared on failure.
        std::wstring path = L"stale";
        EXPECT_EQ(source->GetFilePath(L".psd", c.limit, path), c.expected);
        EXPECT_TRUE(path.empty());
        EXPECT_TRUE(Spills().empty());
    }
}

TEST_F(SpillTest, StreamTooLargeForTheLimitIsLoggedAsAnError)
{
    FakeStream* stream = FakeStream::Create(Pattern(5000));
    auto source = InputSource::FromStream(stream);
    stream->Release();
    std::wstring path;
    EXPECT_EQ(source->GetFilePath(L".psd", 4096, path), E_FAIL);
    // The error line gives both sizes and names the setting to raise.
    EXPECT_TRUE(config.LogHas("ストリームが大きすぎて一時ファイルに展開できません (5000 バイト > 上限 4096 バイト)。"
                              "必要なら Zentrove.ini の [general] MaxSpillMB を増やしてください"));
}

TEST_F(SpillTest, ReadFailureIsNotTakenForTheEndOfTheStream)
{
    FakeStream* stream = FakeStream::Create(Pattern(2 * 1048576));
    stream->FailReadsFrom(1048576, STG_E_READFAULT);
    auto source = InputSource::FromStream(stream);
    stream->Release();

    std::wstring path;
    EXPECT_EQ(source->GetFilePath(L".psd", 0, path), STG_E_READFAULT);
    // A later call tries again rather than serving a truncated copy.
    EXPECT_EQ(source->GetFilePath(L".psd", 0, path), STG_E_READFAULT);
    EXPECT_TRUE(Spills().empty());
}

TEST_F(SpillTest, CopyStartsFromTheBeginningWhereverTheStreamStood)
{
    const auto content = Pattern(5000);
    FakeStream* stream = FakeStream::Create(content);
    auto source = InputSource::FromStream(stream);
    stream->Release();
    std::vector<uint8_t> out;
    // Leaves the stream standing at 4100 before the copy is asked for.
    ASSERT_TRUE(source->ReadRange(4000, 100, out));

    std::wstring path;
    ASSERT_EQ(source->GetFilePath(L".psd", 0, path), S_OK);
    EXPECT_EQ(ReadAllBytes(path), content);
}

TEST_F(SpillTest, StreamNamingItsOwnFileIsNotCopied)
{
    const auto content = Pattern(777);
    const std::wstring file = config.Dir().Write(L"c.psd", content);
    FakeStream* stream = FakeStream::Create(content);
    stream->SetStatName(file);
    auto source = InputSource::FromStream(stream);
    stream->Release();

    std::wstring path;
    // A limit of 1 would refuse 777 bytes if a copy were made, so S_OK with the file's own path
    // shows that none was made.
    EXPECT_EQ(source->GetFilePath(L".psd", 1, path), S_OK);
    EXPECT_EQ(path, file);
    EXPECT_TRUE(Spills().empty());
}

// GetLocalPath takes its limit from [general] MaxSpillMB, and without the setting it uses 256 MiB.
TEST(ThumbRequestLocalPath, UsesTheConfiguredSpillLimit)
{
    struct Case {
        const char* name;
        const char* general;
        size_t size;
        HRESULT expected;
    };
    // 1048576 bytes pass a 1 MiB limit while 1048577 do not, so the limit itself is allowed.
    const Case cases[] = {
        {"default 256 MiB", "", 2 * 1048576 + 1, S_OK},
        {"1 MiB limit refuses 1 MiB + 1", "maxspillmb = 1", 1048576 + 1, E_FAIL},
        {"1 MiB limit takes 1 MiB", "maxspillmb = 1", 1048576, S_OK},
        {"0 means no limit", "maxspillmb = 0", 2 * 1048576 + 1, S_OK},
        {"negative means no limit", "maxspillmb = -3", 2 * 1048576 + 1, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedConfig config(std::string("[general]\r\n") + c.general + "\r\n");
        TempDir temp;
        TempEnvRedirect redirect(temp.Path());

        FakeStream* stream = FakeStream::Create(Pattern(c.size));
        auto source = InputSource::FromStream(stream);
        stream->Release();
        zv::ThumbRequest request;
        request.source = source.get();
        request.ext = L".psd";

        std::wstring path;
        EXPECT_EQ(request.GetLocalPath(path), c.expected);
        if (c.expected == S_OK) {
            EXPECT_TRUE(IsSpillName(FileName(path), L".psd"));
        }
    }

    // A request with no source fails with E_UNEXPECTED and clears the path.
    zv::ThumbRequest empty;
    std::wstring path = L"x";
    EXPECT_EQ(empty.GetLocalPath(path), E_UNEXPECTED);
    EXPECT_TRUE(path.empty());
}

namespace {

struct SpillJob {
    InputSource* source;
    std::wstring path;
    // Starts as E_PENDING, so a thread that never stored a result is seen as a failure.
    HRESULT hr = E_PENDING;
};

unsigned __stdcall AskForFilePath(void* arg)
{
    auto* job = static_cast<SpillJob*>(arg);
    job->hr = job->source->GetFilePath(L".psd", 0, job->path);
    return 0;
}

} // namespace

// Four threads ask at once. All must get S_OK and the same path, and exactly one copy with the
// full content must exist.
TEST_F(SpillTest, ThreadsAskingAtOnceShareOneCopy)
{
    const auto content = Pattern(4 * 1048576);
    FakeStream* stream = FakeStream::Create(content);
    auto source = InputSource::FromStream(stream);
    stream->Release();

    SpillJob jobs[4] = {{source.get()}, {source.get()}, {source.get()}, {source.get()}};
    HANDLE threads[4];
    for (int i = 0; i < 4; ++i)
        threads[i] = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, AskForFilePath, &jobs[i], 0, nullptr));
    WaitForMultipleObjects(4, threads, TRUE, INFINITE);
    for (int i = 0; i < 4; ++i) {
        CloseHandle(threads[i]);
        EXPECT_EQ(jobs[i].hr, S_OK);
        EXPECT_EQ(jobs[i].path, jobs[0].path);
    }
    EXPECT_EQ(Spills().size(), 1u);
    EXPECT_EQ(ReadAllBytes(jobs[0].path), content);
}
