// The program's command line: options, the role each line chooses, exit codes and message boxes.
#include "settings/CommandLine.h"
#include "settings/MessageBoxSeam.h"

#include <objbase.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records what the roles were asked to do, and answers with chosen results.
struct Recorder {
    // Each answer field feeds one fake action: registered feeds queryInstallState, installResult
    // feeds install, boxAnswer feeds the message box hook, and finishResult feeds finishUninstall.
    bool registered = false;
    HRESULT installResult = S_OK;
    int boxAnswer = IDOK;
    int finishResult = 0;

    // Holds one entry per action called, in call order, with its arguments written in.
    std::vector<std::wstring> calls;
    std::vector<std::wstring> boxes;
    std::vector<UINT> boxTypes;
    std::wstring lastMessage;

    ProgramActions Actions()
    {
        ProgramActions a;
        a.queryInstallState = [this] {
            InstallState s;
            s.registered = registered;
            return s;
        };
        // The fake sends two messages and then reads context as a std::wstring. The install role
        // must therefore pass a std::wstring* that keeps only the latest message.
        a.install = [this](const std::wstring& target, LogCallback callback, void* context) {
            calls.push_back(L"install[" + target + L"]");
            callback(context, L"first");
            callback(context, L"last");
            lastMessage = *static_cast<std::wstring*>(context);
            return installResult;
        };
        a.uninstall = [this](bool everything, LogCallback, void*) {
            calls.push_back(everything ? L"uninstall[all]" : L"uninstall[keep]");
            return S_OK;
        };
        a.finishUninstall = [this](const std::wstring& folder, DWORD pid) {
            calls.push_back(L"finish[" + folder + L"," + std::to_wstring(pid) + L"]");
            return finishResult;
        };
        // Returns 7 so the exit code shows the window ran.
        a.runMainWindow = [this](HINSTANCE, bool prompt) {
            calls.push_back(prompt ? L"window[prompt]" : L"window");
            return 7;
        };
        return a;
    }

    int Run(const std::vector<std::wstring>& args)
    {
        // The hook captures this, so it is cleared before Run returns; meanwhile no real message
        // box is shown.
        SetMessageBoxHook([this](HWND owner, const std::wstring& text, UINT type) {
            // Every box is shown without an owner window.
            EXPECT_EQ(owner, nullptr);
            boxes.push_back(text);
            boxTypes.push_back(type);
            return boxAnswer;
        });
        const int rc = RunCommandLine(nullptr, args, Actions());
        SetMessageBoxHook(nullptr);
        return rc;
    }
};

const wchar_t kUsage[] =
    L"Zentrove 1.3.1\n\n引数なし              設定ウィンドウを開く\n/install [/silent]    インストール\n"
    L"/uninstall [/silent]  アンインストール\n\nVeldspar";
const wchar_t kQuestion[] =
    L"Zentrove をアンインストールします。\n\nエクスプローラーの登録を外し、インストール先のファイルを削除します。\n"
    L"よろしいですか？";
const wchar_t kDone[] =
    L"アンインストールしました。\n\nサムネイル表示を元に戻すには、エクスプローラーの再起動\n"
    L"（またはサインインし直し）が必要な場合があります。";

} // namespace

TEST(CommandLine, OptionSpellings)
{
    for (const wchar_t* silent : {L"/S", L"/s", L"/SILENT", L"-silent", L"/Silent"})
        EXPECT_TRUE(ParseCommandLine({silent}).silent) << silent;
    EXPECT_TRUE(ParseCommandLine({L"-INSTALL"}).install);
    EXPECT_TRUE(ParseCommandLine({L"-uninstall"}).uninstall);
    EXPECT_FALSE(ParseCommandLine({L"silent", L"/install:x", L"--install"}).silent);

    // The word after /finishuninstall is taken as its folder even when it looks like an option, so
    // "/?" is used up as a folder and help stays off. The second /finishuninstall then sets the
    // folder to C:\b.
    CommandLineOptions o = ParseCommandLine({L"/finishuninstall", L"/?", L"/finishuninstall", L"C:\\b"});
    EXPECT_TRUE(o.finish);
    EXPECT_FALSE(o.help);
    EXPECT_EQ(o.folder, L"C:\\b");
    o = ParseCommandLine({L"/finishuninstall", L"C:\\a", L"/parentpid", L"1234"});
    EXPECT_EQ(o.folder, L"C:\\a");
    EXPECT_EQ(o.parentPid, 1234u);
    // A pid with a non-digit, or a number too large, gives 0.
    EXPECT_EQ(ParseCommandLine({L"/parentpid", L"12x"}).parentPid, 0u);
    EXPECT_EQ(ParseCommandLine({L"/parentpid", L"99999999999"}).parentPid, 0u);
}

TEST(CommandLine, EachLineRunsOneRole)
{
    struct Case {
        std::vector<std::wstring> args;
        bool registered;
        int exitCode;
        std::vector<std::wstring> calls;
    };
    // Traced: with no role the window opens, prompting only when not registered. Unknown options
    // and a lone /silent are ignored, and /install without /silent also opens the window. A silent
    // install wins over uninstall. /finishuninstall wins over both and needs a folder, else it
    // exits with 1 and calls nothing.
    const Case cases[] = {
        {{}, false, 7, {L"window[prompt]"}},
        {{}, true, 7, {L"window"}},
        {{L"/unknown"}, true, 7, {L"window"}},
        {{L"/silent"}, false, 7, {L"window[prompt]"}},
        {{L"/install"}, true, 7, {L"window[prompt]"}},
        {{L"/install", L"/silent"}, true, 0, {L"install[]"}},
        {{L"/S", L"/install"}, true, 0, {L"install[]"}},
        {{L"/uninstall", L"/install", L"/silent"}, true, 0, {L"install[]"}},
        {{L"/uninstall", L"/s"}, true, 0, {L"uninstall[all]"}},
        {{L"/finishuninstall"}, true, 1, {}},
        {{L"/install", L"/silent", L"/finishuninstall"}, true, 1, {}},
        {{L"/finishuninstall", L"C:\\Zentrove", L"/parentpid", L"42", L"/install", L"/silent"},
         true, 5, {L"finish[C:\\Zentrove,42]"}},
    };
    for (const Case& c : cases) {
        Recorder r;
        r.registered = c.registered;
        // Set to 5 so the finish exit code is not confused with the fixed 0, 1 or 7.
        r.finishResult = 5;
        EXPECT_EQ(r.Run(c.args), c.exitCode) << testing::PrintToString(c.args.size());
        EXPECT_EQ(r.calls, c.calls);
        EXPECT_TRUE(r.boxes.empty());
    }
}

TEST(CommandLine, SilentInstallFailureExitsWithOneAndKeepsOnlyTheLatestMessage)
{
    Recorder r;
    r.installResult = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // A failed HRESULT gives exit 1, while S_FALSE below still counts as success.
    EXPECT_EQ(r.Run({L"/install", L"/silent"}), 1);
    EXPECT_EQ(r.lastMessage, L"last");
    r.installResult = S_FALSE;
    EXPECT_EQ(r.Run({L"/install", L"/silent"}), 0);
}

TEST(CommandLine, HelpShowsUsageAndDoesNothingElse)
{
    for (const wchar_t* help : {L"/?", L"/HELP", L"-h"}) {
        Recorder r;
        // Help wins over every other option, giving exactly one information box and exit 0.
        EXPECT_EQ(r.Run({L"/install", L"/silent", help, L"/uninstall"}), 0);
        EXPECT_TRUE(r.calls.empty());
        ASSERT_EQ(r.boxes.size(), 1u);
        EXPECT_EQ(r.boxes[0], kUsage);
        EXPECT_EQ(r.boxTypes[0], static_cast<UINT>(MB_ICONINFORMATION));
    }
}

TEST(CommandLine, ConfirmedUninstallAsksFirst)
{
    Recorder cancelled;
    cancelled.boxAnswer = IDCANCEL;
    // Without /silent, uninstall asks first even with /install on the line. Cancel gives exit 0
    // and no action.
    EXPECT_EQ(cancelled.Run({L"/uninstall", L"/install"}), 0);
    EXPECT_TRUE(cancelled.calls.empty());
    ASSERT_EQ(cancelled.boxes.size(), 1u);
    EXPECT_EQ(cancelled.boxes[0], kQuestion);
    EXPECT_EQ(cancelled.boxTypes[0], static_cast<UINT>(MB_OKCANCEL | MB_ICONQUESTION));

    Recorder confirmed;
    EXPECT_EQ(confirmed.Run({L"/uninstall"}), 0);
    EXPECT_EQ(confirmed.calls, std::vector<std::wstring>{L"uninstall[all]"});
    ASSERT_EQ(confirmed.boxes.size(), 2u);
    // After the uninstall, a second box reports it done as information.
    EXPECT_EQ(confirmed.boxes[1], kDone);
    EXPECT_EQ(confirmed.boxTypes[1], static_cast<UINT>(MB_ICONINFORMATION));
}

TEST(CommandLine, StoreMessageKeepsTheLatest)
{
    std::wstring kept = L"old";
    StoreMessage(&kept, L"new");
    EXPECT_EQ(kept, L"new");
    // A null context is ignored rather than written.
    StoreMessage(nullptr, L"ignored");
}

TEST(CommandLine, ComScopeLeavesOnlyAnApartmentItEntered)
{
    // The test runner's thread is already in a single-threaded apartment: S_FALSE, still paired.
    {
        ComScope same(COINIT_APARTMENTTHREADED);
        // S_FALSE means the thread was already in this apartment; entering still succeeded, so the
        // scope leaves once.
        EXPECT_EQ(same.Result(), S_FALSE);
        // A different model fails and must not be left.
        ComScope other(COINIT_MULTITHREADED);
        EXPECT_EQ(other.Result(), RPC_E_CHANGED_MODE);
    }
    ComScope after(COINIT_APARTMENTTHREADED);
    // S_FALSE again shows the runner's apartment survived both scopes: the failed one left
    // nothing, and the paired one left only its own entry.
    EXPECT_EQ(after.Result(), S_FALSE);
}
