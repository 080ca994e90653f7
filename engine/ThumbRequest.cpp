/*
 * Turns the request's input into a local file path, with a byte limit taken from the
 * configuration.
 */
#include "engine/ThumbRequest.h"

#include "engine/Config.h"
#include "engine/InputSource.h"

namespace zv {

HRESULT ThumbRequest::GetLocalPath(std::wstring& out) const
{
    out.clear();
    if (!source) return E_UNEXPECTED;
    int32_t mb = Config::Instance().GetInt(L"general", L"maxspillmb", 256);
    // Example: 256 MiB gives 268435456 bytes; a setting below 1 gives 0.
    uint64_t limit = mb < 1 ? 0 : static_cast<uint64_t>(mb) * 1048576;
    return source->GetFilePath(ext, limit, out);
}

} // namespace zv
