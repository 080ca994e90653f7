// The byte-level half of the XMP handler: a plain scan of a file's head for xmpGImg:image
// thumbnails (element and attribute form) and their lenient base64 decoding. No Windows header,
// so that the same code runs under the native sanitizers and in the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zv {

// Standard alphabet; "&...;" character references and every other character outside the
// alphabet are skipped, "=" ends the data, a trailing group of 2 or 3 values still counts.
std::vector<uint8_t> DecodeBase64Lenient(const uint8_t* text, size_t length);

// A JPEG (FF D8, at least 4 bytes) or PNG (89 50, at least 9 bytes).
bool IsUsableXmpThumbnail(const std::vector<uint8_t>& bytes);

struct XmpScanResult {
    std::vector<uint8_t> best;  // the largest usable candidate; empty when none
    int passes = 0;             // occurrences met
};

// At most 8 occurrences; expired (may be empty) is asked before each one and stops the scan.
XmpScanResult ScanXmpThumbnails(const uint8_t* data, size_t length, const std::function<bool()>& expired);

} // namespace zv
