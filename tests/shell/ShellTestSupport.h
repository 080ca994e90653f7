// Small helpers shared by the shell tests: the folder of the test binaries and a picture that
// the imaging component can decode.
#pragma once

#include <windows.h>
#include <shobjidl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zvtest {

// Folder of the running test binary (build/tests); the build root is its parent.
std::wstring TestBinaryDir();
std::wstring BuildRootDir();

// A 24-bit bottom-up BMP of the given size, filled with a colour gradient.
std::vector<uint8_t> MakeBmp(uint32_t width, uint32_t height);

// Writes a 120x60 BMP named name into the temporary folder, hands it to the provider through
// init and asks for a 60-pixel thumbnail; S_OK only for a 60x30 bitmap. report gets a line
// that describes the result.
HRESULT ThumbnailOfTestPicture(IInitializeWithFile* init, const std::wstring& name, std::string& report);

} // namespace zvtest
