/*
 * Releases the bitmap a ThumbResult owns, or hands it on.
 */
#include "engine/ThumbResult.h"

namespace zv {

void ThumbResult::Reset() noexcept
{
    if (bitmap) {
        DeleteObject(bitmap);
        bitmap = nullptr;
    }
    alpha = kAlphaUnknown;
}

HBITMAP ThumbResult::Detach() noexcept
{
    HBITMAP b = bitmap;
    // Nulled so that Reset and the destructor no longer delete it.
    bitmap = nullptr;
    return b;
}

} // namespace zv
