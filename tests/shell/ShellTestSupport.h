// Small helpers shared by the shell tests: the folder of the test binaries and a picture that
// the imaging component can decode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zvtest {

// Folder of the running test binary (build/tests); the build root is its parent.
std::wstring TestBinaryDir();
std::wstring BuildRootDir();

// A 24-bit bottom-up BMP of the given size, filled with a colour gradient.
std::vector<uint8_t> MakeBmp(uint32_t width, uint32_t height);

} // namespace zvtest
