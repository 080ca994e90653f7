/*
 * Reads the head of the request's source, up to a configured number of MiB, and passes it to
 * ScanXmpThumbnails together with a check against the request's deadline. The largest candidate is
 * then passed to WicDecodeMemory with request.cx. When the source is missing, the read fails or
 * nothing is found, the result is an error, and a debug line is written when no candidate was
 * found.
 */
#include "handlers/XmpHandler.h"

#include "engine/Config.h"
#include "engine/Imaging.h"
#include "engine/InputSource.h"
#include "engine/Log.h"
#include "engine/ThumbRequest.h"
#include "engine/ThumbResult.h"
#include "handlers/XmpScan.h"

#include <algorithm>
#include <vector>

namespace zv {

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr size_t kMinHead = 64;

} // namespace

const wchar_t* XmpHandler::Name() const { return L"xmp"; }

bool XmpHandler::IsAvailable() { return true; }

HRESULT XmpHandler::Generate(const ThumbRequest& request, ThumbResult& result)
{
    // The setting is read with 32 passed as its default and clamped to 1..512, so the head read is
    // at most 512 MiB; 32 gives 33554432 bytes.
    const int32_t mb = std::clamp<int32_t>(Config::Instance().GetInt(L"handler:xmp", L"maxscanmb", 32), 1, 512);
    InputSource* source = request.source;
    if (!source) return E_UNEXPECTED;

    std::vector<uint8_t> head;
    if (!source->ReadHead(head, static_cast<uint64_t>(mb) * kMiB) || head.size() < kMinHead) return E_FAIL;

    const uint64_t deadline = request.deadline;
    // A deadline of 0 means none, so the scan then stops only by itself.
    const XmpScanResult scan = ScanXmpThumbnails(head.data(), head.size(), [deadline] {
        return deadline != 0 && GetTickCount64() >= deadline;
    });
    if (scan.best.empty()) {
        if (LogEnabled(kLogDebug)) LogWrite(kLogDebug, L"XMP サムネイルなし: %s", request.name.c_str());
        return E_FAIL;
    }
    if (LogEnabled(kLogDebug))
        LogWrite(kLogDebug, L"XMP サムネイル %u バイト（候補 %d 件）", static_cast<unsigned>(scan.best.size()),
                 scan.passes);
    return WicDecodeMemory(scan.best.data(), scan.best.size(), request.cx, result, false);
}

HandlerPtr MakeXmpHandler() { return HandlerPtr(new XmpHandler()); }

} // namespace zv
