// A small library linked with the engine, so tests can see what the engine finds when it lives
// in a DLL (as in the provider) rather than in the program.
#include "engine/Config.h"
#include "engine/StringUtil.h"

#include <windows.h>

namespace {

DWORD CopyOut(const std::wstring& text, wchar_t* buffer, DWORD size)
{
    if (!buffer || size == 0 || text.size() >= size) return 0;
    text.copy(buffer, text.size());
    buffer[text.size()] = L'\0';
    return static_cast<DWORD>(text.size());
}

} // namespace

extern "C" __declspec(dllexport) DWORD ProbeModuleDir(wchar_t* buffer, DWORD size)
{
    return CopyOut(zv::ModuleDir(), buffer, size);
}

extern "C" __declspec(dllexport) DWORD ProbeConfigPath(wchar_t* buffer, DWORD size)
{
    return CopyOut(zv::Config::Instance().Path(), buffer, size);
}
