// The preview test: the real engine on a worker thread, the window's texts and buttons while it
// runs and after, and the drawing of the picture box.
#include <gtest/gtest.h>

#include <wincodec.h>

#include <memory>

#include "WindowHarness.h"
#include "engine/HandlerRegistry.h"
#include "engine/IThumbHandler.h"
#include "engine/StringUtil.h"
#include "engine/ThumbResult.h"
#include "settings/PreviewTest.h"
#include "support/FakeHandler.h"
#include "../imaging/ImageFixtures.h"

using namespace zvtest;

namespace {

// A handler that holds its request until the test opens the gate, then gives a 4x4 picture.
class GateHandler final : public zv::IThumbHandler {
public:
    // Manual-reset event that starts unsignalled: every Generate blocks until Open, and the gate
    // then stays open for later requests until Close resets it.
    GateHandler() : gate_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~GateHandler() override { CloseHandle(gate_); }
    const wchar_t* Name() const override { return L"zvslow"; }
    bool IsAvailable() override { return true; }
    HRESULT Generate(const zv::ThumbRequest&, zv::ThumbResult& result) override
    {
        // The wait is capped at 30 s, so if a test never opens the gate, Generate still returns
        // its picture after the wait and the test only slows down.
        WaitForSingleObject(gate_, 30000);
        result.bitmap = MakeTestBitmap(4, 4);
        result.alpha = zv::kAlphaOpaque;
        return S_OK;
    }
    void Open() { SetEvent(gate_); }
    void Close() { ResetEvent(gate_); }

private:
    HANDLE gate_;
};

// The test handlers in the process's own registry: "zvslow" and "zvfake".
GateHandler& TestHandlers()
{
    // A function-local static, so the two handlers are added to the process-wide registry once, on
    // the first call. Every later call, from any test, returns the same gate.
    static GateHandler* gate = [] {
        auto handler = std::make_unique<GateHandler>();
        // The pointer is taken before the move because the unique_ptr is empty afterwards and the
        // registry then holds the object.
        GateHandler* raw = handler.get();
        zv::HandlerRegistry::Instance().Add(std::move(handler));
        zv::HandlerRegistry::Instance().Add(
            MakeFake(L"zvfake", FakeOutcome::Picture, S_OK, std::make_shared<HandlerJournal>()));
        return raw;
    }();
    return *gate;
}

// The buttons the tests expect to be disabled while a preview runs and enabled again once it ends.
// The chain-edit button is left out on purpose: it stays enabled during a run.
const int kLockedButtons[] = {kIdPreview, kIdRestartExplorer, kIdApply, kIdInstall, kIdUninstall};

// RGB of a pixel of a 32-bit top-down DIB.
COLORREF PixelOf(const uint8_t* bits, int width, int x, int y)
{
    // Four bytes per pixel, with rows exactly width*4 bytes apart. The size_t cast comes before
    // the multiply so it cannot overflow int. Example: width 268 and pixel (5,3) give (3*268+5)*4
    // = 3236.
    const uint8_t* p = bits + (static_cast<size_t>(y) * width + x) * 4;
    // DIB bytes are stored as blue, green, red, reserved, so bytes 2, 1 and 0 give the RGB value.
    return RGB(p[2], p[1], p[0]);
}

} // namespace

TEST(PreviewLogic, PictureIsShrunkToTheBoxNeverEnlargedAndCentred)
{
    // A 400x300 picture in a 268x200 box is expected at 256x192, which keeps its 4:3 shape. It is
    // centred with (268-256)/2 = 6 px on the left and (200-192)/2 = 4 px on top.
    const RECT big = PreviewPlacement(0, 0, 268, 200, 400, 300);
    EXPECT_EQ(big.left, 6);
    EXPECT_EQ(big.top, 4);
    EXPECT_EQ(big.right - big.left, 256);
    EXPECT_EQ(big.bottom - big.top, 192);

    // A 100x50 picture already fits, so it keeps its size and is offset from the box origin
    // (10,20) by (268-100)/2 = 84 and (200-50)/2 = 75.
    const RECT small = PreviewPlacement(10, 20, 268, 200, 100, 50);
    EXPECT_EQ(small.left, 10 + 84);
    EXPECT_EQ(small.top, 20 + 75);
    EXPECT_EQ(small.right - small.left, 100);
    EXPECT_EQ(small.bottom - small.top, 50);
}

TEST(PreviewLogic, DialogPatternListsTheEnabledExtensions)
{
    std::vector<CatalogItem> rows(3);
    rows[0].ext = L".png";
    rows[1].ext = L".jpg";
    rows[2].ext = L".zvv";
    // No row is enabled yet, so the pattern falls back to every file. Once rows are enabled, they
    // are joined with ';' in row order and the disabled .jpg is skipped.
    EXPECT_EQ(PreviewFilePattern(rows), L"*.*");
    rows[0].enabled = true;
    rows[2].enabled = true;
    EXPECT_EQ(PreviewFilePattern(rows), L"*.png;*.zvv");
}

TEST(SettingsPreview, CancelledDialogChangesNothingAndNoEnabledRowFiltersEverything)
{
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    // Every row is unticked, so the dialog's first filter has no extension to list and uses *.*
    // instead.
    h.Click(kIdAllOff);
    const std::wstring before = h.Text(kIdPreviewText);
    h.dialogFile.clear();
    h.Click(kIdPreview);
    std::wstring expected = L"Zentrove の対象ファイル";
    // Common-dialog filter format: each description and each pattern ends in a NUL. Here the first
    // pair's pattern is *.*, a second all-files pair follows, and the whole string ends in a
    // double NUL.
    for (const wchar_t* piece : {L"*.*", L"すべてのファイル", L"*.*"}) {
        expected += L'\0';
        expected += piece;
    }
    expected += L'\0';  // and the string's own terminator
    EXPECT_EQ(h.dialogFilter, expected);
    // A cancelled dialog starts no worker and leaves the result text as it was.
    EXPECT_FALSE(h.state.previewRunning);
    EXPECT_EQ(h.Text(kIdPreviewText), before);
}

TEST(SettingsPreview, APngGoesThroughWic)
{
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    const std::wstring png = h.dir.Write(L"picture.png",
        EncodeBgra(GUID_ContainerFormatPng, 400, 300, SolidPixels(400, 300, {200, 100, 50, 255})));
    ASSERT_FALSE(png.empty());
    ASSERT_TRUE(h.Preview(png));

    // The filter lists the extensions that the harness's default settings enable, in their order.
    EXPECT_TRUE(Contains(h.dialogFilter, L"*.png;*.zvv;*.avi;*.zvs"));
    const std::wstring text = h.Text(kIdPreviewText);
    // rfind(..., 0) == 0 is a starts-with test. The elapsed time follows the two spaces and
    // varies, so only this prefix and the " ms" tail are checked.
    EXPECT_EQ(text.rfind(L".png\r\n成功（wic）  256x192  ", 0), 0u) << zv::WideToUtf8(text);
    EXPECT_TRUE(Contains(text, L" ms\r\n経路: wic")) << zv::WideToUtf8(text);
    ASSERT_NE(h.state.previewBitmap.Get(), nullptr);
    EXPECT_EQ(h.state.previewPath, png);
    EXPECT_TRUE(Contains(h.LogText(), L"プレビュー成功: " + png + L" [wic] ("));
    // After a success, every locked button is enabled again.
    for (int id : kLockedButtons) EXPECT_TRUE(h.Enabled(id)) << id;
}

TEST(SettingsPreview, AVideoGoesThroughItsChain)
{
    // video-mf's longest time-out too: Media Foundation under Wine is slow on a busy machine.
    WindowHarness h(SampleIni() + "[handler:video-mf]\r\nTimeoutMs = 60000\r\n");
    ASSERT_TRUE(h.Open());
    // Media Foundation finds its scheme handlers under the machine's keys: give it the real ones.
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    // A raw BGRA AVI, which Wine's Media Foundation decodes; no reader program is beside the
    // tests, so the chain goes on from decoder to video-mf.
    const std::wstring clip = std::wstring(ZV_TEST_DATA_DIR) + L"/videomf/bgra.avi";
    ASSERT_TRUE(h.Preview(clip));
    const std::wstring text = h.Text(kIdPreviewText);
    // The clip is 32x24. The route shows decoder tried first and video-mf producing the picture.
    EXPECT_EQ(text.rfind(L".avi\r\n成功（video-mf）  32x24  ", 0), 0u) << zv::WideToUtf8(text);
    EXPECT_TRUE(Contains(text, L" ms\r\n経路: decoder → video-mf")) << zv::WideToUtf8(text);
    EXPECT_NE(h.state.previewBitmap.Get(), nullptr);
}

TEST(SettingsPreview, UnknownIdsInAChainArePassedOver)
{
    // Called before the window opens so that both test handlers are in the registry. Here the file
    // is no video, and the route shows video-mf tried before zvfake gives the 4x4 picture.
    TestHandlers();
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    const std::wstring clip = h.dir.Write(L"clip.zvv", std::string("not really a video"));
    ASSERT_TRUE(h.Preview(clip));
    const std::wstring text = h.Text(kIdPreviewText);
    EXPECT_EQ(text.rfind(L".zvv\r\n成功（zvfake）  4x4  ", 0), 0u) << zv::WideToUtf8(text);
    EXPECT_TRUE(Contains(text, L"\r\n経路: video-mf → zvfake")) << zv::WideToUtf8(text);
}

TEST(SettingsPreview, AnUnassignedExtensionFailsWithNotImplemented)
{
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    const std::wstring file = h.dir.Write(L"data.zzz", std::string("whatever"));
    ASSERT_TRUE(h.Preview(file));
    const std::wstring text = h.Text(kIdPreviewText);
    // 0x80004001 is E_NOTIMPL: no chain is assigned to .zzz, so nothing is tried and no bitmap is
    // kept.
    EXPECT_EQ(text.rfind(L".zzz\r\n失敗 hr=0x80004001  ", 0), 0u) << zv::WideToUtf8(text);
    EXPECT_TRUE(Contains(text, L" ms\r\n経路: (割り当てなし)")) << zv::WideToUtf8(text);
    EXPECT_EQ(h.state.previewBitmap.Get(), nullptr);
    EXPECT_TRUE(Contains(h.LogText(), L"プレビュー失敗: " + file + L" hr=0x80004001\r\n"));
}

TEST(SettingsPreview, ButtonsAreLockedWhileThePreviewRunsAndTheProgressCounts)
{
    GateHandler& gate = TestHandlers();
    // The gate is shared by all tests and an earlier one may have left it open, so it is reset
    // first to make Generate block.
    gate.Close();
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    const std::wstring file = h.dir.Write(L"slow.zvs", std::string("x"));
    h.dialogFile = file;
    // The button is clicked directly, and the checks that follow run while GateHandler still
    // blocks the worker.
    h.Click(kIdPreview);
    ASSERT_TRUE(h.state.previewRunning);
    for (int id : kLockedButtons) EXPECT_FALSE(h.Enabled(id)) << id;
    EXPECT_TRUE(h.Enabled(kIdEditChain));
    EXPECT_EQ(h.Text(kIdPreviewText), L".zvs\r\nサムネイルを作っています…\r\n経路: zvslow");
    // The status refresh keeps uninstall locked too.
    h.state.UpdateStatus();
    EXPECT_FALSE(h.Enabled(kIdUninstall));

    // Pumps messages for up to 20 s until the progress text shows the one-second counter.
    EXPECT_TRUE(h.PumpUntil([&] { return Contains(h.Text(kIdPreviewText), L"（1 秒）"); }, 20000))
        << zv::WideToUtf8(h.Text(kIdPreviewText));
    EXPECT_EQ(h.Text(kIdPreviewText), L".zvs\r\nサムネイルを作っています…（1 秒）\r\n経路: zvslow");

    // Opening the gate lets Generate return, and pumping then delivers the result that clears
    // previewRunning.
    gate.Open();
    ASSERT_TRUE(h.PumpUntil([&] { return !h.state.previewRunning; }));
    for (int id : kLockedButtons) EXPECT_TRUE(h.Enabled(id)) << id;
    EXPECT_EQ(h.Text(kIdPreviewText).rfind(L".zvs\r\n成功（zvslow）  4x4  ", 0), 0u);
}

TEST(SettingsPreview, ClosingDuringAPreviewHidesTheWindowUntilTheResultArrives)
{
    GateHandler& gate = TestHandlers();
    gate.Close();
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    h.dialogFile = h.dir.Write(L"slow.zvs", std::string("x"));
    h.Click(kIdPreview);
    ASSERT_TRUE(h.state.previewRunning);
    // Closing during a run only hides the window and sets closing; the window itself stays until
    // the result comes back.
    h.Click(kIdClose);
    EXPECT_TRUE(IsWindow(h.Window()));
    EXPECT_FALSE(IsWindowVisible(h.Window()));
    EXPECT_TRUE(h.state.closing);

    gate.Open();
    // Once the result arrives, the pending close goes ahead: the window is destroyed and a quit
    // message is posted.
    EXPECT_TRUE(h.PumpUntil([&] { return !IsWindow(h.Window()); }));
    EXPECT_TRUE(TakeQuitMessage());
}

TEST(SettingsPreview, WhenTheCloseWaitEndsFirstTheWindowGoesAndTheLateResultIsDropped)
{
    GateHandler& gate = TestHandlers();
    gate.Close();
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    h.dialogFile = h.dir.Write(L"slow.zvs", std::string("x"));
    h.Click(kIdPreview);
    ASSERT_TRUE(h.state.previewRunning);
    h.Click(kIdClose);
    ASSERT_TRUE(IsWindow(h.Window()));
    // The 60 s wait is over (timer 2 fires) before the preview ends.
    SendMessageW(h.Window(), WM_TIMER, kTimerCloseWait, 0);
    EXPECT_FALSE(IsWindow(h.Window()));
    EXPECT_TRUE(TakeQuitMessage());
    // The worker's result finds no window: it frees its job itself and nothing arrives.
    gate.Open();
    // Sleeps without pumping messages so the worker can finish. The second TakeQuitMessage proves
    // that no further quit message came from the late result.
    Sleep(300);
    EXPECT_FALSE(TakeQuitMessage());
}

TEST(SettingsPreview, TheBoxDrawsThePictureFittedOrAQuietPlaceholder)
{
    WindowHarness h;
    ASSERT_TRUE(h.Open());

    // The target has the box's size, so pixel coordinates in the target equal coordinates in
    // rcItem.
    HBITMAP target = MakeTestBitmap(268, 200);
    const DibInfo targetInfo = Describe(target);
    ASSERT_TRUE(targetInfo.ok);
    // A memory DC with the DIB selected, so DrawPreviewBox draws straight into the bits that
    // PixelOf reads.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, target);
    DRAWITEMSTRUCT item = {};
    item.CtlType = ODT_STATIC;
    item.CtlID = kIdPreviewBox;
    item.hDC = dc;
    item.rcItem = {0, 0, 268, 200};
    const uint8_t* pixels = targetInfo.bits;

    // No picture: white with grey text in the middle.
    h.state.DrawPreviewBox(item);
    // GdiFlush makes batched GDI drawing reach the DIB bits before they are read.
    GdiFlush();
    EXPECT_EQ(PixelOf(pixels, 268, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(PixelOf(pixels, 268, 267, 199), RGB(255, 255, 255));
    bool grey = false;
    // Scans rows 90 to 109, around the box's vertical middle, for any pixel that is not white,
    // which is the placeholder text.
    for (int x = 0; x < 268 && !grey; ++x) {
        for (int y = 90; y < 110 && !grey; ++y) grey = PixelOf(pixels, 268, x, y) != RGB(255, 255, 255);
    }
    EXPECT_TRUE(grey);

    // A 400x300 picture: 256x192 at 6,4.
    h.state.previewBitmap.Reset(MakeTestBitmap(400, 300));
    DibInfo source = Describe(h.state.previewBitmap.Get());
    ASSERT_TRUE(source.ok);
    for (long y = 0; y < 300; ++y) {
        for (long x = 0; x < 400; ++x) {
            // Writes red 200 in BGRA order straight into the source DIB. The const_cast is needed
            // because Describe exposes the bits as const.
            uint8_t* p = const_cast<uint8_t*>(source.bits) + (y * 400 + x) * 4;
            p[0] = 0; p[1] = 0; p[2] = 200; p[3] = 255;
        }
    }
    h.state.DrawPreviewBox(item);
    GdiFlush();
    // Edges of the fitted picture at 6,4: the pixel at 5,3 is outside it, 261,195 is its last
    // pixel (6+256-1, 4+192-1) and 262,196 is the first pixel past it.
    EXPECT_EQ(PixelOf(pixels, 268, 5, 3), RGB(255, 255, 255));
    EXPECT_EQ(PixelOf(pixels, 268, 6, 4), RGB(200, 0, 0));
    EXPECT_EQ(PixelOf(pixels, 268, 261, 195), RGB(200, 0, 0));
    EXPECT_EQ(PixelOf(pixels, 268, 262, 196), RGB(255, 255, 255));

    // The old bitmap is selected back before the DC and the target are deleted, because a bitmap
    // still selected into a DC should not be deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(target);
}
