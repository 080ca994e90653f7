/*
 * Checks which module the engine treats as its own. With no handle stored it reports the running
 * program, a stored handle redirects it, and a probe library built with the engine reports its own
 * folder and the configuration file beside it. The last test loads that library from the probe
 * subfolder and calls its exports by name.
 */
#include "engine/StringUtil.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

std::wstring FileNameOf(HMODULE module)
{
    wchar_t path[1024];
    DWORD n = GetModuleFileNameW(module, path, 1024);
    // A full buffer means the path may have been cut, so an empty string is returned and the
    // caller's assertion fails.
    return std::wstring(path, n < 1024 ? n : 0);
}

std::wstring FolderOf(const std::wstring& path)
{
    return path.substr(0, path.find_last_of(L"\\/"));
}

using ProbeFunction = DWORD (*)(wchar_t*, DWORD);

std::wstring CallProbe(HMODULE probe, const char* name)
{
    // The cast goes through void* to turn the exported address into the probe signature. A missing
    // export yields a marker that fails the comparison.
    auto function = reinterpret_cast<ProbeFunction>(reinterpret_cast<void*>(GetProcAddress(probe, name)));
    if (!function) return L"<no export>";
    wchar_t buffer[1024];
    DWORD n = function(buffer, 1024);
    return std::wstring(buffer, n);
}

TEST(ModuleDir, IsTheProgramFolderWhenNoHandleIsStored)
{
    std::wstring exe = FileNameOf(nullptr);
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(zv::ModulePath(), exe);
    EXPECT_EQ(zv::ModuleDir(), FolderOf(exe));
}

TEST(ModuleDir, FollowsTheStoredModuleHandle)
{
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    ASSERT_NE(kernel, nullptr);
    zv::SetModuleHandle(kernel);
    std::wstring got = zv::ModulePath();
    // The handle is cleared before any check runs, so a failure cannot leave other tests pointed
    // at kernel32.
    zv::SetModuleHandle(nullptr);
    EXPECT_EQ(got, FileNameOf(kernel));
}

TEST(ModuleDir, IsTheLibraryFolderWhenTheEngineLivesInALibrary)
{
    std::wstring probePath = zv::JoinPath(zv::ModuleDir(), L"probe\\zv_module_probe.dll");
    HMODULE probe = LoadLibraryW(probePath.c_str());
    ASSERT_NE(probe, nullptr) << GetLastError();
    std::wstring dir = CallProbe(probe, "ProbeModuleDir");
    std::wstring config = CallProbe(probe, "ProbeConfigPath");
    // The strings are already copied out, so the library can be freed before they are compared.
    FreeLibrary(probe);

    EXPECT_EQ(dir, FolderOf(probePath));
    EXPECT_NE(dir, zv::ModuleDir());
    // The provider reads the configuration file beside itself.
    EXPECT_EQ(config, FolderOf(probePath) + L"\\Zentrove.ini");
}

} // namespace
