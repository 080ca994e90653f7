// Owner of all handlers, keyed by lower-case id, and the chain dispatch that runs an
// extension's handlers from left to right until one leaves a bitmap.
#pragma once

#include "engine/Holders.h"
#include "engine/IThumbHandler.h"

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace zv {

struct ThumbRequest;
struct ThumbResult;

class HandlerRegistry {
public:
    enum class Filling {
        Registered,  // fills itself on first use with the built-in and configured handlers
        AddedOnly,   // holds only what Add gives it (a registry a test builds)
    };

    // The process's one registry, created on first use, filled with the registered handlers.
    static HandlerRegistry& Instance();

    explicit HandlerRegistry(Filling filling);
    // Destroys the handlers from the last added to the first.
    ~HandlerRegistry();
    HandlerRegistry(const HandlerRegistry&) = delete;
    HandlerRegistry& operator=(const HandlerRegistry&) = delete;

    // Takes the handler over; a later handler with the same id hides an earlier one, which
    // stays owned. Null is ignored.
    void Add(HandlerPtr handler);

    // Runs the registration once (also when it fails part-way) and logs the "Handlers:" line.
    void EnsureInitialized();

    // Does not trigger the registration.
    bool Has(const std::wstring& id);
    // The handler mapped to the lower-cased id, or null; registers first.
    IThumbHandler* Find(const std::wstring& id);
    // Mapped ids in sorted order; registers first.
    std::vector<std::wstring> Names();
    // Ids of all owned handlers in the order they were added, hidden ones included.
    std::vector<std::wstring> RegistrationOrder();

    // Runs request.ext's chain; S_OK with a bitmap in result, or the failure of the last handler
    // that ran. usedId (optional) receives the id that succeeded and is cleared otherwise.
    // Holds no lock while a handler runs.
    HRESULT Generate(const ThumbRequest& request, ThumbResult& result, std::wstring* usedId = nullptr);

private:
    CriticalSection lock_;
    std::vector<HandlerPtr> handlers_;
    std::map<std::wstring, IThumbHandler*> ids_;
    bool initialized_ = false;
    Filling filling_;
};

} // namespace zv
