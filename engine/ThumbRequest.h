// What a handler is asked for: the input, its name, the extension that chose the chain, the
// wanted edge and the deadline. Built by the caller; read-only for the registry and handlers.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace zv {

class InputSource;

struct ThumbRequest {
    InputSource* source = nullptr;  // not owned; null means there is no input
    std::wstring name;              // file path, stream name or a fixed text, for log lines
    std::wstring ext;               // lower case, with its dot
    uint32_t cx = 0;                // longest side wanted, in pixels
    uint64_t deadline = 0;          // GetTickCount64 value; 0 = none

    // The input as a file: its own path or a temporary copy of the stream, limited by
    // [general] maxspillmb. E_UNEXPECTED without a source.
    HRESULT GetLocalPath(std::wstring& out) const;
};

} // namespace zv
