// ByteSource over bytes in memory, for tests and the fuzzer. Counts its reads so tests can
// tell that nothing was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "keyframe/ByteSource.h"

namespace zv {

class MemoryByteSource : public ByteSource {
public:
    MemoryByteSource(const uint8_t* data, size_t length) : bytes_(data, data + length) {}
    explicit MemoryByteSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    uint64_t Size() const override { return bytes_.size(); }

    bool ReadAt(uint64_t offset, uint64_t length, std::vector<uint8_t>& out) override {
        ++reads_;
        out.clear();
        if (length == 0) return true;
        const uint64_t size = bytes_.size();
        if (length > kMaxReadAt || offset >= size || length > size - offset) return false;
        out.assign(bytes_.begin() + static_cast<ptrdiff_t>(offset),
                   bytes_.begin() + static_cast<ptrdiff_t>(offset + length));
        return true;
    }

    int Reads() const { return reads_; }

private:
    std::vector<uint8_t> bytes_;
    int reads_ = 0;
};

} // namespace zv
