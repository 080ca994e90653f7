// The picture a handler produced: a 32-bit top-down DIB section and its alpha type. The record
// owns the bitmap, also while an exception unwinds, until the caller takes it out.
#pragma once

#include <windows.h>

#include <cstdint>

namespace zv {

// The shell's thumbnail alpha types.
enum : uint32_t {
    kAlphaUnknown = 0,
    kAlphaOpaque = 1,
    kAlphaWithAlpha = 2,
};

struct ThumbResult {
    HBITMAP bitmap = nullptr;
    uint32_t alpha = kAlphaUnknown;

    ThumbResult() = default;
    ~ThumbResult() { Reset(); }
    ThumbResult(const ThumbResult&) = delete;
    ThumbResult& operator=(const ThumbResult&) = delete;

    // Deletes a held bitmap and clears the alpha type.
    void Reset() noexcept;

    // Hands the bitmap on: the caller owns it from now and the record holds none.
    HBITMAP Detach() noexcept;

    // Whether the held bitmap's longer side is below [handler:psd] minpreviewpercent of cx
    // (defined with the PSD handler).
    bool IsSmallerThanPercent(uint32_t cx) const;
};

} // namespace zv
