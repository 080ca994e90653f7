// MSB-first bit reader for H.264 and VP9 headers. Running out of data or a malformed
// Exp-Golomb code sets a sticky error; reads after it return 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv {

class BitReader {
public:
    BitReader(const uint8_t* data, size_t length) : data_(data), bits_(static_cast<uint64_t>(length) * 8) {}

    bool Failed() const { return failed_; }
    uint64_t BitsLeft() const { return failed_ ? 0 : bits_ - pos_; }

    // u(n), n from 0 to 32; a wider n is an error.
    uint32_t U(int n) {
        if (n < 0 || n > 32) {
            failed_ = true;
            return 0;
        }
        if (failed_ || static_cast<uint64_t>(n) > bits_ - pos_) {
            failed_ = true;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            const uint8_t byte = data_[pos_ >> 3];
            v = (v << 1) | ((byte >> (7 - (pos_ & 7))) & 1u);
            ++pos_;
        }
        return static_cast<uint32_t>(v);
    }

    void Skip(uint64_t n) {
        if (failed_ || n > bits_ - pos_) {
            failed_ = true;
            return;
        }
        pos_ += n;
    }

    // ue(v): at most 31 leading zero bits, so the value always fits 32 bits.
    uint32_t Ue() {
        int zeros = 0;
        for (;;) {
            if (failed_) return 0;
            const uint32_t bit = U(1);
            if (failed_) return 0;
            if (bit) break;
            if (++zeros > 31) {
                failed_ = true;
                return 0;
            }
        }
        const uint64_t suffix = U(zeros);
        if (failed_) return 0;
        return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + suffix);
    }

    // se(v): 1, -1, 2, -2 ... from ue(v); the extreme magnitudes fit int32.
    int32_t Se() {
        const uint64_t k = Ue();
        if (failed_) return 0;
        const int64_t magnitude = static_cast<int64_t>((k + 1) / 2);
        return static_cast<int32_t>((k & 1) ? magnitude : -magnitude);
    }

private:
    const uint8_t* data_;
    uint64_t bits_;
    uint64_t pos_ = 0;
    bool failed_ = false;
};

} // namespace zv
