/*
 * Implements the test handler that a test steers. Each Generate appends its id to the shared
 * journal, notes whether the result already held a bitmap, then acts out the outcome chosen at
 * construction: it makes a 4x4 DIB section, returns the chosen code, or throws. Every bitmap it
 * makes goes into the journal, so a test can later ask BitmapAlive about each one. The destructor
 * records the id, so the order of destruction can be checked too.
 */
#include "support/FakeHandler.h"

#include "engine/ThumbResult.h"

#include <stdexcept>

namespace zvtest {

HBITMAP MakeTestBitmap(int width, int height)
{
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = width;
    // A negative height makes the DIB top-down, so row 0 is the top row. The bits pointer is not
    // used: the pixels stay as CreateDIBSection allocated them.
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    return CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
}

bool BitmapAlive(HBITMAP bitmap)
{
    // GetObjectType returns 0 for a handle that no longer names a GDI object, so a deleted bitmap
    // reads as not alive.
    return bitmap && GetObjectType(bitmap) == OBJ_BITMAP;
}

FakeHandler::FakeHandler(std::wstring id, FakeOutcome outcome, HRESULT hr,
                         std::shared_ptr<HandlerJournal> journal, bool available)
    : id_(std::move(id)), outcome_(outcome), hr_(hr), journal_(std::move(journal)), available_(available)
{
}

FakeHandler::~FakeHandler()
{
    if (journal_) journal_->destroyed.push_back(id_);
}

HRESULT FakeHandler::Generate(const zv::ThumbRequest&, zv::ThumbResult& result)
{
    if (journal_) {
        journal_->runs.push_back(id_);
        // This records a bitmap left in the result by an earlier handler, before this one
        // overwrites it.
        if (result.bitmap) journal_->bitmapOnEntry = true;
    }
    auto picture = [&] {
        result.bitmap = MakeTestBitmap(4, 4);
        result.alpha = zv::kAlphaWithAlpha;
        if (journal_) journal_->bitmaps.push_back(result.bitmap);
    };
    switch (outcome_) {
    case FakeOutcome::Picture:
        picture();
        return hr_;
    case FakeOutcome::NoPicture:
        return hr_;
    case FakeOutcome::Throws:
        throw std::runtime_error("fake handler failure");
    // Leaves result.bitmap set and then throws an int, which a catch of std::exception does not
    // take.
    case FakeOutcome::ThrowsAfterPicture:
        picture();
        throw 42;
    }
    // Reached only for an enum value that the switch does not name.
    return hr_;
}

zv::HandlerPtr MakeFake(const std::wstring& id, FakeOutcome outcome, HRESULT hr,
                        const std::shared_ptr<HandlerJournal>& journal, bool available)
{
    return std::make_unique<FakeHandler>(id, outcome, hr, journal, available);
}

} // namespace zvtest
