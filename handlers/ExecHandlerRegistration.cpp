/*
 * Walks every configuration section whose name starts with "handler:", keeps those whose type is
 * "exec" in any letter case, and adds an ExecHandler under the id after the prefix unless the
 * registry already holds that id; each skip of a taken id and each registration is logged at info
 * level.
 */
#include "handlers/HandlerRegistration.h"

#include "engine/Config.h"
#include "engine/HandlerRegistry.h"
#include "engine/Log.h"
#include "engine/StringUtil.h"
#include "handlers/ExecHandler.h"

namespace zv {

void RegisterExecHandlers(HandlerRegistry& registry)
{
    Config& config = Config::Instance();
    const std::wstring prefix = L"handler:";
    for (const std::wstring& section : config.SectionsWithPrefix(prefix)) {
        if (!EqualsNoCase(config.GetString(section, L"type", L""), L"exec")) continue;
        const std::wstring id = section.substr(prefix.size());
        // A section named only "[handler:]" gives an empty id and is skipped.
        if (id.empty()) continue;
        // An exec definition never replaces a built-in handler: its keys stay that handler's.
        if (registry.Has(id)) {
            if (LogEnabled(kLogInfo))
                LogWrite(kLogInfo, L"[handler:%s] は組み込みのハンドラなので、Type = exec の定義は使いません",
                         id.c_str());
            continue;
        }
        registry.Add(HandlerPtr(new ExecHandler(id)));
        if (LogEnabled(kLogInfo)) LogWrite(kLogInfo, L"exec ハンドラを登録: %s", id.c_str());
    }
}

} // namespace zv
