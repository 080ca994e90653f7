#pragma once
// The preview test of the settings window: one file through the engine's configured chain on a
// worker thread, whose result comes back to the window as kMsgPreviewDone.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ThumbResult.h"
#include "settings/Catalog.h"

// One test: handed to the worker at start, back to the window with the result message (the
// worker frees it itself when the message cannot be posted).
struct PreviewJob {
    HWND window = nullptr;
    std::wstring path;
    std::wstring ext;
    HRESULT hr = E_FAIL;
    zv::ThumbResult result;
    std::wstring handlerId;
    uint64_t elapsedMs = 0;
};

// The worker's thread procedure; param is the PreviewJob.
DWORD WINAPI PreviewThread(void* param);

// The dialog's first filter: "*<ext>" of every enabled row joined by ";", "*.*" when none.
std::wstring PreviewFilePattern(const std::vector<CatalogItem>& rows);

// Where a w by h picture goes in a box of bw by bh at (left, top): shrunk to fit with a margin of
// 4 pixels on each side, never enlarged, centred.
RECT PreviewPlacement(int left, int top, int bw, int bh, int w, int h);
