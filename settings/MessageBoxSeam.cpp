#include "settings/MessageBoxSeam.h"

#include <utility>

namespace {
// Set only by tests, before the code under test runs; the window thread is the only caller.
MessageBoxHook& Hook()
{
    static MessageBoxHook hook;
    return hook;
}
} // namespace

int ShowMessageBox(HWND owner, const std::wstring& text, UINT type)
{
    if (Hook()) return Hook()(owner, text, type);
    return MessageBoxW(owner, text.c_str(), L"Zentrove", type);
}

void SetMessageBoxHook(MessageBoxHook hook) { Hook() = std::move(hook); }
