#include "engine/InputSource.h"

#include "engine/DeadlineStream.h"
#include "engine/Log.h"
#include "engine/StringUtil.h"

#include <cwctype>
#include <new>

namespace zv {

namespace {

constexpr uint64_t kReadPiece = 4194304;        // 4 MiB per stream read
constexpr uint64_t kHeadDefaultCap = 33554432;  // 32 MiB when the size is unknown
constexpr ULONG kCopyBuffer = 1048576;          // 1 MiB per copy step

bool IsAbsoluteName(const std::wstring& name)
{
    if (name.size() < 3) return false;
    if (name[0] == L'\\' && name[1] == L'\\') return true;
    return iswalpha(name[0]) && name[1] == L':' && (name[2] == L'\\' || name[2] == L'/');
}

// The name is the stream's own file only when it is an absolute path to a file of exactly the
// stream's size; anything else may be a different file or none at all.
bool NameIsTheFile(const std::wstring& name, uint64_t streamSize)
{
    if (streamSize == 0 || !IsAbsoluteName(name)) return false;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    uint64_t fileSize = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return fileSize == streamSize;
}

// The hint becomes part of a path: anything that could leave the file name (a separator, a
// stream name after ":", wildcards, control characters) falls back to ".bin".
std::wstring SpillSuffix(const std::wstring& hint)
{
    if (hint.empty()) return L".bin";
    for (wchar_t c : hint) {
        if (c < 0x20 || wcschr(L"\\/:*?\"<>|", c)) return L".bin";
    }
    return hint;
}

HRESULT LastErrorHr()
{
    DWORD err = GetLastError();
    return err ? HRESULT_FROM_WIN32(err) : E_FAIL;
}

} // namespace

std::unique_ptr<InputSource> InputSource::FromFile(const std::wstring& path)
{
    std::unique_ptr<InputSource> src(new InputSource());
    src->path_ = path;
    src->size_ = FileSize(path);
    return src;
}

std::unique_ptr<InputSource> InputSource::FromStream(IStream* stream)
{
    std::unique_ptr<InputSource> src(new InputSource());
    if (!stream) return src;
    src->stream_.Reset(stream);

    STATSTG stat{};
    if (FAILED(stream->Stat(&stat, STATFLAG_DEFAULT))) {
        stat = STATSTG{};
        if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return src;
        stat.pwcsName = nullptr;
    }
    CoTaskMemPtr<wchar_t> statName(stat.pwcsName);
    src->size_ = stat.cbSize.QuadPart;
    if (!statName) return src;

    std::wstring name(statName.Get());
    if (NameIsTheFile(name, src->size_)) {
        src->path_ = name;
        if (LogEnabled(kLogDebug))
            LogWrite(kLogDebug, L"ストリームから元のファイルの場所が分かりました: %s", name.c_str());
    } else if (LogEnabled(kLogDebug)) {
        LogWrite(kLogDebug, L"ストリームの名前 \"%s\" からは場所が分かりません（ストリームのまま読みます）",
                 name.c_str());
    }
    return src;
}

InputSource::~InputSource()
{
    if (!spillPath_.empty()) DeleteFileW(spillPath_.c_str());
}

bool InputSource::DeadlinePassed() const
{
    const uint64_t deadline = deadline_.load();
    return deadline != 0 && GetTickCount64() >= deadline;
}

bool InputSource::ReadRange(uint64_t offset, uint64_t length, std::vector<uint8_t>& out)
{
    if (!path_.empty()) {
        if (DeadlinePassed()) {
            out.clear();
            return false;
        }
        return ReadFileRange(path_, offset, length, out);
    }

    out.clear();
    if (length == 0 || !stream_) return false;

    ScopedLock hold(lock_);
    LARGE_INTEGER move;
    move.QuadPart = static_cast<LONGLONG>(offset);
    if (static_cast<int64_t>(offset) < 0 || FAILED(stream_->Seek(move, STREAM_SEEK_SET, nullptr)))
        return false;

    try {
        out.resize(static_cast<size_t>(length));
        uint64_t got = 0;
        // The deadline is looked at before every piece: a slow stream ends within the time
        // limit plus one read (a read that never returns cannot be interrupted).
        while (got < length && !DeadlinePassed()) {
            ULONG want = static_cast<ULONG>(length - got < kReadPiece ? length - got : kReadPiece);
            ULONG n = 0;
            HRESULT hr = stream_->Read(out.data() + got, want, &n);
            if (FAILED(hr) || n == 0) break;
            // A stream claiming more than asked must not push us past the buffer.
            got += n < want ? n : want;
        }
        out.resize(static_cast<size_t>(got));
        return got == length;
    } catch (...) {
        out.clear();
        out.shrink_to_fit();
        return false;
    }
}

bool InputSource::ReadAt(uint64_t offset, uint64_t length, std::vector<uint8_t>& out)
{
    out.clear();
    if (length == 0) return true;
    if (length > kMaxReadAt) return false;
    if (offset >= size_ || length > size_ - offset) return false;
    return ReadRange(offset, length, out) && out.size() == length;
}

bool InputSource::ReadHead(std::vector<uint8_t>& out, uint64_t maxBytes)
{
    uint64_t length;
    if (size_ != 0)
        length = (maxBytes != 0 && size_ > maxBytes) ? maxBytes : size_;
    else
        length = maxBytes != 0 ? maxBytes : kHeadDefaultCap;
    ReadRange(0, length, out);
    return !out.empty();
}

IStream* InputSource::Stream()
{
    if (!stream_) return nullptr;
    LARGE_INTEGER zero{};
    stream_->Seek(zero, STREAM_SEEK_SET, nullptr);
    return stream_.Get();
}

HRESULT InputSource::BoundedStream(ComPtr<IStream>& out)
{
    out.Reset();
    IStream* stream = Stream();
    if (!stream) return E_UNEXPECTED;
    return MakeDeadlineStream(stream, deadline_.load(), out.Put());
}

HRESULT InputSource::GetFilePath(const std::wstring& extensionHint, uint64_t maxBytes, std::wstring& out)
{
    out.clear();
    if (!path_.empty()) {
        out = path_;
        return S_OK;
    }

    ScopedLock hold(lock_);
    if (!spillPath_.empty()) {
        out = spillPath_;
        return S_OK;
    }
    if (!stream_) return E_UNEXPECTED;

    if (maxBytes != 0 && size_ > maxBytes) {
        if (LogEnabled(kLogError))
            LogWrite(kLogError,
                     L"ストリームが大きすぎて一時ファイルに展開できません (%llu バイト > 上限 %llu バイト)。"
                     L"必要なら Zentrove.ini の [general] MaxSpillMB を増やしてください"
                     L"（一時フォルダにファイル全体をコピーするので、ディスクの空きと時間が要ります）。",
                     static_cast<unsigned long long>(size_), static_cast<unsigned long long>(maxBytes));
        return E_FAIL;
    }

    std::wstring tempPath = MakeTempPath(L"zentrove_in", SpillSuffix(extensionHint));
    if (tempPath.empty()) return E_FAIL;

    HRESULT copyHr = S_OK;
    uint64_t total = 0;
    {
        UniqueHandle file(CreateFileW(tempPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr));
        if (!file) return LastErrorHr();

        LARGE_INTEGER zero{};
        stream_->Seek(zero, STREAM_SEEK_SET, nullptr);
        try {
            std::vector<uint8_t> buffer(kCopyBuffer, 0);
            for (;;) {
                if (DeadlinePassed()) { copyHr = kDeadlineReadHr; break; }
                ULONG n = 0;
                HRESULT hr = stream_->Read(buffer.data(), kCopyBuffer, &n);
                // A read error must not pass for the end of the stream: the copy would be a
                // truncated file served as the whole input for the source's life.
                if (FAILED(hr)) { copyHr = hr; break; }
                if (n == 0) break;
                if (n > kCopyBuffer) n = kCopyBuffer;
                DWORD written = 0;
                if (!WriteFile(file.Get(), buffer.data(), n, &written, nullptr) || written != n) {
                    copyHr = LastErrorHr();
                    break;
                }
                total += n;
                if (maxBytes != 0 && total > maxBytes) { copyHr = E_FAIL; break; }
            }
        } catch (...) {
            copyHr = E_OUTOFMEMORY;
        }
    }

    if (FAILED(copyHr) || total == 0) {
        DeleteFileW(tempPath.c_str());
        return FAILED(copyHr) ? copyHr : E_FAIL;
    }

    // Owned by the source before anything else can throw, so the destructor deletes it.
    spillPath_.swap(tempPath);
    if (LogEnabled(kLogDebug))
        LogWrite(kLogDebug, L"ストリームを一時ファイルへ展開しました (%llu バイト): %s",
                 static_cast<unsigned long long>(total), spillPath_.c_str());
    out = spillPath_;
    return S_OK;
}

} // namespace zv
