/*
 * Owns the thumbnail handlers and runs an extension's chain. Handlers sit in handlers_ in the
 * order added, and ids_ maps each lower-cased id to the latest one added under it. Find, Names and
 * RegistrationOrder fill the registry on first use. Generate asks Config for the extension's ids,
 * then for each takes the lock only to look the handler up, runs it unlocked and stops at the
 * first result with a bitmap, checking the deadline before each handler and once more at the end.
 */
#include "engine/HandlerRegistry.h"

#include "engine/Config.h"
#include "engine/InputSource.h"
#include "engine/Log.h"
#include "engine/StringUtil.h"
#include "engine/ThumbRequest.h"
#include "engine/ThumbResult.h"
#include "handlers/HandlerRegistration.h"

namespace zv {

HandlerRegistry& HandlerRegistry::Instance()
{
    static HandlerRegistry registry(Filling::Registered);
    return registry;
}

HandlerRegistry::HandlerRegistry(Filling filling) : filling_(filling) {}

HandlerRegistry::~HandlerRegistry()
{
    // The map's raw pointers go first; popping then destroys the handlers last-added first.
    ids_.clear();
    while (!handlers_.empty()) handlers_.pop_back();
}

void HandlerRegistry::Add(HandlerPtr handler)
{
    if (!handler) return;
    ScopedLock hold(lock_);
    const wchar_t* name = handler->Name();
    // A handler with a null name is filed under the empty id.
    std::wstring id = ToLower(name ? name : L"");
    handlers_.push_back(std::move(handler));
    // Overwrites any earlier mapping for the id; the earlier handler stays owned in handlers_.
    ids_[id] = handlers_.back().get();
}

void HandlerRegistry::EnsureInitialized()
{
    ScopedLock hold(lock_);
    // The lock is recursive, so Add, when called by the registration functions, can take it again.
    if (initialized_) return;
    // Set first: registration runs once per registry, also when it fails part-way.
    initialized_ = true;
    if (filling_ == Filling::Registered) {
        RegisterBuiltinHandlers(*this);
        RegisterExecHandlers(*this);
    }
    if (LogEnabled(kLogInfo)) {
        std::wstring list;
        for (const auto& [id, handler] : ids_) {
            if (!list.empty()) list += L", ";
            list += id;
            // Marks each handler that reports itself unavailable right now.
            if (!handler->IsAvailable()) list += L"(利用不可)";
        }
        LogWrite(kLogInfo, L"Handlers: %s", list.c_str());
    }
}

bool HandlerRegistry::Has(const std::wstring& id)
{
    ScopedLock hold(lock_);
    return ids_.count(ToLower(id)) != 0;
}

IThumbHandler* HandlerRegistry::Find(const std::wstring& id)
{
    ScopedLock hold(lock_);
    EnsureInitialized();
    auto it = ids_.find(ToLower(id));
    // The pointer stays valid while the registry lives, because handlers are never removed.
    return it == ids_.end() ? nullptr : it->second;
}

std::vector<std::wstring> HandlerRegistry::Names()
{
    ScopedLock hold(lock_);
    EnsureInitialized();
    std::vector<std::wstring> names;
    names.reserve(ids_.size());
    for (const auto& entry : ids_) names.push_back(entry.first);
    return names;
}

std::vector<std::wstring> HandlerRegistry::RegistrationOrder()
{
    ScopedLock hold(lock_);
    EnsureInitialized();
    std::vector<std::wstring> order;
    order.reserve(handlers_.size());
    for (const auto& handler : handlers_) {
        const wchar_t* name = handler->Name();
        order.push_back(ToLower(name ? name : L""));
    }
    return order;
}

HRESULT HandlerRegistry::Generate(const ThumbRequest& request, ThumbResult& result, std::wstring* usedId)
{
    if (usedId) usedId->clear();

    std::vector<std::wstring> chain = Config::Instance().HandlersForExtension(request.ext);
    if (chain.empty()) {
        if (LogEnabled(kLogDebug))
            LogWrite(kLogDebug, L"拡張子 %s に割り当てられたハンドラがありません", request.ext.c_str());
        // E_NOTIMPL tells the caller that no handler is configured for the extension, as opposed
        // to one that failed.
        return E_NOTIMPL;
    }

    // Every read of the input fails once the deadline has passed, so a slow input cannot hold
    // one handler past it.
    if (request.source) request.source->SetDeadline(request.deadline);

    // E_FAIL stands when no handler in the chain runs, e.g. all ids are unknown or unavailable.
    HRESULT last = E_FAIL;
    for (const std::wstring& id : chain) {
        if (request.deadline != 0 && GetTickCount64() >= request.deadline) {
            if (LogEnabled(kLogError)) LogWrite(kLogError, L"タイムアウト: %s", request.name.c_str());
            return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        }

        // Takes and releases the lock itself, so the handler below runs without it.
        IThumbHandler* handler = Find(id);
        if (!handler) {
            if (LogEnabled(kLogError))
                LogWrite(kLogError, L"ハンドラ '%s' は未登録です（INI のスペルを確認してください）", id.c_str());
            continue;
        }
        if (!handler->IsAvailable()) {
            if (LogEnabled(kLogDebug)) LogWrite(kLogDebug, L"ハンドラ '%s' は現在利用できません", id.c_str());
            continue;
        }

        const uint64_t start = GetTickCount64();
        HRESULT hr;
        try {
            hr = handler->Generate(request, result);
        } catch (...) {
            if (LogEnabled(kLogError))
                LogWrite(kLogError, L"ハンドラ '%s' が例外を投げました: %s", id.c_str(), request.name.c_str());
            // An exception counts as a failure, and the chain moves on to the next id.
            hr = E_UNEXPECTED;
        }
        const unsigned long long elapsed = GetTickCount64() - start;
        last = hr;

        // Both are needed: a success code without a bitmap counts as failure.
        if (SUCCEEDED(hr) && result.bitmap) {
            if (LogEnabled(kLogInfo))
                LogWrite(kLogInfo, L"OK  [%s] %llums  %s", id.c_str(), elapsed, request.name.c_str());
            if (usedId) *usedId = id;
            return S_OK;
        }

        // Nothing of a failed attempt may reach the next handler or the caller.
        result.Reset();
        if (LogEnabled(kLogDebug))
            LogWrite(kLogDebug, L"NG  [%s] hr=0x%08lX %llums  %s", id.c_str(), static_cast<unsigned long>(hr),
                     elapsed, request.name.c_str());
    }
    // The last handler ran out of time (its reads failed for the deadline): the request timed
    // out, whatever code the handler made of its failed reads.
    if (request.deadline != 0 && GetTickCount64() >= request.deadline) {
        if (LogEnabled(kLogError)) LogWrite(kLogError, L"タイムアウト: %s", request.name.c_str());
        return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    }
    // A last code that is a success without a bitmap becomes E_FAIL. E.g. with ids a, b where a
    // fails with E_INVALIDARG and b is unavailable, the result is E_INVALIDARG.
    return FAILED(last) ? last : E_FAIL;
}

} // namespace zv
