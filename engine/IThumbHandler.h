// The interface of every format handler. A handler succeeds only with a non-negative HRESULT
// and a bitmap left in the result; it sets the alpha type.
#pragma once

#include <windows.h>

#include <memory>

namespace zv {

struct ThumbRequest;
struct ThumbResult;

class IThumbHandler {
public:
    virtual ~IThumbHandler() = default;

    // The handler id: lower-case, NUL-terminated, living as long as the handler.
    virtual const wchar_t* Name() const = 0;

    // Whether the handler can run now (in-process handlers always can).
    virtual bool IsAvailable() = 0;

    // May run on several threads at once.
    virtual HRESULT Generate(const ThumbRequest& request, ThumbResult& result) = 0;
};

using HandlerPtr = std::unique_ptr<IThumbHandler>;

} // namespace zv
