/*
 * Runs one chosen file through the engine's configured handler chain on a worker thread and shows
 * the result in the settings window. StartPreview picks the file, works out the route text, hands
 * a heap PreviewJob to PreviewThread and starts a 500 ms progress timer. The worker posts
 * kMsgPreviewDone with the job, and OnPreviewDone takes over the bitmap, writes the result text
 * and frees the job. previewRunning, previewBitmap, previewAlpha and route are shared between
 * these steps on the window thread, and EnablePreviewLockedButtons keeps conflicting commands off
 * until the result arrives.
 */
#include "settings/PreviewTest.h"

#include <objbase.h>

#include <cstdlib>
#include <new>

#include "engine/Config.h"
#include "engine/HandlerRegistry.h"
#include "engine/InputSource.h"
#include "engine/StringUtil.h"
#include "engine/ThumbRequest.h"
#include "settings/CommandLine.h"
#include "settings/FileDialogSeam.h"
#include "settings/MainWindow.h"

namespace {

constexpr wchar_t kNoRoute[] = L"(割り当てなし)";
constexpr wchar_t kRouteSeparator[] = L" → ";

// Shown in every status text, so an extension with no configured handlers still gets a visible
// route line.
const wchar_t* RouteText(const std::wstring& route) { return route.empty() ? kNoRoute : route.c_str(); }

} // namespace

// Only enabled rows count; for example, enabled rows with ext ".x" and ".y" and a disabled ".z"
// give "*.x;*.y".
std::wstring PreviewFilePattern(const std::vector<CatalogItem>& rows)
{
    std::wstring pattern;
    for (const CatalogItem& row : rows) {
        if (!row.enabled) continue;
        if (!pattern.empty()) pattern += L';';
        pattern += L"*" + row.ext;
    }
    // With no enabled rows the first filter falls back to all files, so the dialog never gets an
    // empty pattern.
    return pattern.empty() ? std::wstring(L"*.*") : pattern;
}

// The scale starts at 1 and only goes down, so small pictures keep their size. For example, a
// 400x100 picture in a 200x100 box gives sx 192/400 = 0.48 and sy 92/100 = 0.92, so s is 0.48,
// 192x48, placed at left+4, top+26. A 50x50 picture stays 50x50 at left+75, top+25.
RECT PreviewPlacement(int left, int top, int bw, int bh, int w, int h)
{
    double s = 1.0;
    // A zero or negative size skips scaling, so the division by w or h is never reached.
    if (w > 0 && h > 0) {
        const double sx = static_cast<double>(bw - 8) / w;
        const double sy = static_cast<double>(bh - 8) / h;
        if (sx < s) s = sx;
        if (sy < s) s = sy;
    }
    const int dw = static_cast<int>(w * s);
    const int dh = static_cast<int>(h * s);
    const int x = left + (bw - dw) / 2;
    const int y = top + (bh - dh) / 2;
    return RECT{x, y, x + dw, y + dh};
}

DWORD WINAPI PreviewThread(void* param)
{
    // From here until the post, the worker alone touches the job. After a successful post, the
    // window thread owns it.
    auto* job = static_cast<PreviewJob*>(param);
    {
        const ComScope com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        // Stays 0 when FromFile or the request set-up throws, which makes elapsedMs 0 as well.
        uint64_t t0 = 0;
        try {
            std::unique_ptr<zv::InputSource> source = zv::InputSource::FromFile(job->path);
            zv::ThumbRequest request;
            request.source = source.get();
            request.name = job->path;
            request.ext = job->ext;
            // The preview always asks for a 256-pixel thumbnail, whatever the window's DPI.
            request.cx = 256;
            // The same TimeoutMs budget the engine gets from Config, counted from before the chain
            // starts.
            request.deadline = GetTickCount64() + static_cast<uint64_t>(zv::Config::Instance().TimeoutMs());
            t0 = GetTickCount64();
            // handlerId is filled in so the result text can name the handler that produced the
            // picture.
            job->hr = zv::HandlerRegistry::Instance().Generate(request, job->result, &job->handlerId);
        } catch (...) {
            // Any exception becomes a failed result, so the window still gets its message and
            // unlocks its buttons.
            job->hr = E_UNEXPECTED;
        }
        // The chain alone, not the opening of the source.
        job->elapsedMs = t0 ? GetTickCount64() - t0 : 0;
    }  // the apartment ends before the window hears of the result
    // A failed post means the window can no longer receive the job, so the worker frees it here
    // instead.
    if (!PostMessageW(job->window, kMsgPreviewDone, 0, reinterpret_cast<LPARAM>(job))) delete job;
    return 0;
}

void MainWindow::EnablePreviewLockedButtons(bool enable)
{
    EnableWindow(GetDlgItem(window, kIdPreview), enable);
    EnableWindow(GetDlgItem(window, kIdRestartExplorer), enable);
    EnableWindow(applyButton, enable);
    EnableWindow(installButton, enable);
    // Uninstall is re-enabled only while something is registered, so ending a preview does not
    // turn on a button that had nothing to act on.
    EnableWindow(uninstallButton, enable && installState.registered);
}

void MainWindow::StartPreview()
{
    // The filter is a sequence of NUL-separated name and pattern pairs: enabled types first, then
    // all files.
    std::wstring filter = L"Zentrove の対象ファイル";
    filter += L'\0';
    filter += PreviewFilePattern(rows);
    filter += L'\0';
    filter += L"すべてのファイル";
    filter += L'\0';
    filter += L"*.*";
    filter += L'\0';  // the string's own terminator makes the second NUL

    std::wstring chosen;
    // A cancelled dialog leaves the previous preview and its text untouched.
    if (!ShowOpenFileDialog(window, filter, L"サムネイルを確認するファイルを選んでください", chosen))
        return;

    previewPath = chosen;
    // The old picture is dropped before the new run, so the box shows the placeholder while the
    // worker runs.
    previewBitmap.Reset();
    previewAlpha = 0;
    InvalidateRect(previewBox, nullptr, TRUE);

    const std::wstring ext = zv::ExtensionLower(previewPath);
    route.clear();
    // The route lists the handler ids configured for the extension, joined by arrows. It shows
    // what the configuration would try, not which handler ends up producing the picture.
    for (const std::wstring& id : zv::Config::Instance().HandlersForExtension(ext)) {
        if (!route.empty()) route += kRouteSeparator;
        route += id;
    }

    auto* job = new (std::nothrow) PreviewJob;
    // If the job cannot be allocated, nothing starts and no buttons are locked.
    if (!job) return;
    job->window = window;
    job->path = previewPath;
    job->ext = ext;

    HANDLE thread = CreateThread(nullptr, 0, PreviewThread, job, 0, nullptr);
    if (!thread) {
        delete job;
        SetWindowTextW(previewText, L"確認を始められませんでした。");
        return;
    }
    // The thread runs on its own; its result comes only through kMsgPreviewDone, so its handle is
    // not needed.
    CloseHandle(thread);

    previewStartTick = GetTickCount64();
    previewRunning = true;
    // Buttons are locked only after the thread exists; when it fails to start, the window stays
    // usable.
    EnablePreviewLockedButtons(false);
    SetWindowTextW(previewText,
                   FormatW(L"%s\r\nサムネイルを作っています…\r\n経路: %s", ext.c_str(), RouteText(route)).c_str());
    SetTimer(window, kTimerPreviewProgress, 500, nullptr);
}

void MainWindow::OnPreviewProgress()
{
    // Whole seconds since the start: 2700 ms of running shows as 2.
    const unsigned long long seconds = (GetTickCount64() - previewStartTick) / 1000;
    SetWindowTextW(previewText,
                   FormatW(L"%s\r\nサムネイルを作っています…（%llu 秒）\r\n経路: %s",
                           zv::ExtensionLower(previewPath).c_str(), seconds, RouteText(route)).c_str());
}

void MainWindow::OnPreviewDone(PreviewJob* job)
{
    if (!job) return;
    // A close waits for a running preview. When the result finally arrives, the job is freed and
    // the window is destroyed without showing anything.
    if (closing) {
        delete job;
        DestroyWindow(window);
        return;
    }
    KillTimer(window, kTimerPreviewProgress);
    previewRunning = false;
    EnablePreviewLockedButtons(true);

    // Success needs both a non-negative HRESULT and a bitmap; an S_OK with no bitmap is reported
    // as a failure.
    if (job->hr >= 0 && job->result.bitmap) {
        // The alpha type is copied before Detach hands the bitmap to previewBitmap.
        const uint32_t alpha = job->result.alpha;
        previewBitmap.Reset(job->result.Detach());
        previewAlpha = alpha;
        job->result.Reset();
        BITMAP info = {};
        GetObjectW(previewBitmap.Get(), sizeof(info), &info);
        const long w = info.bmWidth;
        // bmHeight is negative for a top-down bitmap, so the size text uses its absolute value.
        const long h = std::labs(info.bmHeight);
        SetWindowTextW(previewText,
                       FormatW(L"%s\r\n成功（%s）  %ldx%ld  %llu ms\r\n経路: %s", job->ext.c_str(),
                               job->handlerId.c_str(), w, h,
                               static_cast<unsigned long long>(job->elapsedMs), RouteText(route)).c_str());
        Log(FormatW(L"プレビュー成功: %s [%s] (%llu ms)", job->path.c_str(), job->handlerId.c_str(),
                    static_cast<unsigned long long>(job->elapsedMs)));
    } else {
        SetWindowTextW(previewText,
                       FormatW(L"%s\r\n失敗 hr=0x%08lX  %llu ms\r\n経路: %s", job->ext.c_str(),
                               static_cast<unsigned long>(job->hr),
                               static_cast<unsigned long long>(job->elapsedMs), RouteText(route)).c_str());
        Log(FormatW(L"プレビュー失敗: %s hr=0x%08lX", job->path.c_str(), static_cast<unsigned long>(job->hr)));
    }
    // Repaints the box so DrawPreviewBox shows the new bitmap, or the placeholder after a failure.
    InvalidateRect(previewBox, nullptr, TRUE);
    delete job;
}

void MainWindow::DrawPreviewBox(const DRAWITEMSTRUCT& item) const
{
    const RECT& r = item.rcItem;
    // The whole item is cleared to white first, so the area around a shrunk picture and any old
    // content are blank.
    FillRect(item.hDC, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    const int bw = r.right - r.left;
    const int bh = r.bottom - r.top;

    BITMAP info = {};
    // A bitmap whose information cannot be read, or whose width is zero, falls through to the
    // placeholder text.
    if (previewBitmap && GetObjectW(previewBitmap.Get(), sizeof(info), &info) && info.bmWidth > 0) {
        const int w = info.bmWidth;
        const int h = std::abs(info.bmHeight);
        const RECT place = PreviewPlacement(r.left, r.top, bw, bh, w, h);
        const zv::UniqueMemoryDc memory(CreateCompatibleDC(item.hDC));
        if (memory) {
            const zv::ScopedSelect select(memory.Get(), previewBitmap.Get());
            SetStretchBltMode(item.hDC, HALFTONE);
            // The brush origin is reset after choosing HALFTONE, as StretchBlt's halftone mode
            // requires.
            SetBrushOrgEx(item.hDC, 0, 0, nullptr);
            StretchBlt(item.hDC, place.left, place.top, place.right - place.left,
                       place.bottom - place.top, memory.Get(), 0, 0, w, h, SRCCOPY);
        }
        return;
    }

    // The text colour, background mode and font are saved and put back afterwards, leaving the
    // owner-draw DC as it was handed over.
    const COLORREF oldColor = SetTextColor(item.hDC, RGB(140, 140, 140));
    const int oldMode = SetBkMode(item.hDC, TRANSPARENT);
    HGDIOBJ oldFont = SelectObject(item.hDC, UiFont());
    RECT text = r;
    DrawTextW(item.hDC, L"（プレビューなし）", -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(item.hDC, oldFont);
    SetBkMode(item.hDC, oldMode);
    SetTextColor(item.hDC, oldColor);
}
