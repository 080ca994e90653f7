// Byte builders and sources for the key-frame tests: big-endian numbers, a sparse
// source that stands for a huge file with a few written regions; the log capture comes along.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "keyframe/ByteSource.h"

namespace zvtest {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes BeN(uint64_t value, int bytes) {
    Bytes out(static_cast<size_t>(bytes));
    for (int i = bytes - 1; i >= 0; --i, value >>= 8) out[static_cast<size_t>(i)] = static_cast<uint8_t>(value);
    return out;
}
inline Bytes Be16(uint64_t v) { return BeN(v, 2); }
inline Bytes Be32(uint64_t v) { return BeN(v, 4); }
inline Bytes Be64(uint64_t v) { return BeN(v, 8); }
inline Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }
inline Bytes Zeros(size_t n) { return Bytes(n, 0); }

// A file of any size whose bytes are zero except for the regions written into it; counts reads.
class SparseSource : public zv::ByteSource {
public:
    explicit SparseSource(uint64_t size) : size_(size) {}

    void Put(uint64_t offset, const Bytes& bytes) { regions_[offset] = bytes; }

    uint64_t Size() const override { return size_; }

    bool ReadAt(uint64_t offset, uint64_t length, std::vector<uint8_t>& out) override {
        out.clear();
        if (length == 0) return true;
        if (length > zv::kMaxReadAt || offset >= size_ || length > size_ - offset) return false;
        ++reads;
        bytesRead += length;
        out.assign(static_cast<size_t>(length), 0);
        for (const auto& [at, bytes] : regions_) {
            const uint64_t end = at + bytes.size();
            if (end <= offset || at >= offset + length) continue;
            const uint64_t from = std::max(at, offset);
            const uint64_t to = std::min(end, offset + length);
            std::memcpy(out.data() + (from - offset), bytes.data() + (from - at), static_cast<size_t>(to - from));
        }
        return true;
    }

    int reads = 0;
    uint64_t bytesRead = 0;

private:
    uint64_t size_;
    std::map<uint64_t, Bytes> regions_;
};

// UTF-8 of a test's expected Japanese text, written as a u8 literal.
inline std::string U8(const char8_t* text) { return std::string(reinterpret_cast<const char*>(text)); }

} // namespace zvtest
