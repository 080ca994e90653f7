// Ranged-read interface that the container readers and codec parsers read through.
// zv::InputSource implements it on Windows; tests and the fuzzer use in-memory sources.
// No Windows header here: this code also builds natively for sanitizers and fuzzing.
#pragma once

#include <cstdint>
#include <vector>

namespace zv {

class ByteSource {
public:
    virtual ~ByteSource() = default;

    // Size of the input in bytes; 0 when it is not known.
    virtual uint64_t Size() const = 0;

    // Exact read: clears out, then fills it with `length` bytes from `offset`.
    // Length 0 gives true with an empty vector; more than 64 MiB, or a range that does not
    // lie within Size(), gives false without reading.
    virtual bool ReadAt(uint64_t offset, uint64_t length, std::vector<uint8_t>& out) = 0;
};

// Largest single ReadAt; bounds what a corrupt size field can make us allocate.
constexpr uint64_t kMaxReadAt = 67108864;

} // namespace zv
