// The one class that the provider library serves.
#pragma once

#include <windows.h>

namespace zv {

// {109A615E-22C9-41D2-90D8-D3D3856B947D}
inline constexpr CLSID CLSID_ThumbProvider = {
    0x109A615E, 0x22C9, 0x41D2, {0x90, 0xD8, 0xD3, 0xD3, 0x85, 0x6B, 0x94, 0x7D}};

} // namespace zv
