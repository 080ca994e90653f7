// The chain dispatch, run over fake handlers in a registry the test builds.
#include "engine/HandlerRegistry.h"
#include "engine/ThumbRequest.h"
#include "engine/ThumbResult.h"
#include "support/FakeHandler.h"
#include "support/ScopedConfig.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zvtest;
using zv::HandlerRegistry;

namespace {

// Code that Generate must return once a request's deadline has passed. Both deadline tests compare
// against it rather than against any handler's own result.
constexpr HRESULT kTimeout = static_cast<HRESULT>(0x800705B4);

// Puts the same extension into both name and ext, so the [extensions] key in each test's config
// picks the chain. The full name also appears in log lines such as the timeout and exception
// messages checked below.
zv::ThumbRequest RequestFor(const std::wstring& ext)
{
    zv::ThumbRequest request;
    request.name = L"C:\\pics\\sample" + ext;
    request.ext = ext;
    request.cx = 256;
    return request;
}

// Each test gets a fresh registry and one journal shared by all its fakes. The journal records the
// order handlers ran in, the bitmaps they handed out and the order they were destroyed in.
struct ChainTest : ::testing::Test {
    std::shared_ptr<HandlerJournal> journal = std::make_shared<HandlerJournal>();
    HandlerRegistry registry{HandlerRegistry::Filling::AddedOnly};

    // Registers a fake that returns hr and leaves a picture or not, according to outcome. Passing
    // available as false makes the chain skip that id without ever calling its Generate.
    void Add(const std::wstring& id, FakeOutcome outcome, HRESULT hr = S_OK, bool available = true)
    {
        registry.Add(MakeFake(id, outcome, hr, journal, available));
    }
};

} // namespace

TEST_F(ChainTest, UnknownIdIsLoggedAndSkippedAndTheNextHandlerSucceeds)
{
    // The chain is psd, nosuch, wic. psd runs and fails, nosuch has no handler and is only logged,
    // and wic supplies the picture.
    ScopedConfig config("[extensions]\r\n.psd = psd, nosuch, wic\r\n");
    Add(L"psd", FakeOutcome::NoPicture, E_FAIL);
    Add(L"wic", FakeOutcome::Picture);

    zv::ThumbResult result;
    std::wstring used;
    EXPECT_EQ(registry.Generate(RequestFor(L".psd"), result, &used), S_OK);

    EXPECT_EQ(used, L"wic");
    EXPECT_TRUE(BitmapAlive(result.bitmap));
    EXPECT_EQ(result.alpha, zv::kAlphaWithAlpha);
    // nosuch is absent from runs because there is no handler to call. The journal lists only
    // handlers whose Generate was actually entered.
    EXPECT_EQ(journal->runs, (std::vector<std::wstring>{L"psd", L"wic"}));
    EXPECT_TRUE(config.LogHas("ハンドラ 'nosuch' は未登録です（INI のスペルを確認してください）"));
    // The E_FAIL returned by psd is printed in hex as 0x80004005 in its per-handler NG line.
    EXPECT_TRUE(config.LogHas("NG  [psd] hr=0x80004005 "));
    EXPECT_TRUE(config.LogHas("OK  [wic] "));
    // Some log line must carry "ms" followed by the request's full name.
    EXPECT_TRUE(config.LogHas("ms  C:\\pics\\sample.psd"));
}

TEST_F(ChainTest, ErrorLevelLinesCarryTheErrorTag)
{
    // A chain made only of an unknown id. LogText is searched instead of LogHas so that the ERR
    // level tag in front of the message is part of the match.
    ScopedConfig config("[extensions]\r\n.psd = nosuch\r\n");
    zv::ThumbResult result;
    registry.Generate(RequestFor(L".psd"), result);
    EXPECT_NE(config.LogText().find(" ERR  ハンドラ 'nosuch' は未登録です"), std::string::npos);
}

// Neither handler is called, so the result is E_FAIL rather than a code from any handler, and each
// skip leaves its own log line.
TEST_F(ChainTest, AllHandlersUnavailableGivesFailAndOneDebugLineEach)
{
    ScopedConfig config("[extensions]\r\n.x = a, b\r\n");
    Add(L"a", FakeOutcome::Picture, S_OK, false);
    Add(L"b", FakeOutcome::Picture, S_OK, false);

    zv::ThumbResult result;
    EXPECT_EQ(registry.Generate(RequestFor(L".x"), result), E_FAIL);
    EXPECT_TRUE(journal->runs.empty());
    EXPECT_TRUE(config.LogHas("ハンドラ 'a' は現在利用できません"));
    EXPECT_TRUE(config.LogHas("ハンドラ 'b' は現在利用できません"));
}

TEST_F(ChainTest, SuccessWithoutBitmapCountsAsFailure)
{
    // .x tries empty and then real. .y has empty alone, which shows that S_OK without a bitmap
    // gives E_FAIL instead of success.
    ScopedConfig config("[extensions]\r\n.x = empty, real\r\n.y = empty\r\n");
    Add(L"empty", FakeOutcome::NoPicture, S_OK);
    Add(L"real", FakeOutcome::Picture);

    zv::ThumbResult result;
    std::wstring used;
    EXPECT_EQ(registry.Generate(RequestFor(L".x"), result, &used), S_OK);
    EXPECT_EQ(used, L"real");

    zv::ThumbResult alone;
    EXPECT_EQ(registry.Generate(RequestFor(L".y"), alone, &used), E_FAIL);
    EXPECT_EQ(alone.bitmap, nullptr);
    // used is cleared when nothing produced a picture, even though the same variable held "real"
    // from the previous call.
    EXPECT_TRUE(used.empty());
}

// broken leaves a bitmap behind yet returns E_ACCESSDENIED. The registry must throw that bitmap
// away and must not hand it to real or to the caller.
TEST_F(ChainTest, FailingHandlersBitmapIsDeletedBeforeTheNextRuns)
{
    ScopedConfig config("[extensions]\r\n.x = broken, real\r\n");
    Add(L"broken", FakeOutcome::Picture, E_ACCESSDENIED);
    Add(L"real", FakeOutcome::Picture);

    zv::ThumbResult result;
    EXPECT_EQ(registry.Generate(RequestFor(L".x"), result), S_OK);

    ASSERT_EQ(journal->bitmaps.size(), 2u);
    // real found result.bitmap empty when it started, so broken's leftover was removed before the
    // next handler was called.
    EXPECT_FALSE(journal->bitmapOnEntry);
    EXPECT_FALSE(BitmapAlive(journal->bitmaps[0]));
    // Of the two bitmaps, only the one made by the successful handler survives in the result.
    EXPECT_EQ(result.bitmap, journal->bitmaps[1]);
}

TEST_F(ChainTest, ThrowingHandlerIsCaughtAndTheNextOneRuns)
{
    ScopedConfig config("[extensions]\r\n.x = thrower, real\r\n");
    // This fake throws out of Generate. The registry catches the exception, logs it and moves on
    // to real.
    Add(L"thrower", FakeOutcome::Throws);
    Add(L"real", FakeOutcome::Picture);

    zv::ThumbResult result;
    std::wstring used;
    EXPECT_EQ(registry.Generate(RequestFor(L".x"), result, &used), S_OK);
    EXPECT_EQ(used, L"real");
    EXPECT_TRUE(config.LogHas("ハンドラ 'thrower' が例外を投げました: C:\\pics\\sample.x"));
    // A caught exception counts as E_UNEXPECTED, which is printed as 0x8000FFFF in the NG line.
    EXPECT_TRUE(config.LogHas("NG  [thrower] hr=0x8000FFFF "));
}

TEST_F(ChainTest, ThrowAfterLeavingABitmapDeletesItAndReportsUnexpected)
{
    ScopedConfig config("[extensions]\r\n.x = thrower\r\n");
    // The only handler stores a bitmap and then throws. The result must end with no bitmap, alpha
    // back at unknown, and the bitmap deleted.
    Add(L"thrower", FakeOutcome::ThrowsAfterPicture);

    zv::ThumbResult result;
    EXPECT_EQ(registry.Generate(RequestFor(L".x"), result), E_UNEXPECTED);
    EXPECT_EQ(result.bitmap, nullptr);
    EXPECT_EQ(result.alpha, zv::kAlphaUnknown);
    ASSERT_EQ(journal->bitmaps.size(), 1u);
    EXPECT_FALSE(BitmapAlive(journal->bitmaps[0]));
}

TEST_F(ChainTest, DeadlineInThePastStopsBeforeTheFirstHandler)
{
    ScopedConfig config("[extensions]\r\n.x = real\r\n");
    Add(L"real", FakeOutcome::Picture);

    zv::ThumbRequest request = RequestFor(L".x");
    // One tick in the past: the deadline check runs before the first id, so no handler is called.
    request.deadline = GetTickCount64() - 1;
    zv::ThumbResult result;
    EXPECT_EQ(registry.Generate(request, result), kTimeout);
    EXPECT_TRUE(journal->runs.empty());
    EXPECT_TRUE(config.LogHas("タイムアウト: C:\\pics\\sample.x"));

    // A deadline of 0 turns the check off, so the same request now reaches real and succeeds.
    request.deadline = 0;
    EXPECT_EQ(registry.Generate(request, result), S_OK);
}

namespace {

// Fails only once the request's deadline has passed, so the next id meets an expired deadline.
class OutlivesTheDeadline final : public zv::IThumbHandler {
public:
    const wchar_t* Name() const override { return L"slow"; }
    bool IsAvailable() override { return true; }
    HRESULT Generate(const zv::ThumbRequest& request, zv::ThumbResult&) override
    {
        while (GetTickCount64() < request.deadline) Sleep(5);
        // Returning E_FAIL after the deadline shows that the timeout replaces the last handler's
        // code as the result.
        return E_FAIL;
    }
};

} // namespace

// slow runs past the deadline. The registry must check the clock again before nosuch and before
// real, and stop at once.
TEST_F(ChainTest, DeadlineIsCheckedAgainBeforeEveryLaterId)
{
    ScopedConfig config("[extensions]\r\n.x = slow, nosuch, real\r\n");
    registry.Add(std::make_unique<OutlivesTheDeadline>());
    Add(L"real", FakeOutcome::Picture);

    zv::ThumbRequest request = RequestFor(L".x");
    // 50 ms leaves slow time to be called before the deadline expires inside it.
    request.deadline = GetTickCount64() + 50;
    zv::ThumbResult result;
    EXPECT_EQ(registry.Generate(request, result), kTimeout);
    // slow is not a fake, so the journal stays empty only if real was never reached.
    EXPECT_TRUE(journal->runs.empty());
    EXPECT_EQ(result.bitmap, nullptr);
    EXPECT_TRUE(config.LogHas("NG  [slow] hr=0x80004005 "));
    EXPECT_TRUE(config.LogHas("タイムアウト: C:\\pics\\sample.x"));
    // The expired deadline stops the chain before the unknown id is even looked up.
    EXPECT_FALSE(config.LogHas("ハンドラ 'nosuch'"));
}

// The out-parameter is cleared both when a handler failed and when the extension has no chain at
// all.
TEST_F(ChainTest, UsedIdIsClearedOnFailure)
{
    ScopedConfig config("[extensions]\r\n.x = broken\r\n");
    Add(L"broken", FakeOutcome::NoPicture, E_FAIL);

    std::wstring used = L"left over";
    zv::ThumbResult result;
    EXPECT_EQ(registry.Generate(RequestFor(L".x"), result, &used), E_FAIL);
    EXPECT_TRUE(used.empty());

    used = L"left over";
    // .none has no [extensions] entry, which gives E_NOTIMPL.
    EXPECT_EQ(registry.Generate(RequestFor(L".none"), result, &used), E_NOTIMPL);
    EXPECT_TRUE(used.empty());
}

// A request whose extension has no chain gets E_NOTIMPL without calling any handler, and an error
// line names the extension.
TEST_F(ChainTest, ExtensionWithoutChainIsNotImplemented)
{
    ScopedConfig config("[extensions]\r\n.x = real\r\n");
    Add(L"real", FakeOutcome::Picture);
    zv::ThumbResult result;
    EXPECT_EQ(registry.Generate(RequestFor(L".psd"), result), E_NOTIMPL);
    EXPECT_TRUE(journal->runs.empty());
    EXPECT_TRUE(config.LogHas("拡張子 .psd に割り当てられたハンドラがありません"));
}

TEST_F(ChainTest, ResultCodeIsThatOfTheLastHandlerThatRan)
{
    struct Case {
        const char* name;
        const char* chain;
        HRESULT expected;
    };
    // For example, in "denied, nosuch" denied returns E_ACCESSDENIED and nosuch has no handler, so
    // the result stays E_ACCESSDENIED. In "nosuch, off" nothing ran, so the result is E_FAIL.
    const Case cases[] = {
        {"last failure wins", "denied, missing", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"unknown ids do not change it", "denied, nosuch", E_ACCESSDENIED},
        {"unavailable ids do not change it", "denied, off", E_ACCESSDENIED},
        {"no handler ran", "nosuch, off", E_FAIL},
        {"positive code without bitmap", "sfalse", E_FAIL},
        {"positive code with bitmap is plain success", "sfalse-picture", S_OK},
        {"ids are matched in any case", "DENIED, Real", S_OK},
    };
    Add(L"denied", FakeOutcome::NoPicture, E_ACCESSDENIED);
    Add(L"missing", FakeOutcome::NoPicture, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    Add(L"off", FakeOutcome::Picture, S_OK, false);
    Add(L"sfalse", FakeOutcome::NoPicture, S_FALSE);
    Add(L"sfalse-picture", FakeOutcome::Picture, S_FALSE);
    // Registered as REAL, while a chain names it Real. Together with DENIED, this shows that ids
    // are matched without regard to case.
    Add(L"REAL", FakeOutcome::Picture);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new config, but the registry and its handlers carry over from case to
        // case.
        ScopedConfig config(std::string("[extensions]\r\n.x = ") + c.chain + "\r\n");
        zv::ThumbResult result;
        EXPECT_EQ(registry.Generate(RequestFor(L".x"), result), c.expected);
        // A bitmap is left in the result exactly when the call returns S_OK.
        EXPECT_EQ(result.bitmap != nullptr, c.expected == S_OK);
    }
}

TEST(HandlerRegistry, LaterHandlerWithTheSameIdWinsAndBothAreDestroyedLastFirst)
{
    auto journal = std::make_shared<HandlerJournal>();
    {
        ScopedConfig config("[extensions]\r\n.x = dup\r\n");
        // The registry lives in the inner scope, so the destructions checked on the last line
        // happen at its closing brace.
        HandlerRegistry registry(HandlerRegistry::Filling::AddedOnly);
        registry.Add(MakeFake(L"first", FakeOutcome::NoPicture, S_OK, journal));
        auto early = MakeFake(L"dup", FakeOutcome::NoPicture, E_FAIL, journal);
        // Differs from early's id only in case, so it replaces early in lookups.
        auto late = MakeFake(L"DUP", FakeOutcome::Picture, S_OK, journal);
        zv::IThumbHandler* lateRaw = late.get();
        registry.Add(std::move(early));
        registry.Add(std::move(late));
        // A null handler adds nothing: RegistrationOrder below has three entries for the three
        // non-null handlers.
        registry.Add(nullptr);

        EXPECT_EQ(registry.Find(L"dup"), lateRaw);
        // Names is sorted and holds each id once, in lower case, so "DUP" appears as "dup".
        // RegistrationOrder keeps every Add, duplicates included.
        EXPECT_EQ(registry.Names(), (std::vector<std::wstring>{L"dup", L"first"}));
        EXPECT_EQ(registry.RegistrationOrder(), (std::vector<std::wstring>{L"first", L"dup", L"dup"}));

        zv::ThumbResult result;
        EXPECT_EQ(registry.Generate(RequestFor(L".x"), result), S_OK);
        // No handler is destroyed while the registry lives, not even the replaced early one.
        EXPECT_TRUE(journal->destroyed.empty());
    }
    // Handlers are destroyed in reverse order of Add: late (DUP), then early (dup), then first.
    EXPECT_EQ(journal->destroyed, (std::vector<std::wstring>{L"DUP", L"dup", L"first"}));
}

TEST(HandlerRegistry, HandlersLineIsSortedAndMarksUnavailableOnes)
{
    // With level 2, debug lines are left out. The Handlers line still has to appear, so it is
    // logged above debug level.
    ScopedConfig config("", 2);
    auto journal = std::make_shared<HandlerJournal>();
    HandlerRegistry registry(HandlerRegistry::Filling::AddedOnly);
    registry.Add(MakeFake(L"wic", FakeOutcome::Picture, S_OK, journal));
    registry.Add(MakeFake(L"pdf", FakeOutcome::Picture, S_OK, journal, false));
    registry.Add(MakeFake(L"decoder", FakeOutcome::Picture, S_OK, journal, false));
    registry.Add(MakeFake(L"psd", FakeOutcome::Picture, S_OK, journal));

    // Has matches the id without regard to case and, as the next line checks, does not write the
    // Handlers line.
    EXPECT_TRUE(registry.Has(L"PSD"));
    EXPECT_FALSE(config.LogHas("Handlers:"));  // Has does not register

    EXPECT_EQ(registry.Names(), (std::vector<std::wstring>{L"decoder", L"pdf", L"psd", L"wic"}));
    // The first call to Names logs the sorted ids, marking each unavailable handler.
    EXPECT_TRUE(config.LogHas("Handlers: decoder(利用不可), pdf(利用不可), psd, wic"));

    // A second call to Names must not log again, so exactly one Handlers line exists.
    registry.Names();
    auto messages = config.LogMessages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.find("Handlers:") != std::string::npos; }),
              1);
}

TEST(HandlerRegistry, DebugLinesStayOutOfAnInformationLog)
{
    // At level 2 the per-handler NG line is left out while the OK line stays, which shows that NG
    // lines are debug lines.
    ScopedConfig config("[extensions]\r\n.x = broken, real\r\n", 2);
    auto journal = std::make_shared<HandlerJournal>();
    HandlerRegistry registry(HandlerRegistry::Filling::AddedOnly);
    registry.Add(MakeFake(L"broken", FakeOutcome::NoPicture, E_FAIL, journal));
    registry.Add(MakeFake(L"real", FakeOutcome::Picture, S_OK, journal));

    zv::ThumbResult result;
    EXPECT_EQ(registry.Generate(RequestFor(L".x"), result), S_OK);
    EXPECT_FALSE(config.LogHas("NG  [broken]"));
    EXPECT_TRUE(config.LogHas("OK  [real] "));
}

TEST(ThumbResult, OwnsItsBitmapUntilHandedOn)
{
    HBITMAP kept = nullptr;
    HBITMAP dropped = nullptr;
    {
        zv::ThumbResult a;
        // Destroying a at the end of the scope deletes the bitmap it holds.
        a.bitmap = dropped = MakeTestBitmap(2, 2);
        zv::ThumbResult b;
        b.bitmap = MakeTestBitmap(2, 2);
        b.alpha = zv::kAlphaOpaque;
        // Detach hands the bitmap out and clears the field, so b's destructor leaves it alive. The
        // caller then owns it and deletes it further down.
        kept = b.Detach();
        EXPECT_EQ(b.bitmap, nullptr);
    }
    EXPECT_FALSE(BitmapAlive(dropped));
    EXPECT_TRUE(BitmapAlive(kept));
    DeleteObject(kept);

    try {
        zv::ThumbResult unwinding;
        unwinding.bitmap = dropped = MakeTestBitmap(2, 2);
        // The destructor also runs during stack unwinding, so a thrown exception does not leak the
        // bitmap.
        throw 1;
    } catch (int) {
    }
    EXPECT_FALSE(BitmapAlive(dropped));

    zv::ThumbResult reset;
    reset.bitmap = dropped = MakeTestBitmap(2, 2);
    reset.alpha = zv::kAlphaWithAlpha;
    // Reset deletes the bitmap at once and returns alpha to kAlphaUnknown, with no need to destroy
    // the object.
    reset.Reset();
    EXPECT_FALSE(BitmapAlive(dropped));
    EXPECT_EQ(reset.bitmap, nullptr);
    EXPECT_EQ(reset.alpha, zv::kAlphaUnknown);
}
