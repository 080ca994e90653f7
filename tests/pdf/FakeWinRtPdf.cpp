/*
 * Stands in for the Windows Runtime PDF API. Constructing a FakePdfPlatform installs four entry
 * points (activation factory, HSTRING create and delete, and stream-on-file) through
 * SetWinRtPdfEntryPointsForTests, and makes that platform the one Current() returns. Control runs
 * from the activation factory to the document statics, whose stream load gives an operation, whose
 * results give a document, then a page, whose option render writes a file. Each fake object reads
 * its behaviour from the platform's script and reports calls, closes and stream opens back to it.
 * The platform must outlive every fake object, because Current() dereferences the global without a
 * check.
 */
#include "FakeWinRtPdf.h"

#include "ImageFixtures.h"

#include <cwchar>
#include <new>

namespace zvtest {

using namespace zv::winrt;

namespace {

// Set by the FakePdfPlatform constructor and cleared by its destructor; only one platform can be
// current at a time.
FakePdfPlatform* g_current = nullptr;

// {AF86E2E0-B12D-4C6A-9C5A-D7AA65101E90}; libuuid has no IID_IInspectable.
const IID kIID_IInspectable = {0xaf86e2e0, 0xb12d, 0x4c6a, {0x9c, 0x5a, 0xd7, 0xaa, 0x65, 0x10, 0x1e, 0x90}};

// Declared but never defined, so an interface listed in Inspectable without a specialisation below
// fails to link instead of matching nothing at run time.
template <class T> const IID& IidOf();
template <> const IID& IidOf<IRandomAccessStream>() { return kIID_IRandomAccessStream; }
template <> const IID& IidOf<IClosable>() { return kIID_IClosable; }
template <> const IID& IidOf<IAsyncInfo>() { return kIID_IAsyncInfo; }
template <> const IID& IidOf<IAsyncAction>() { return kIID_IAsyncAction; }
template <> const IID& IidOf<IPdfDocumentStatics>() { return kIID_IPdfDocumentStatics; }
template <> const IID& IidOf<IPdfDocument>() { return kIID_IPdfDocument; }
template <> const IID& IidOf<IPdfPage>() { return kIID_IPdfPage; }
template <> const IID& IidOf<IPdfPageRenderOptions>() { return kIID_IPdfPageRenderOptions; }
template <> const IID& IidOf<IActivationFactory>() { return kIID_IActivationFactory; }
// Parameterised interface: nobody asks for it by identifier; a GUID of ours keeps it apart.
template <> const IID& IidOf<IAsyncOperationPdfDocument>()
{
    // A function-local static gives every caller the same object, so comparisons by reference and
    // by value agree.
    static const IID iid = {0x6d1a1f2e, 0x0b7c, 0x4f25, {0x9c, 0x41, 0x5e, 0x33, 0x20, 0x71, 0xaa, 0x01}};
    return iid;
}

// Picks the first interface of the pack, so IUnknown and IInspectable requests always get the
// pointer of the first base.
template <class First, class... Rest>
First* FirstOf(First* p, Rest*...) { return p; }

// IUnknown and IInspectable for a fake that offers the listed interfaces.
template <class... I>
class Inspectable : public I... {
public:
    // The fold expression tests the listed interfaces in order and stops at the first match; a
    // match gains one reference, while a miss leaves *out null and returns E_NOINTERFACE.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == kIID_IInspectable) {
            *out = static_cast<IInspectable*>(FirstOf(static_cast<I*>(this)...));
        } else {
            ((iid == IidOf<I>() ? (*out = static_cast<I*>(this), true) : false) || ...);
        }
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    // The count starts at 1 for the creation reference; Release deletes the object when the count
    // falls to zero.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    // None of the IInspectable queries are supported by the fake.
    HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }

protected:
    // Protected so only Release can destroy the object.
    virtual ~Inspectable() = default;

private:
    volatile LONG refs_ = 1;
};

// Hands a new object's creation reference to an out-parameter.
template <class I, class T>
HRESULT Give(T* object, I** out)
{
    *out = static_cast<I*>(object);
    // No AddRef: the starting count of 1 passes to the caller, whose one Release frees the object.
    return S_OK;
}

// The status sequence of one asynchronous operation of the fake.
class AsyncState {
public:
    // The ready time is fixed at construction, so the delay counts from when the operation is
    // created, not from its first poll.
    AsyncState(AsyncEnd end, HRESULT error, DWORD delayMs = 0)
        : end_(end), error_(error), readyAt_(GetTickCount64() + delayMs) {}

    // A cancel overrides everything, then the delay, then the scripted end; any end other than
    // Complete, Fail and CancelNoCode keeps reporting started forever.
    HRESULT Status(AsyncStatus* status)
    {
        if (!status) return E_POINTER;
        if (canceled_) *status = kAsyncCanceled;
        else if (GetTickCount64() < readyAt_) *status = kAsyncStarted;
        else if (end_ == AsyncEnd::Complete) *status = kAsyncCompleted;
        else if (end_ == AsyncEnd::Fail) *status = kAsyncError;
        else if (end_ == AsyncEnd::CancelNoCode) *status = kAsyncCanceled;
        else *status = kAsyncStarted;
        return S_OK;
    }
    // Only a Fail end reports the scripted error; every other end reports S_OK.
    HRESULT ErrorCode(HRESULT* code)
    {
        if (!code) return E_POINTER;
        *code = end_ == AsyncEnd::Fail ? error_ : S_OK;
        return S_OK;
    }
    // The time of the cancel goes to the platform so a test can compare it with other ticks; the
    // flag is atomic because a cancel and a status poll may run on different threads.
    HRESULT Cancel()
    {
        FakePdfPlatform::Current().cancelTick = GetTickCount64();
        canceled_ = true;
        return S_OK;
    }

private:
    AsyncEnd end_;
    HRESULT error_;
    uint64_t readyAt_;
    std::atomic<bool> canceled_{false};
};

// Each async fake forwards its IAsyncInfo members to its AsyncState; Id is always 1 and completion
// handlers are refused, so callers can only poll.
#define ZV_FAKE_ASYNC_INFO(state)                                                        \
    HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) override { *id = 1; return S_OK; }      \
    HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* s) override { return state.Status(s); } \
    HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* c) override { return state.ErrorCode(c); } \
    HRESULT STDMETHODCALLTYPE Cancel() override { return state.Cancel(); }               \
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }                          \
    HRESULT STDMETHODCALLTYPE put_Completed(IUnknown*) override { return E_NOTIMPL; }    \
    HRESULT STDMETHODCALLTYPE get_Completed(IUnknown**) override { return E_NOTIMPL; }

class FakeRandomAccessStream final : public Inspectable<IRandomAccessStream, IClosable> {
public:
    explicit FakeRandomAccessStream(bool output) : output_(output) {}
    HRESULT STDMETHODCALLTYPE Close() override
    {
        // Records which kind of stream was closed, so tests can check that both were released.
        FakePdfPlatform::Current().RecordClose(output_ ? "output stream" : "input stream");
        return S_OK;
    }

private:
    bool output_;
};

class FakeDocument;

class FakeLoadOperation final : public Inspectable<IAsyncOperationPdfDocument, IAsyncInfo> {
public:
    // The script is read once, here, so later changes to it do not affect an operation that
    // already exists.
    FakeLoadOperation() : state_(FakePdfPlatform::Current().Script().loadEnd,
                                 FakePdfPlatform::Current().Script().loadError,
                                 FakePdfPlatform::Current().Script().loadDelayMs) {}
    ZV_FAKE_ASYNC_INFO(state_)
    HRESULT STDMETHODCALLTYPE GetResults(IPdfDocument** document) override;

private:
    AsyncState state_;
};

class FakeRenderAction final : public Inspectable<IAsyncAction, IAsyncInfo> {
public:
    // No delay is passed, so the render settles at once to its scripted end.
    FakeRenderAction() : state_(FakePdfPlatform::Current().Script().renderEnd,
                                FakePdfPlatform::Current().Script().renderError) {}
    ZV_FAKE_ASYNC_INFO(state_)
    HRESULT STDMETHODCALLTYPE GetResults() override { return S_OK; }

private:
    AsyncState state_;
};

class FakeRenderOptions final : public Inspectable<IPdfPageRenderOptions> {
public:
    uint32_t width = 0;
    uint32_t height = 0;

    HRESULT STDMETHODCALLTYPE get_SourceRect(Rect*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_SourceRect(Rect) override { return E_NOTIMPL; }
    // Only the destination size is kept; every other option is refused.
    HRESULT STDMETHODCALLTYPE get_DestinationWidth(UINT32* v) override { *v = width; return S_OK; }
    HRESULT STDMETHODCALLTYPE put_DestinationWidth(UINT32 v) override { width = v; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_DestinationHeight(UINT32* v) override { *v = height; return S_OK; }
    HRESULT STDMETHODCALLTYPE put_DestinationHeight(UINT32 v) override { height = v; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_BackgroundColor(Color*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_BackgroundColor(Color) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsIgnoringHighContrast(boolean*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsIgnoringHighContrast(boolean) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_BitmapEncoderId(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_BitmapEncoderId(GUID) override { return E_NOTIMPL; }
};

class FakeOptionsFactory final : public Inspectable<IActivationFactory> {
public:
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override
    {
        *instance = static_cast<IInspectable*>(new FakeRenderOptions());
        return S_OK;
    }
};

// The output stream only stands for its file: the page writes the file by path.
class FakePage final : public Inspectable<IPdfPage, IClosable> {
public:
    HRESULT STDMETHODCALLTYPE Close() override
    {
        FakePdfPlatform::Current().RecordClose("page");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RenderToStreamAsync(IRandomAccessStream*, IAsyncAction**) override
    {
        // Counted and refused, so a test can see whether the render without options was ever used.
        ++FakePdfPlatform::Current().defaultRenders;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RenderWithOptionsToStreamAsync(IRandomAccessStream* output,
                                                             IPdfPageRenderOptions* options,
                                                             IAsyncAction** action) override
    {
        FakePdfPlatform& fake = FakePdfPlatform::Current();
        ++fake.renderEntered;
        // renderEntered is counted before the pointer check, so even a refused call shows up.
        if (!output || !options || !action) return E_POINTER;
        UINT32 width = 0;
        UINT32 height = 0;
        options->get_DestinationWidth(&width);
        options->get_DestinationHeight(&height);
        fake.RecordDestination(width, height);
        // A scripted gate holds the render in progress until the test signals it, for at most 60
        // seconds.
        if (fake.Script().renderGate) WaitForSingleObject(fake.Script().renderGate, 60000);
        // The file is written before the action is returned, so it is complete by the time the
        // action reports its end.
        WriteOutput(width, height);
        return Give(new FakeRenderAction(), action);
    }
    HRESULT STDMETHODCALLTYPE PreparePageAsync(IAsyncAction**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Index(UINT32* v) override { *v = 0; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Size(Size* v) override
    {
        *v = FakePdfPlatform::Current().Script().pageSize;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Dimensions(IInspectable**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Rotation(int32_t* v) override { *v = 0; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_PreferredZoom(FLOAT* v) override { *v = 1.0f; return S_OK; }

private:
    // The last output stream opened is the one the page was handed.
    static void WriteOutput(uint32_t width, uint32_t height)
    {
        // Garbage writes 300 bytes of 0x5A, and Png writes a solid image of the requested size;
        // Nothing writes no file at all.
        FakePdfPlatform& fake = FakePdfPlatform::Current();
        std::vector<uint8_t> bytes;
        switch (fake.Script().renderOutput) {
        case RenderOutput::Nothing: return;
        case RenderOutput::Garbage: bytes.assign(300, 0x5A); break;
        case RenderOutput::Png:
            bytes = EncodeBgra(GUID_ContainerFormatPng, width, height,
                               SolidPixels(width, height, Bgra{40, 160, 240, 255}));
            break;
        }
        const std::vector<StreamOpen> opens = fake.StreamOpens();
        // Nothing is written unless the most recent stream open was read-write.
        if (opens.empty() || opens.back().mode != kFileAccessReadWrite) return;
        HANDLE file = CreateFileW(opens.back().path.c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return;
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
        // Counted once the file was created, whatever WriteFile reported.
        ++fake.renderWrites;
    }
};

class FakeDocument final : public Inspectable<IPdfDocument, IClosable> {
public:
    HRESULT STDMETHODCALLTYPE Close() override
    {
        FakePdfPlatform::Current().RecordClose("document");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPage(UINT32 index, IPdfPage** page) override
    {
        const FakePdfScript& script = FakePdfPlatform::Current().Script();
        *page = nullptr;
        // The checks run in order: a scripted throw, then a scripted HRESULT, then the page range.
        if (script.getPageThrows) throw std::bad_alloc();
        if (FAILED(script.getPageHr)) return script.getPageHr;
        if (index >= script.pageCount) return E_INVALIDARG;
        return Give(new FakePage(), page);
    }
    HRESULT STDMETHODCALLTYPE get_PageCount(UINT32* count) override
    {
        *count = FakePdfPlatform::Current().Script().pageCount;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsPasswordProtected(boolean* value) override
    {
        *value = 0;
        return S_OK;
    }
};

HRESULT FakeLoadOperation::GetResults(IPdfDocument** document)
{
    *document = nullptr;
    // A new document is returned whatever the operation's scripted end was.
    return Give(new FakeDocument(), document);
}

class FakeStatics final : public Inspectable<IPdfDocumentStatics> {
public:
    HRESULT STDMETHODCALLTYPE LoadFromFileAsync(IInspectable*, IAsyncOperationPdfDocument**) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE LoadFromFileWithPasswordAsync(IInspectable*, HSTRING,
                                                            IAsyncOperationPdfDocument**) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE LoadFromStreamAsync(IRandomAccessStream* stream,
                                                  IAsyncOperationPdfDocument** operation) override
    {
        // Only the stream load is implemented; the other load methods return E_NOTIMPL.
        if (!stream || !operation) return E_POINTER;
        return Give(new FakeLoadOperation(), operation);
    }
    HRESULT STDMETHODCALLTYPE LoadFromStreamWithPasswordAsync(IRandomAccessStream*, HSTRING,
                                                              IAsyncOperationPdfDocument**) override
    {
        return E_NOTIMPL;
    }
};

// An HSTRING of the fake is a heap string of ours.
HRESULT WINAPI FakeCreateString(LPCWSTR text, UINT32 length, HSTRING* out)
{
    // An HSTRING of the fake is a pointer to a heap wstring, and the created and deleted counts
    // let a test find leaked strings.
    if (!out) return E_POINTER;
    *out = reinterpret_cast<HSTRING>(new std::wstring(text, length));
    ++FakePdfPlatform::Current().stringsCreated;
    return S_OK;
}

HRESULT WINAPI FakeDeleteString(HSTRING string)
{
    // A null string is accepted and not counted.
    if (string) {
        delete reinterpret_cast<std::wstring*>(string);
        ++FakePdfPlatform::Current().stringsDeleted;
    }
    return S_OK;
}

// The factory is chosen by class name and interface; a scripted failure or a scripted null applies
// only to the document statics, and any other request gets REGDB_E_CLASSNOTREG.
HRESULT WINAPI FakeGetActivationFactory(HSTRING classId, REFIID iid, void** factory)
{
    FakePdfPlatform& fake = FakePdfPlatform::Current();
    ++fake.factoryCalls;
    *factory = nullptr;
    // A null class id is treated as an empty name, which matches neither class.
    const std::wstring name = classId ? *reinterpret_cast<std::wstring*>(classId) : std::wstring();
    if (name == kPdfDocumentClass && iid == kIID_IPdfDocumentStatics) {
        if (FAILED(fake.Script().documentFactoryHr)) return fake.Script().documentFactoryHr;
        if (fake.Script().documentFactoryNull) return S_OK;
        *factory = static_cast<IPdfDocumentStatics*>(new FakeStatics());
        return S_OK;
    }
    if (name == kPdfPageRenderOptionsClass && iid == kIID_IActivationFactory) {
        *factory = static_cast<IActivationFactory*>(new FakeOptionsFactory());
        return S_OK;
    }
    return REGDB_E_CLASSNOTREG;
}

HRESULT WINAPI FakeCreateStreamOnFile(LPCWSTR path, DWORD mode, REFIID iid, void** stream)
{
    FakePdfPlatform& fake = FakePdfPlatform::Current();
    *stream = nullptr;
    // Every call is recorded before any check, so failed opens appear in StreamOpens too.
    fake.RecordStreamOpen(path ? path : L"", mode);
    if (iid != kIID_IRandomAccessStream) return E_NOINTERFACE;
    // The scripted error applies only to read opens; opens in either mode then need the path to
    // exist already.
    if (mode == kFileAccessRead && FAILED(fake.Script().inputStreamHr)) return fake.Script().inputStreamHr;
    if (!path || GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES)
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    *stream = static_cast<IRandomAccessStream*>(new FakeRandomAccessStream(mode != kFileAccessRead));
    return S_OK;
}

} // namespace

zv::WinRtPdfEntryPoints FakePdfEntryPoints()
{
    zv::WinRtPdfEntryPoints table;
    table.roGetActivationFactory = FakeGetActivationFactory;
    table.windowsCreateString = FakeCreateString;
    table.windowsDeleteString = FakeDeleteString;
    table.createRandomAccessStreamOnFile = FakeCreateStreamOnFile;
    return table;
}

FakePdfPlatform::FakePdfPlatform(const FakePdfScript& script) : script_(script)
{
    // The global is set before the entry points are installed, so any call through them finds a
    // current platform.
    g_current = this;
    const zv::WinRtPdfEntryPoints table = FakePdfEntryPoints();
    zv::SetWinRtPdfEntryPointsForTests(&table);
}

FakePdfPlatform::~FakePdfPlatform()
{
    // The entry points are removed before the global is cleared, which is the reverse of
    // construction.
    zv::SetWinRtPdfEntryPointsForTests(nullptr);
    g_current = nullptr;
}

FakePdfPlatform& FakePdfPlatform::Current() { return *g_current; }

void FakePdfPlatform::RecordClose(const char* what)
{
    // Closes can come from other threads, so the list is guarded.
    std::lock_guard<std::mutex> hold(lock_);
    closes_.push_back(what);
}

void FakePdfPlatform::RecordStreamOpen(const std::wstring& path, DWORD mode)
{
    std::lock_guard<std::mutex> hold(lock_);
    opens_.push_back({path, mode});
}

void FakePdfPlatform::RecordDestination(uint32_t width, uint32_t height)
{
    // Only the latest size is kept.
    destWidth_ = width;
    destHeight_ = height;
}

std::vector<std::string> FakePdfPlatform::Closes() const
{
    // Hands back a copy taken under the lock, so callers can iterate without holding it.
    std::lock_guard<std::mutex> hold(lock_);
    return closes_;
}

std::vector<StreamOpen> FakePdfPlatform::StreamOpens() const
{
    // WriteOutput works on this copy, so a concurrent open cannot change the list while it is
    // being read.
    std::lock_guard<std::mutex> hold(lock_);
    return opens_;
}

} // namespace zvtest
