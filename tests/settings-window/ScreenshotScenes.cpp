// Scenes for screenshots.sh, which runs each of these disabled tests alone with ZV_SHOT_DIR set:
// the test shows the window in a state a reviewer should see, writes "x y w h" of the main
// window's client area to "ready" in that folder, and keeps the window painted until "done" appears there.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <wincodec.h>

#include <cstdio>
#include <cstdlib>

#include "WindowHarness.h"
#include "engine/StringUtil.h"
#include "support/ScopedConfig.h"
#include "../imaging/ImageFixtures.h"

using namespace zvtest;

namespace {

std::wstring ShotDir()
{
    const wchar_t* dir = _wgetenv(L"ZV_SHOT_DIR");
    return dir ? dir : L"";
}

// The shipped settings file, which the build puts beside the programs, with the longest time
// limits for the preview.
std::string ShippedIni()
{
    return WithLongestTimeouts(ReadAllText(zv::JoinPath(zv::ModuleDir(), L"..\\Zentrove.ini")));
}

// Tells the script where to look once everything is painted, then waits for its "done".
void HoldForScreenshot(WindowHarness& h)
{
    const std::wstring dir = ShotDir();
    ASSERT_FALSE(dir.empty()) << "run through screenshots.sh";
    h.PumpUntil([] { return false; }, 800);  // let every control paint
    // The client area: without a window manager the frame and caption stay undrawn.
    RECT r = {};
    GetClientRect(h.Window(), &r);
    MapWindowPoints(h.Window(), nullptr, reinterpret_cast<POINT*>(&r), 2);
    const std::string where = std::to_string(r.left) + " " + std::to_string(r.top) + " " +
                              std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top) + "\n";
    TempDir scratch;
    const std::wstring ready = zv::JoinPath(dir, L"ready");
    // Written elsewhere first and moved, so the script never reads half a line.
    const std::wstring temp = scratch.Write(L"ready", where);
    ASSERT_TRUE(MoveFileExW(temp.c_str(), ready.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
    EXPECT_TRUE(h.PumpUntil([&] { return PathExists(zv::JoinPath(dir, L"done")); }, 300000));
}

// Picks the row of an extension and scrolls it into view.
void SelectRow(WindowHarness& h, const std::wstring& ext)
{
    const int item = h.ItemOf(ext);
    ASSERT_GE(item, 0);
    h.Select(item);
    SendMessageW(h.state.list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(item), FALSE);
    SetFocus(h.state.list);
}

// A 400 by 300 picture with a few bands of colour, saved as PNG.
std::wstring MakePicture(WindowHarness& h)
{
    std::vector<uint8_t> pixels = SolidPixels(400, 300, {230, 160, 60, 255});
    for (uint32_t y = 0; y < 300; ++y) {
        for (uint32_t x = 0; x < 400; ++x) {
            if (y > 180) SetPixel(pixels, 400, x, y, {60, 140, 70, 255});
            const int dx = static_cast<int>(x) - 300, dy = static_cast<int>(y) - 80;
            if (dx * dx + dy * dy < 40 * 40) SetPixel(pixels, 400, x, y, {40, 210, 250, 255});
        }
    }
    return h.dir.Write(L"夕方の写真.png", EncodeBgra(GUID_ContainerFormatPng, 400, 300, pixels));
}

} // namespace

TEST(SettingsScreenshot, DISABLED_MainWindow)
{
    WindowHarness h(ShippedIni());
    ASSERT_TRUE(h.Open());
    SelectRow(h, L".mp4");
    HoldForScreenshot(h);
}

TEST(SettingsScreenshot, DISABLED_ChainEditor)
{
    WindowHarness h(ShippedIni());
    ASSERT_TRUE(h.Open());
    SelectRow(h, L".mp4");
    RunSoon([&] {
        HoldForScreenshot(h);
        if (HWND popup = FindEditorPopup()) SendMessageW(popup, WM_CLOSE, 0, 0);
    }, 300);
    h.Click(kIdEditChain);
}

TEST(SettingsScreenshot, DISABLED_Preview)
{
    // PNG ticked, as a user who wants its thumbnails from Zentrove would have it.
    std::string ini = ShippedIni();
    const size_t png = ini.find("; .png = wic");
    ASSERT_NE(png, std::string::npos);
    ini.erase(png, 2);
    WindowHarness h(ini);
    ASSERT_TRUE(h.Open());
    const std::wstring picture = MakePicture(h);
    ASSERT_FALSE(picture.empty());
    ASSERT_TRUE(h.Preview(picture));
    SelectRow(h, L".png");
    HoldForScreenshot(h);
}
