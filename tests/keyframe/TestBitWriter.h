// Builds H.264 and VP9 header bits for the tests: u(n), ue(v), se(v), MSB first.
#pragma once

#include <cstdint>
#include <vector>

namespace zvtest {

class TestBitWriter {
public:
    TestBitWriter& U(int bits, uint64_t value) {
        for (int i = bits - 1; i >= 0; --i) Bit((value >> i) & 1);
        return *this;
    }
    TestBitWriter& Ue(uint64_t value) {
        const uint64_t code = value + 1;
        int width = 0;
        while ((code >> width) > 1) ++width;
        U(width, 0);
        return U(width + 1, code);
    }
    TestBitWriter& Se(int64_t value) {
        return Ue(value > 0 ? static_cast<uint64_t>(2 * value - 1) : static_cast<uint64_t>(-2 * value));
    }
    // Pads with a stop bit and zeros to a whole byte, as an RBSP trailer does.
    std::vector<uint8_t> Bytes() const {
        TestBitWriter copy = *this;
        copy.Bit(1);
        while (copy.bits_ % 8) copy.Bit(0);
        return copy.bytes_;
    }
    // Exactly the bits written so far, zero-padded to a byte.
    std::vector<uint8_t> RawBytes() const { return bytes_; }

private:
    void Bit(uint64_t b) {
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
        ++bits_;
    }
    std::vector<uint8_t> bytes_;
    uint64_t bits_ = 0;
};

} // namespace zvtest
