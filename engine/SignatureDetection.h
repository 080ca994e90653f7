// Which extension the first 64 bytes of an input suggest, by the [signatures] entries of the
// configuration ("offset:hexbytes = ext").
#pragma once

#include <string>

namespace zv {

class InputSource;

// The extension with its dot, or empty when nothing matched (or there is no source).
std::wstring DetectFormatBySignature(InputSource* source);

} // namespace zv
