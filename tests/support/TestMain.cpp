// Entry point of every Windows test binary: COM is initialised once for the whole run.
#include <windows.h>
#include <objbase.h>
#include <gtest/gtest.h>

int wmain(int argc, wchar_t** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int rc = RUN_ALL_TESTS();
    if (SUCCEEDED(hr)) CoUninitialize();
    return rc;
}
