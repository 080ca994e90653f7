// The handler-chain popup: its list of handlers, double-click appending, OK and Cancel, and
// that its modal loop never ends the program's own loop.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "WindowHarness.h"
#include "engine/HandlerRegistry.h"
#include "engine/StringUtil.h"
#include "settings/ChainEditor.h"
#include "support/FakeHandler.h"

using namespace zvtest;

namespace {

// Adds, once per process, a handler that reports itself unavailable.
void AddUnavailableHandler()
{
    // The flag lasts the whole process, like the registry behind Instance(), so only the first
    // call adds the fake and later tests in the same run find it already there.
    static bool added = false;
    if (added) return;
    added = true;
    auto journal = std::make_shared<HandlerJournal>();
    // The id zvoff is what the OK test later looks for in the popup's list, shown with the
    // unavailable marker after it.
    zv::HandlerRegistry::Instance().Add(MakeFake(L"zvoff", FakeOutcome::NoPicture, E_FAIL, journal, false));
}

std::vector<std::wstring> ListLines(HWND listBox)
{
    std::vector<std::wstring> lines;
    const int count = static_cast<int>(SendMessageW(listBox, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        wchar_t line[256] = {};
        SendMessageW(listBox, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(line));
        lines.push_back(line);
    }
    return lines;
}

std::wstring WindowTextOf(HWND hwnd)
{
    // GetWindowTextW copies at most 599 characters plus the terminator, so longer window text
    // comes back cut.
    wchar_t text[600] = {};
    GetWindowTextW(hwnd, text, 600);
    return text;
}

void DoubleClickLine(HWND popup, const std::wstring& line)
{
    HWND listBox = GetDlgItem(popup, kIdEditHandlerList);
    // A start index of -1 searches the whole list, and the match is on the full line, not on a
    // prefix.
    const LRESULT index = SendMessageW(listBox, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                       reinterpret_cast<LPARAM>(line.c_str()));
    // A failed ASSERT here returns from this helper only, so the caller's later steps still run.
    ASSERT_NE(index, LB_ERR) << zv::WideToUtf8(line);
    // The row is selected before the notification so that, when the popup handles the LBN_DBLCLK
    // sent straight to it, the row a real double-click would have hit is the current one.
    SendMessageW(listBox, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageW(popup, WM_COMMAND, MAKEWPARAM(kIdEditHandlerList, LBN_DBLCLK), reinterpret_cast<LPARAM>(listBox));
}

} // namespace

// Existing text is trimmed before the separator goes on, so "decoder,  \t " becomes "decoder,"
// plus ", wic", giving a doubled comma; blank text yields the bare id, and a trailing marker is
// dropped from the id, leaving "pdf".
TEST(ChainEditorText, DoubleClickAppendsTheBareIdAfterOneSeparator)
{
    const std::wstring marker = kUnavailableMarker;
    EXPECT_EQ(AppendHandlerId(L"", L"wic"), L"wic");
    EXPECT_EQ(AppendHandlerId(L"   ", L"wic"), L"wic");
    EXPECT_EQ(AppendHandlerId(L"decoder", L"wic"), L"decoder, wic");
    EXPECT_EQ(AppendHandlerId(L"decoder,  \t ", L"wic"), L"decoder,, wic");
    EXPECT_EQ(AppendHandlerId(L" decoder   ", L"pdf" + marker), L"decoder, pdf");
    const std::wstring longId(80, L'h');
    EXPECT_EQ(AppendHandlerId(L"a", longId), L"a, " + longId);
    EXPECT_EQ(marker, L"   （今は使えません）");
}

TEST(ChainEditor, WithoutASelectedRowItOnlyAsksForOne)
{
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    h.Click(kIdEditChain);
    // The harness records message boxes in boxes instead of showing them; one box and no popup
    // mean the editor never opened.
    ASSERT_EQ(h.boxes.size(), 1u);
    EXPECT_EQ(h.boxes[0].text, L"先に一覧から形式を選んでください。");
    EXPECT_EQ(FindEditorPopup(), nullptr);
}

TEST(ChainEditor, OkTakesTheEditedChainAndTheWindowGoesOn)
{
    AddUnavailableHandler();
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    const int png = h.ItemOf(L".png");
    h.Select(png);

    std::wstring title;
    std::vector<std::wstring> lines;
    bool mainDisabled = false;
    std::wstring afterClicks;
    // The lambda runs while h.Click below is still inside the popup's modal loop, and it copies
    // what it sees into locals because an ASSERT inside it leaves only the lambda.
    RunSoon([&] {
        HWND popup = FindEditorPopup();
        ASSERT_NE(popup, nullptr);
        title = WindowTextOf(popup);
        lines = ListLines(GetDlgItem(popup, kIdEditHandlerList));
        mainDisabled = !IsWindowEnabled(h.Window());
        HWND edit = GetDlgItem(popup, kIdEditChainText);
        // Trace: "wic   " is trimmed to "wic", the zvoff row adds ", zvoff" with its marker
        // dropped, and the wic row adds ", wic" again, since repeats are kept.
        SetWindowTextW(edit, L"wic   ");
        DoubleClickLine(popup, L"zvoff   （今は使えません）");
        DoubleClickLine(popup, L"wic");
        afterClicks = WindowTextOf(edit);
        SendMessageW(popup, WM_COMMAND, kIdEditOk, 0);
    });
    h.Click(kIdEditChain);

    EXPECT_EQ(title, L".png のハンドラ");
    EXPECT_TRUE(mainDisabled);
    EXPECT_NE(std::find(lines.begin(), lines.end(), L"wic"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), L"zvoff   （今は使えません）"), lines.end());
    EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
    EXPECT_EQ(afterClicks, L"wic, zvoff, wic");

    EXPECT_EQ(FindEditorPopup(), nullptr);
    EXPECT_TRUE(IsWindowEnabled(h.Window()));
    // Row 0 is .png, so the edited chain must reach the row data, the list's third column, the
    // dirty flag and the log.
    EXPECT_EQ(h.state.rows[0].chain, L"wic, zvoff, wic");
    EXPECT_EQ(h.ItemText(png, 2), L"wic, zvoff, wic");
    EXPECT_TRUE(h.state.dirty);
    EXPECT_TRUE(Contains(h.LogText(), L".png のハンドラを変更しました: wic, zvoff, wic\r\n"));
    // The popup's end leaves no quit behind for the main loop.
    EXPECT_FALSE(TakeQuitMessage());
    EXPECT_TRUE(IsWindow(h.Window()));
}

TEST(ChainEditor, CancelCloseBoxAndABlankChainChangeNothing)
{
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    const int zvv = h.ItemOf(L".zvv");
    h.Select(zvv);

    // Each way ends the popup differently; cancel and the close box discard a real edit, while
    // blank OK shows that an all-whitespace chain is not taken.
    struct Way { const char* name; std::function<void(HWND)> end; };
    const Way ways[] = {
        {"cancel", [](HWND popup) {
             SetWindowTextW(GetDlgItem(popup, kIdEditChainText), L"wic");
             SendMessageW(popup, WM_COMMAND, kIdEditCancel, 0);
         }},
        {"close box", [](HWND popup) {
             SetWindowTextW(GetDlgItem(popup, kIdEditChainText), L"wic");
             SendMessageW(popup, WM_CLOSE, 0, 0);
         }},
        {"blank OK", [](HWND popup) {
             SetWindowTextW(GetDlgItem(popup, kIdEditChainText), L"  \t ");
             SendMessageW(popup, WM_COMMAND, kIdEditOk, 0);
         }},
    };
    for (const Way& way : ways) {
        std::wstring initial;
        // The lambda captures way by reference and runs during h.Click in this same iteration,
        // while way still refers to the current entry.
        RunSoon([&] {
            HWND popup = FindEditorPopup();
            ASSERT_NE(popup, nullptr);
            initial = WindowTextOf(GetDlgItem(popup, kIdEditChainText));
            way.end(popup);
        });
        h.Click(kIdEditChain);
        // Row 2 is .zvv, and its chain must be the same before and after each way; the same
        // harness serves all three, so a change left by one would show in the next.
        EXPECT_EQ(initial, L"video-mf, zvfake") << way.name;
        EXPECT_EQ(h.state.rows[2].chain, L"video-mf, zvfake") << way.name;
        EXPECT_FALSE(h.state.dirty) << way.name;
        EXPECT_FALSE(TakeQuitMessage()) << way.name;
        EXPECT_TRUE(IsWindowEnabled(h.Window())) << way.name;
    }
}

TEST(ChainEditor, AnEditTextLongerThan511CharactersIsCut)
{
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    h.Select(h.ItemOf(L".png"));
    const std::wstring longChain(600, L'x');
    RunSoon([&] {
        HWND popup = FindEditorPopup();
        ASSERT_NE(popup, nullptr);
        SetWindowTextW(GetDlgItem(popup, kIdEditChainText), longChain.c_str());
        SendMessageW(popup, WM_COMMAND, kIdEditOk, 0);
    });
    h.Click(kIdEditChain);
    // The 600-character text is stored as its first 511 characters only.
    EXPECT_EQ(h.state.rows[0].chain, longChain.substr(0, 511));
}

// The whole program: the editor opened and cancelled from inside the program's own message
// loop must leave that loop running until the window is closed.
TEST(ChainEditor, TheProgramLoopOutlivesThePopup)
{
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    // Destroying the window posts a quit message, as the close tests check, so it is taken here;
    // left in the queue it would end RunMainWindow's loop at once.
    DestroyWindow(h.Window());  // only the registry and seams of the harness are used
    TakeQuitMessage();

    bool aliveAfterEditor = false;
    bool editorSeen = false;
    // After the first delay a row is selected and the edit command is sent; that send blocks in
    // the popup's loop until the inner callback cancels it, and only then is the close scheduled.
    RunSoon([&] {
        MainWindow* w = CurrentMainWindow();
        ASSERT_NE(w, nullptr);
        HWND main = w->window;
        LVITEMW lv = {};
        lv.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        lv.state = LVIS_SELECTED | LVIS_FOCUSED;
        // Item index 0 in wParam selects the first row, which the edit command needs or it would
        // only show a message box.
        SendMessageW(w->list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&lv));
        RunSoon([&] {
            HWND popup = FindEditorPopup();
            editorSeen = popup != nullptr;
            if (popup) SendMessageW(popup, WM_COMMAND, kIdEditCancel, 0);
        }, 100);
        SendMessageW(main, WM_COMMAND, kIdEditChain, 0);
        // main is captured by value because this callback runs after the enclosing lambda, and its
        // locals, have returned.
        RunSoon([main, &aliveAfterEditor] {
            aliveAfterEditor = IsWindow(main) != FALSE;
            PostMessageW(main, WM_CLOSE, 0, 0);
        }, 300);
    }, 200);
    // Should the close never come, the loop still ends and the test fails instead of hanging.
    RunSoon([] {
        if (MainWindow* w = CurrentMainWindow()) PostMessageW(w->window, WM_CLOSE, 0, 0);
    }, 120000);
    const int code = RunMainWindow(GetModuleHandleW(nullptr), false);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(editorSeen);
    EXPECT_TRUE(aliveAfterEditor);
}
