// The Windows Runtime interfaces of the platform PDF renderer (Windows.Data.Pdf) and the few
// Windows.Foundation ones it hands out, which mingw-w64 has no header for. Declared from the
// public metadata: identifiers and method slots exactly as published; methods we never call keep
// their slot with a stand-in parameter type of the same size.
#pragma once

#include <windows.h>
#include <hstring.h>
#include <inspectable.h>

#include <cstdint>

namespace zv {
namespace winrt {

// {433A0B5F-C007-4788-90F2-08143D922599}
inline constexpr IID kIID_IPdfDocumentStatics = {
    0x433a0b5f, 0xc007, 0x4788, {0x90, 0xf2, 0x08, 0x14, 0x3d, 0x92, 0x25, 0x99}};
// {AC7EBEDD-80FA-4089-846E-81B77FF5A86C}
inline constexpr IID kIID_IPdfDocument = {
    0xac7ebedd, 0x80fa, 0x4089, {0x84, 0x6e, 0x81, 0xb7, 0x7f, 0xf5, 0xa8, 0x6c}};
// {9DB4B0C8-5320-4CFC-AD76-493FDAD0E594}
inline constexpr IID kIID_IPdfPage = {
    0x9db4b0c8, 0x5320, 0x4cfc, {0xad, 0x76, 0x49, 0x3f, 0xda, 0xd0, 0xe5, 0x94}};
// {3C98056F-B7CF-4C29-9A04-52D90267F425}
inline constexpr IID kIID_IPdfPageRenderOptions = {
    0x3c98056f, 0xb7cf, 0x4c29, {0x9a, 0x04, 0x52, 0xd9, 0x02, 0x67, 0xf4, 0x25}};
// {00000036-0000-0000-C000-000000000046}
inline constexpr IID kIID_IAsyncInfo = {
    0x00000036, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {5A648006-843A-4DA9-865B-9D26E5DFAD7B}
inline constexpr IID kIID_IAsyncAction = {
    0x5a648006, 0x843a, 0x4da9, {0x86, 0x5b, 0x9d, 0x26, 0xe5, 0xdf, 0xad, 0x7b}};
// {30D5A829-7FA4-4026-83BB-D75BAE4EA99E}
inline constexpr IID kIID_IClosable = {
    0x30d5a829, 0x7fa4, 0x4026, {0x83, 0xbb, 0xd7, 0x5b, 0xae, 0x4e, 0xa9, 0x9e}};
// {905A0FE1-BC53-11DF-8C49-001E4FC686DA}
inline constexpr IID kIID_IRandomAccessStream = {
    0x905a0fe1, 0xbc53, 0x11df, {0x8c, 0x49, 0x00, 0x1e, 0x4f, 0xc6, 0x86, 0xda}};
// IActivationFactory, {00000035-0000-0000-C000-000000000046}
inline constexpr IID kIID_IActivationFactory = {
    0x00000035, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Class names for RoGetActivationFactoryFn, whose classId is an HSTRING rather than a plain
// string, so each name goes through WindowsCreateStringFn first and the resulting HSTRING is freed
// with WindowsDeleteStringFn afterwards.
inline constexpr wchar_t kPdfDocumentClass[] = L"Windows.Data.Pdf.PdfDocument";
// The render options class is reached by default construction, through
// IActivationFactory::ActivateInstance below, and not through a statics interface as PdfDocument
// is.
inline constexpr wchar_t kPdfPageRenderOptionsClass[] = L"Windows.Data.Pdf.PdfPageRenderOptions";

// FileAccessMode of CreateRandomAccessStreamOnFile.
enum : DWORD {
    // Passed unchanged as CreateRandomAccessStreamOnFileFn's DWORD accessMode, so the values must
    // keep the platform's FileAccessMode numbering.
    kFileAccessRead = 0,
    kFileAccessReadWrite = 1,
};

// What IAsyncInfo::get_Status reports: Started means the operation is still running, results are
// valid only after Completed, and on Error get_ErrorCode gives the failing HRESULT.
enum AsyncStatus : int32_t {
    kAsyncStarted = 0,
    kAsyncCompleted = 1,
    kAsyncCanceled = 2,
    kAsyncError = 3,
};

// Windows.Foundation value types.
struct Size {
    // These value types cross the interface by value and by pointer, so the field order and the
    // FLOAT and BYTE types must match the runtime's layout exactly.
    FLOAT Width;
    FLOAT Height;
};
struct Rect {
    FLOAT X;
    FLOAT Y;
    FLOAT Width;
    FLOAT Height;
};
// The field order is A, R, G, B as the runtime declares it, not the B, G, R, A byte order of
// bitmap pixels; put_BackgroundColor takes it by value.
struct Color {
    BYTE A;
    BYTE R;
    BYTE G;
    BYTE B;
};

// Declared ahead because GetResults hands out an IPdfDocument and GetPage an IPdfPage before
// either interface is defined.
struct IPdfPage;
struct IPdfDocument;

// Passed through to the renderer only.
struct IRandomAccessStream : public IInspectable {};

// The slots follow IInspectable's in published order. A call goes through the vtable position
// alone, so reordering or dropping a method silently calls the wrong one. The interface is queried
// from an operation with kIID_IAsyncInfo to poll its status.
struct IAsyncInfo : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* errorCode) = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// Close releases the object's underlying resource ahead of its final Release.
struct IClosable : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// Completion handlers are never set by us: any interface pointer stands for them.
struct IAsyncAction : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE put_Completed(IUnknown* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Completed(IUnknown** handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetResults() = 0;
};

// IAsyncOperation<PdfDocument>: reached only as LoadFromStreamAsync's out-parameter.
struct IAsyncOperationPdfDocument : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE put_Completed(IUnknown* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Completed(IUnknown** handler) = 0;
    // Valid only once the status is Completed; on success the out-parameter holds a reference that
    // the caller must release.
    virtual HRESULT STDMETHODCALLTYPE GetResults(IPdfDocument** document) = 0;
};

// The stream loaders take an IRandomAccessStream, such as one opened by
// CreateRandomAccessStreamOnFileFn with kIID_IRandomAccessStream. The file loaders take an
// IInspectable because no storage-file interface is declared here.
struct IPdfDocumentStatics : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE LoadFromFileAsync(IInspectable* file,
                                                        IAsyncOperationPdfDocument** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE LoadFromFileWithPasswordAsync(
        IInspectable* file, HSTRING password, IAsyncOperationPdfDocument** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE LoadFromStreamAsync(IRandomAccessStream* stream,
                                                          IAsyncOperationPdfDocument** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE LoadFromStreamWithPasswordAsync(
        IRandomAccessStream* stream, HSTRING password, IAsyncOperationPdfDocument** operation) = 0;
};

struct IPdfDocument : public IInspectable {
    // The index is zero-based and must be below the value get_PageCount reports.
    virtual HRESULT STDMETHODCALLTYPE GetPage(UINT32 index, IPdfPage** page) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PageCount(UINT32* count) = 0;
    // boolean is the runtime's one-byte type, not the four-byte BOOL.
    virtual HRESULT STDMETHODCALLTYPE get_IsPasswordProtected(boolean* value) = 0;
};

struct IPdfPageRenderOptions : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_SourceRect(Rect* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_SourceRect(Rect value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DestinationWidth(UINT32* value) = 0;
    // Width and height of the rendered image in pixels.
    virtual HRESULT STDMETHODCALLTYPE put_DestinationWidth(UINT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DestinationHeight(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DestinationHeight(UINT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BackgroundColor(Color* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_BackgroundColor(Color value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsIgnoringHighContrast(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsIgnoringHighContrast(boolean value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BitmapEncoderId(GUID* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_BitmapEncoderId(GUID value) = 0;
};

struct IPdfPage : public IInspectable {
    // Writes an encoded image of the page into output; completion is reported through the returned
    // IAsyncAction.
    virtual HRESULT STDMETHODCALLTYPE RenderToStreamAsync(IRandomAccessStream* output,
                                                          IAsyncAction** action) = 0;
    virtual HRESULT STDMETHODCALLTYPE RenderWithOptionsToStreamAsync(IRandomAccessStream* output,
                                                                     IPdfPageRenderOptions* options,
                                                                     IAsyncAction** action) = 0;
    virtual HRESULT STDMETHODCALLTYPE PreparePageAsync(IAsyncAction** action) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Index(UINT32* value) = 0;
    // The page size in device-independent units; scaling it to a pixel edge gives the destination
    // width or height.
    virtual HRESULT STDMETHODCALLTYPE get_Size(Size* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Dimensions(IInspectable** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Rotation(int32_t* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PreferredZoom(FLOAT* value) = 0;
};

// IActivationFactory: the one method after IInspectable's.
struct IActivationFactory : public IInspectable {
    // Default-constructs the class; the caller queries the IInspectable it returns for the
    // interface it needs.
    virtual HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) = 0;
};

// The run-time entry points of combase.dll and shcore.dll.
using RoGetActivationFactoryFn = HRESULT(WINAPI*)(HSTRING classId, REFIID iid, void** factory);
using WindowsCreateStringFn = HRESULT(WINAPI*)(LPCWSTR text, UINT32 length, HSTRING* string);
using WindowsDeleteStringFn = HRESULT(WINAPI*)(HSTRING string);
using CreateRandomAccessStreamOnFileFn = HRESULT(WINAPI*)(LPCWSTR path, DWORD accessMode,
                                                          REFIID iid, void** stream);

} // namespace winrt
} // namespace zv
