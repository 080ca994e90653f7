// The provider object and the class factory, built into this test binary so that a fake handler
// can sit in the process's handler registry and show what the provider asks of the chain.
#include "ShellTestSupport.h"
#include "support/FakeStream.h"
#include "support/TempDir.h"

#include "engine/Config.h"
#include "engine/HandlerRegistry.h"
#include "engine/Holders.h"
#include "engine/IThumbHandler.h"
#include "engine/InputSource.h"
#include "engine/StringUtil.h"
#include "engine/ThumbRequest.h"
#include "engine/ThumbResult.h"
#include "shell/ThumbProvider.h"

#include <gtest/gtest.h>

#include <shobjidl.h>
#include <thumbcache.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zv::ComPtr;

// What the fake handler saw and what it answers.
struct FakeCall {
    // Number of Generate calls; tests compare it against zero or one to show whether the provider
    // reached the chain at all.
    int calls = 0;
    std::wstring name;
    std::wstring ext;
    uint32_t cx = 0;
    // Absolute tick value taken from the request, which the cap test brackets between
    // GetTickCount64 readings.
    uint64_t deadline = 0;
    // Size reported by the request's source, or 0 when the request carries no source.
    uint64_t sourceSize = 0;
};
struct FakeAnswer {
    // Returned from Generate unchanged; the mapping test passes failures and non-S_OK success
    // codes through it.
    HRESULT hr = S_OK;
    // When false, Generate leaves result.bitmap untouched, which models a success that carries no
    // picture.
    bool bitmap = true;
    uint32_t alpha = zv::kAlphaWithAlpha;
};
FakeCall g_call;
FakeAnswer g_answer;
// The last bitmap that Generate made, so tests can check whether the provider handed out that
// exact handle or destroyed it.
HBITMAP g_lastBitmap = nullptr;

// A 4x4 top-down 32-bit DIB section (negative height). It is a real GDI object, so GetObjectType
// and DeleteObject work on whatever the provider passes out.
HBITMAP MakeBitmap()
{
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = 4;
    bi.bmiHeader.biHeight = -4;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    return CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
}

class FakeHandler final : public zv::IThumbHandler {
public:
    const wchar_t* Name() const override { return L"zvfake"; }
    bool IsAvailable() override { return true; }
    // Records the request in g_call before answering, so even a failing answer leaves a trace of
    // what the provider sent.
    HRESULT Generate(const zv::ThumbRequest& request, zv::ThumbResult& result) override
    {
        ++g_call.calls;
        g_call.name = request.name;
        g_call.ext = request.ext;
        g_call.cx = request.cx;
        g_call.deadline = request.deadline;
        g_call.sourceSize = request.source ? request.source->Size() : 0;
        if (g_answer.bitmap) {
            result.bitmap = MakeBitmap();
            result.alpha = g_answer.alpha;
            g_lastBitmap = result.bitmap;
        }
        return g_answer.hr;
    }
};

// The chain guards only a handler's Generate; what its availability test throws reaches the
// provider, which must keep it inside.
bool g_availabilityThrows = false;

// Handler named by the .boom chain. Its availability test throws while g_availabilityThrows is
// set; with the flag clear it yields a bitmap and S_OK, which the exception test uses to show that
// the object recovers.
class ThrowingAvailability final : public zv::IThumbHandler {
public:
    const wchar_t* Name() const override { return L"zvboom"; }
    bool IsAvailable() override
    {
        if (g_availabilityThrows) throw std::runtime_error("availability test failed");
        return true;
    }
    HRESULT Generate(const zv::ThumbRequest&, zv::ThumbResult& result) override
    {
        result.bitmap = MakeBitmap();
        return S_OK;
    }
};

// An item with a configurable answer to the file-system path question.
class FakeItem final : public IShellItem {
public:
    FakeItem(HRESULT hr, std::wstring path) : hr_(hr), path_(std::move(path)) {}
    IFACEMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == __uuidof(IShellItem)) {
            *ppv = static_cast<IShellItem*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    IFACEMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    IFACEMETHODIMP_(ULONG) Release() override { return --refs_; }  // lives on the test's stack
    IFACEMETHODIMP BindToHandler(IBindCtx*, REFGUID, REFIID, void**) override { return E_NOTIMPL; }
    IFACEMETHODIMP GetParent(IShellItem**) override { return E_NOTIMPL; }
    // Answers only SIGDN_FILESYSPATH. A failing hr_ models an item that has no file-system path;
    // on success the string comes from CoTaskMemAlloc, and the caller frees it.
    IFACEMETHODIMP GetDisplayName(SIGDN sigdn, LPWSTR* name) override
    {
        *name = nullptr;
        if (sigdn != SIGDN_FILESYSPATH) return E_INVALIDARG;
        if (FAILED(hr_)) return hr_;
        const size_t bytes = (path_.size() + 1) * sizeof(wchar_t);
        *name = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        memcpy(*name, path_.c_str(), bytes);
        return S_OK;
    }
    IFACEMETHODIMP GetAttributes(SFGAOF, SFGAOF*) override { return E_NOTIMPL; }
    IFACEMETHODIMP Compare(IShellItem*, SICHINTF, int*) override { return E_NOTIMPL; }

private:
    // Starts at 1 for the owning stack frame.
    ULONG refs_ = 1;
    HRESULT hr_;
    std::wstring path_;
};

// Starts with FF D8 FF, the prefix that the configuration maps to jpg; kPlainBytes matches no
// signature.
const std::vector<uint8_t> kJpegHead = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'};
const std::vector<uint8_t> kPlainBytes = {'h', 'e', 'l', 'l', 'o'};

// One configuration for the whole binary: a chain for .fake and .jpg, the JPEG signature, a
// 1 MiB size limit, a 1024 edge cap and the debug log in a file of our own.
class ProviderEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        dir_ = std::make_unique<zvtest::TempDir>();
        log_ = dir_->File(L"provider.log");
        // .bin maps to an empty chain and .boom to the throwing handler. maxfilesizemb = 1 sets
        // the 1048576-byte limit that the size tests probe from both sides, and maxsize = 1024 is
        // the edge cap.
        const std::string ini =
            "[general]\r\nmaxsize = 1024\r\nmaxfilesizemb = 1\r\nloglevel = 3\r\nlogfile = " +
            zv::WideToUtf8(log_) +
            "\r\n[extensions]\r\n.fake = zvfake\r\n.jpg = zvfake\r\n.bin =\r\n.boom = zvboom\r\n"
            "[signatures]\r\n0:FFD8FF = jpg\r\n";
        zv::SetConfigPath(dir_->Write(L"Zentrove.ini", ini));
        // Reload after SetConfigPath so that the singleton reads the file just written.
        zv::Config::Instance().Reload();
        // Handlers are added once for the whole binary; the chains find them by the strings their
        // Name methods return.
        zv::HandlerRegistry::Instance().Add(std::make_unique<FakeHandler>());
        zv::HandlerRegistry::Instance().Add(std::make_unique<ThrowingAvailability>());
    }
    void TearDown() override { dir_.reset(); }

    static std::wstring log_;
    std::unique_ptr<zvtest::TempDir> dir_;
};
std::wstring ProviderEnvironment::log_;
// Registering during static initialization makes gtest run SetUp before the first test and
// TearDown after the last; gtest takes ownership of the environment.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ProviderEnvironment);

std::string LogText()
{
    return zvtest::ReadAllText(ProviderEnvironment::log_);
}

class ThumbProviderObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The globals outlive each test, so they are reset here to keep one test's calls and
        // answers out of the next.
        g_call = FakeCall();
        g_answer = FakeAnswer();
        g_lastBitmap = nullptr;
        // A fresh uninitialized object for every test, obtained as the thumbnail interface and
        // then queried for the three initialization interfaces.
        ASSERT_EQ(zv::ThumbProvider::CreateInstance(__uuidof(IThumbnailProvider),
                                                    reinterpret_cast<void**>(thumb_.Put())), S_OK);
        ASSERT_EQ(thumb_.As(file_), S_OK);
        ASSERT_EQ(thumb_.As(item_), S_OK);
        ASSERT_EQ(thumb_.As(stream_), S_OK);
    }

    std::wstring WriteFile(const std::wstring& name, const std::vector<uint8_t>& bytes)
    {
        return dir_.Write(name, bytes);
    }

    struct Outcome {
        HRESULT hr;
        HBITMAP bitmap;
        WTS_ALPHATYPE alpha;
    };
    Outcome Get(UINT cx)
    {
        // The out values start as sentinels so a test can tell whether GetThumbnail overwrote
        // them, for example with nullptr and WTSAT_UNKNOWN on failure.
        Outcome o{E_FAIL, reinterpret_cast<HBITMAP>(1), static_cast<WTS_ALPHATYPE>(99)};
        o.hr = thumb_->GetThumbnail(cx, &o.bitmap, &o.alpha);
        return o;
    }

    zvtest::TempDir dir_;
    ComPtr<IThumbnailProvider> thumb_;
    ComPtr<IInitializeWithFile> file_;
    ComPtr<IInitializeWithItem> item_;
    ComPtr<IInitializeWithStream> stream_;
};

TEST_F(ThumbProviderObject, AllFourInterfacesShareOneObjectAndOneCount)
{
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(thumb_.As(unknown), S_OK);
    // The IUnknown pointer equals the IInitializeWithFile pointer, which fixes the object's
    // identity address.
    EXPECT_EQ(static_cast<void*>(unknown.Get()), static_cast<void*>(file_.Get()));

    IUnknown* faces[] = {file_.Get(), item_.Get(), stream_.Get(), thumb_.Get()};
    const IID ids[] = {IID_IUnknown, __uuidof(IInitializeWithFile), __uuidof(IInitializeWithItem),
                       __uuidof(IInitializeWithStream), __uuidof(IThumbnailProvider)};
    // Every interface must reach every other, IUnknown included: 4 faces times 5 IIDs gives 20
    // queries.
    for (IUnknown* face : faces)
        for (const IID& id : ids) {
            ComPtr<IUnknown> other;
            EXPECT_EQ(face->QueryInterface(id, other.PutVoid()), S_OK);
        }
    // The calls go through different interfaces but move one counter. With a fixture count of 4,
    // before is 5; thumb_ AddRef gives 6, stream_ Release gives 5 and item_ Release gives 4, so
    // the fixture's references are unchanged.
    const ULONG before = file_->AddRef();
    EXPECT_EQ(thumb_->AddRef(), before + 1);
    EXPECT_EQ(stream_->Release(), before);
    EXPECT_EQ(item_->Release(), before - 1);
}

TEST_F(ThumbProviderObject, QueryInterfaceRefusesNullAndUnknownInterfaces)
{
    EXPECT_EQ(thumb_->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(thumb_->QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
    // A refused query must also clear the out pointer, which starts as 1.
    EXPECT_EQ(out, nullptr);
}

TEST_F(ThumbProviderObject, GetThumbnailWithANullOutPointerWritesNothing)
{
    ASSERT_EQ(file_->Initialize(WriteFile(L"a.fake", kPlainBytes).c_str(), 0), S_OK);
    HBITMAP bitmap = reinterpret_cast<HBITMAP>(1);
    WTS_ALPHATYPE alpha = static_cast<WTS_ALPHATYPE>(99);
    EXPECT_EQ(thumb_->GetThumbnail(96, nullptr, &alpha), E_POINTER);
    EXPECT_EQ(alpha, static_cast<WTS_ALPHATYPE>(99));
    EXPECT_EQ(thumb_->GetThumbnail(96, &bitmap, nullptr), E_POINTER);
    EXPECT_EQ(bitmap, reinterpret_cast<HBITMAP>(1));
    // Neither null-pointer call reaches the handler, even though the object has a valid input.
    EXPECT_EQ(g_call.calls, 0);
}

TEST_F(ThumbProviderObject, ChecksComeInTheirOrder)
{
    // Null pointers, then no source, then a zero edge, then the size limit.
    WTS_ALPHATYPE alpha = static_cast<WTS_ALPHATYPE>(99);
    EXPECT_EQ(thumb_->GetThumbnail(0, nullptr, &alpha), E_POINTER);
    Outcome o = Get(0);
    // With no input yet the answer is E_UNEXPECTED, and both out values are reset.
    EXPECT_EQ(o.hr, E_UNEXPECTED);
    EXPECT_EQ(o.bitmap, nullptr);
    EXPECT_EQ(o.alpha, WTSAT_UNKNOWN);

    // 1048577 is one byte over the 1 MiB limit. With cx 0 the zero-edge check answers first with
    // E_INVALIDARG, and only at 96 does the size limit answer with E_FAIL.
    const std::vector<uint8_t> overLimit(1048577, 0x20);
    ASSERT_EQ(file_->Initialize(WriteFile(L"big.fake", overLimit).c_str(), 0), S_OK);
    o = Get(0);
    EXPECT_EQ(o.hr, E_INVALIDARG);
    EXPECT_EQ(o.bitmap, nullptr);
    EXPECT_EQ(Get(96).hr, E_FAIL);
    EXPECT_EQ(g_call.calls, 0);
}

TEST_F(ThumbProviderObject, FileAtTheSizeLimitIsProcessedAndOneByteMoreIsRefused)
{
    // Exactly 1048576 bytes is still accepted, so the limit is inclusive.
    std::vector<uint8_t> bytes(1048576, 0x20);
    const std::wstring atLimit = WriteFile(L"limit.fake", bytes);
    bytes.push_back(0x20);
    const std::wstring over = WriteFile(L"over.fake", bytes);

    ASSERT_EQ(file_->Initialize(atLimit.c_str(), 0), S_OK);
    Outcome o = Get(96);
    EXPECT_EQ(o.hr, S_OK);
    DeleteObject(o.bitmap);
    EXPECT_EQ(g_call.calls, 1);

    ComPtr<IThumbnailProvider> second;
    ComPtr<IInitializeWithFile> secondFile;
    // A second object is needed because the first has already been initialized and would refuse
    // another input.
    ASSERT_EQ(zv::ThumbProvider::CreateInstance(__uuidof(IInitializeWithFile), secondFile.PutVoid()), S_OK);
    ASSERT_EQ(secondFile->Initialize(over.c_str(), 0), S_OK);
    ASSERT_EQ(secondFile.As(second), S_OK);
    HBITMAP bitmap = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_ARGB;
    EXPECT_EQ(second->GetThumbnail(96, &bitmap, &alpha), E_FAIL);
    EXPECT_EQ(bitmap, nullptr);
    EXPECT_EQ(alpha, WTSAT_UNKNOWN);
    EXPECT_EQ(g_call.calls, 1);
    // The refusal is logged with the byte count and the path, and the expected text must match the
    // provider's log line exactly.
    EXPECT_NE(LogText().find(zv::WideToUtf8(L"サイズ上限を超えたので処理しません (1048577 バイト): " + over)),
              std::string::npos);
}

TEST_F(ThumbProviderObject, WantedEdgeIsCappedButLoggedAsAsked)
{
    const std::wstring path = WriteFile(L"cap.fake", kPlainBytes);
    ASSERT_EQ(file_->Initialize(path.c_str(), 0), S_OK);
    const ULONGLONG before = GetTickCount64();
    Outcome o = Get(2560);
    ASSERT_EQ(o.hr, S_OK);
    DeleteObject(o.bitmap);
    // 2560 is capped to the configured 1024 in the request, while the log line keeps cx=2560;
    // size=5 is the length of kPlainBytes.
    EXPECT_EQ(g_call.cx, 1024u);
    EXPECT_EQ(g_call.name, path);
    EXPECT_EQ(g_call.ext, L".fake");
    // The deadline is the configured default budget from now.
    EXPECT_GE(g_call.deadline, before + 20000);
    EXPECT_LE(g_call.deadline, GetTickCount64() + 20000);
    EXPECT_NE(LogText().find(zv::WideToUtf8(L"GetThumbnail cx=2560 ext=.fake size=5 " + path)),
              std::string::npos);

    g_call = FakeCall();
    o = Get(300);
    DeleteObject(o.bitmap);
    // 300 is below the cap and reaches the handler unchanged.
    EXPECT_EQ(g_call.cx, 300u);
}

TEST_F(ThumbProviderObject, UnchainedExtensionTakesTheExtensionOfTheSignature)
{
    // Because the .bin chain is empty, the provider reads the file head, matches 0:FFD8FF and asks
    // the .jpg chain, which is the fake handler.
    ASSERT_EQ(file_->Initialize(WriteFile(L"photo.bin", kJpegHead).c_str(), 0), S_OK);
    Outcome o = Get(96);
    EXPECT_EQ(o.hr, S_OK);
    DeleteObject(o.bitmap);
    EXPECT_EQ(g_call.ext, L".jpg");
}

TEST_F(ThumbProviderObject, UnrecognisedContentKeepsTheNamesExtension)
{
    // No signature matches, so .bin is kept; its empty chain answers E_NOTIMPL without calling any
    // handler.
    ASSERT_EQ(file_->Initialize(WriteFile(L"notes.bin", kPlainBytes).c_str(), 0), S_OK);
    const Outcome o = Get(96);
    EXPECT_EQ(o.hr, E_NOTIMPL);  // the chain of .bin is empty
    EXPECT_EQ(o.bitmap, nullptr);
    EXPECT_EQ(g_call.calls, 0);
}

TEST_F(ThumbProviderObject, ChainedExtensionNeverReadsTheSignature)
{
    ComPtr<zvtest::FakeStream> stream;
    stream.Attach(zvtest::FakeStream::Create(kJpegHead));
    stream->SetStatName(L"picture.fake");
    ASSERT_EQ(stream_->Initialize(stream.Get(), STGM_READ), S_OK);
    // Reads are counted after Initialize, so a signature probe during GetThumbnail would raise the
    // count; a .fake name already has a chain of its own.
    const unsigned readsBefore = stream->ReadCalls();
    Outcome o = Get(96);
    DeleteObject(o.bitmap);
    EXPECT_EQ(g_call.ext, L".fake");
    EXPECT_EQ(g_call.name, L"picture.fake");
    EXPECT_EQ(stream->ReadCalls(), readsBefore);
}

TEST_F(ThumbProviderObject, NamelessStreamGetsItsExtensionFromTheSignatureOnly)
{
    ComPtr<zvtest::FakeStream> stream;
    stream.Attach(zvtest::FakeStream::Create(kJpegHead));
    ASSERT_EQ(stream_->Initialize(stream.Get(), STGM_READ), S_OK);
    Outcome o = Get(96);
    EXPECT_EQ(o.hr, S_OK);
    DeleteObject(o.bitmap);
    // A stream whose Stat gives no name gets a fixed placeholder name, and its extension comes
    // from the JPEG signature alone; the source size is the 10 bytes of kJpegHead.
    EXPECT_EQ(g_call.name, L"(ストリーム入力)");
    EXPECT_EQ(g_call.ext, L".jpg");
    EXPECT_EQ(g_call.sourceSize, kJpegHead.size());
}

TEST_F(ThumbProviderObject, StreamWhoseStatFailsIsAcceptedAsNameless)
{
    ComPtr<zvtest::FakeStream> stream;
    stream.Attach(zvtest::FakeStream::Create(kJpegHead));
    stream->SetStatName(L"ignored.fake");
    // With Stat failing, the .fake name is never seen, so the stream counts as nameless and the
    // signature decides .jpg.
    stream->FailStat(STG_E_ACCESSDENIED, true);
    ASSERT_EQ(stream_->Initialize(stream.Get(), STGM_READ), S_OK);
    Outcome o = Get(96);
    DeleteObject(o.bitmap);
    EXPECT_EQ(g_call.name, L"(ストリーム入力)");
    EXPECT_EQ(g_call.ext, L".jpg");
}

TEST_F(ThumbProviderObject, SecondInitializeIsRefusedAndKeepsTheFirstInput)
{
    const std::wstring first = WriteFile(L"first.fake", kPlainBytes);
    ComPtr<zvtest::FakeStream> stream;
    stream.Attach(zvtest::FakeStream::Create(kJpegHead));
    FakeItem itemInput(S_OK, WriteFile(L"item.fake", kPlainBytes));

    ASSERT_EQ(file_->Initialize(first.c_str(), 0), S_OK);
    const HRESULT already = HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    // Pins the exact numeric code that callers receive.
    EXPECT_EQ(already, static_cast<HRESULT>(0x800704DF));
    EXPECT_EQ(file_->Initialize(first.c_str(), 0), already);
    EXPECT_EQ(stream_->Initialize(stream.Get(), 0), already);
    EXPECT_EQ(item_->Initialize(&itemInput, 0), already);
    // After the refused calls, the handler still sees the first file's path.
    Outcome o = Get(96);
    DeleteObject(o.bitmap);
    EXPECT_EQ(g_call.name, first);
}

TEST_F(ThumbProviderObject, FileAfterStreamIsRefused)
{
    ComPtr<zvtest::FakeStream> stream;
    stream.Attach(zvtest::FakeStream::Create(kJpegHead));
    // Once one interface has initialized the object, the others refuse, whichever came first.
    ASSERT_EQ(stream_->Initialize(stream.Get(), 0), S_OK);
    EXPECT_EQ(file_->Initialize(WriteFile(L"late.fake", kPlainBytes).c_str(), 0),
              HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
}

TEST_F(ThumbProviderObject, FailedInitializeLeavesTheObjectOpenForAnother)
{
    FakeItem noPath(E_INVALIDARG, L"");
    FakeItem virtualItem(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED), L"");
    // None of these refusals initializes the object, as the E_UNEXPECTED below shows, so a later
    // valid item is still accepted.
    EXPECT_EQ(item_->Initialize(nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(item_->Initialize(&virtualItem, 0), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(item_->Initialize(&noPath, 0), E_INVALIDARG);
    EXPECT_EQ(file_->Initialize(nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(file_->Initialize(L"", 0), E_INVALIDARG);
    EXPECT_EQ(stream_->Initialize(nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(Get(96).hr, E_UNEXPECTED);

    const std::wstring path = WriteFile(L"item.fake", kPlainBytes);
    FakeItem item(S_OK, path);
    ASSERT_EQ(item_->Initialize(&item, 0), S_OK);
    Outcome o = Get(96);
    EXPECT_EQ(o.hr, S_OK);
    DeleteObject(o.bitmap);
    EXPECT_EQ(g_call.name, path);
}

TEST_F(ThumbProviderObject, RealShellItemIsReadThroughItsPath)
{
    const std::wstring path = WriteFile(L"shell item.fake", kPlainBytes);
    ComPtr<IShellItem> item;
    // A real shell item, whose path contains a space, goes through its file-system display name;
    // the comparison ignores case, so only the path's letters must match.
    ASSERT_EQ(SHCreateItemFromParsingName(path.c_str(), nullptr, __uuidof(IShellItem), item.PutVoid()), S_OK);
    ASSERT_EQ(item_->Initialize(item.Get(), 0), S_OK);
    Outcome o = Get(96);
    EXPECT_EQ(o.hr, S_OK);
    DeleteObject(o.bitmap);
    EXPECT_TRUE(zv::EqualsNoCase(g_call.name, path)) << zv::WideToUtf8(g_call.name);
}

TEST_F(ThumbProviderObject, AnExceptionFromTheChainNeverLeavesGetThumbnail)
{
    ASSERT_EQ(file_->Initialize(WriteFile(L"thrown.boom", kPlainBytes).c_str(), 0), S_OK);
    zv::HandlerRegistry::Instance().Names();  // registered before the handler starts throwing
    // The flag is cleared straight after the call, so the recovery check below and later tests get
    // a working handler.
    g_availabilityThrows = true;
    const Outcome o = Get(96);
    g_availabilityThrows = false;
    // Any failure code passes; only the out values are pinned, to nullptr and WTSAT_UNKNOWN.
    EXPECT_TRUE(FAILED(o.hr)) << std::hex << o.hr;
    EXPECT_EQ(o.bitmap, nullptr);
    EXPECT_EQ(o.alpha, WTSAT_UNKNOWN);

    // The object is still usable afterwards.
    const Outcome again = Get(96);
    EXPECT_EQ(again.hr, S_OK);
    DeleteObject(again.bitmap);
}

TEST_F(ThumbProviderObject, ChainResultsAreMappedForExplorer)
{
    struct Case {
        const char* label;
        FakeAnswer answer;
        HRESULT expected;
        bool handedOver;
    };
    // S_FALSE with a bitmap becomes S_OK. A success without a bitmap becomes E_FAIL. A failure
    // code passes through unchanged, and the bitmap the handler made for it is destroyed.
    const Case cases[] = {
        {"success with alpha", {S_OK, true, zv::kAlphaWithAlpha}, S_OK, true},
        {"other success code becomes S_OK", {S_FALSE, true, zv::kAlphaOpaque}, S_OK, true},
        {"unset alpha passes unchanged", {S_OK, true, zv::kAlphaUnknown}, S_OK, true},
        {"success without a bitmap fails", {S_OK, false, 0}, E_FAIL, false},
        {"failure is returned unchanged", {HRESULT_FROM_WIN32(ERROR_TIMEOUT), true, 2},
         HRESULT_FROM_WIN32(ERROR_TIMEOUT), false},
    };
    const std::wstring path = WriteFile(L"map.fake", kPlainBytes);
    ASSERT_EQ(file_->Initialize(path.c_str(), 0), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        g_answer = c.answer;
        // Reset for each case so that the else branch inspects only this case's bitmap.
        g_lastBitmap = nullptr;
        const Outcome o = Get(96);
        EXPECT_EQ(o.hr, c.expected);
        if (c.handedOver) {
            EXPECT_EQ(o.bitmap, g_lastBitmap);
            // The handler's alpha value reaches the caller unchanged, including the unknown value.
            EXPECT_EQ(static_cast<uint32_t>(o.alpha), c.answer.alpha);
            EXPECT_EQ(GetObjectType(o.bitmap), static_cast<DWORD>(OBJ_BITMAP));
            DeleteObject(o.bitmap);
        } else {
            EXPECT_EQ(o.bitmap, nullptr);
            EXPECT_EQ(o.alpha, WTSAT_UNKNOWN);
            // A failing chain's picture is never left behind.
            if (g_lastBitmap) EXPECT_EQ(GetObjectType(g_lastBitmap), 0u);
        }
    }
}

} // namespace
