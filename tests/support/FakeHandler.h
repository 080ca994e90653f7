// A handler whose outcome a test chooses, recording what happened to it in a shared journal,
// so the chain dispatch can be checked without real decoders.
#pragma once

#include "engine/IThumbHandler.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace zvtest {

struct HandlerJournal {
    std::vector<std::wstring> runs;        // ids in the order their Generate ran
    std::vector<std::wstring> destroyed;   // ids in the order they were destroyed
    std::vector<HBITMAP> bitmaps;          // every bitmap a fake handed out
    bool bitmapOnEntry = false;            // some handler found a bitmap already in the result
};

enum class FakeOutcome {
    Picture,          // a 4x4 bitmap and the chosen code (S_OK unless given)
    NoPicture,        // the chosen code and no bitmap
    Throws,           // throws a std::runtime_error
    ThrowsAfterPicture, // leaves a bitmap, then throws something that is no std::exception
};

class FakeHandler final : public zv::IThumbHandler {
public:
    FakeHandler(std::wstring id, FakeOutcome outcome, HRESULT hr,
                std::shared_ptr<HandlerJournal> journal, bool available = true);
    ~FakeHandler() override;

    const wchar_t* Name() const override { return id_.c_str(); }
    bool IsAvailable() override { return available_; }
    HRESULT Generate(const zv::ThumbRequest& request, zv::ThumbResult& result) override;

private:
    std::wstring id_;
    FakeOutcome outcome_;
    HRESULT hr_;
    std::shared_ptr<HandlerJournal> journal_;
    bool available_;
};

zv::HandlerPtr MakeFake(const std::wstring& id, FakeOutcome outcome, HRESULT hr,
                        const std::shared_ptr<HandlerJournal>& journal, bool available = true);

// A 32-bit top-down DIB section of the given size.
HBITMAP MakeTestBitmap(int width, int height);

// Whether the handle still names a live GDI object.
bool BitmapAlive(HBITMAP bitmap);

} // namespace zvtest
