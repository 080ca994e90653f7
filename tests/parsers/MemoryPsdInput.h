// The PSD parser's input over bytes in memory, counting what it was asked for; its deadline
// passes after a chosen number of Expired() questions.
#pragma once

#include "handlers/PsdParser.h"

#include <cstdint>
#include <vector>

namespace zvtest {

class MemoryPsdInput final : public zv::PsdInput {
public:
    MemoryPsdInput(const uint8_t* data, size_t size) : data_(data), size_(size), reported_(size) {}
    explicit MemoryPsdInput(const std::vector<uint8_t>& bytes) : MemoryPsdInput(bytes.data(), bytes.size()) {}

    // Size() answers this instead (0 = unknown), reads still see only the real bytes.
    void ReportSize(uint64_t size) { reported_ = size; }
    // Expired() answers true from its n-th question on (counting from 1); 0 = never.
    void ExpireAfter(unsigned n) { expireAfter_ = n; }

    uint64_t Size() const override { return reported_; }
    bool ReadRange(uint64_t offset, uint64_t length, std::vector<uint8_t>& out) override
    {
        out.clear();
        ++reads;
        largestRead = length > largestRead ? length : largestRead;
        if (length == 0 || offset >= size_) return false;
        const uint64_t take = length < size_ - offset ? length : size_ - offset;
        out.assign(data_ + offset, data_ + offset + take);
        return take == length;
    }
    bool Expired() override
    {
        ++expiredQuestions;
        return expireAfter_ != 0 && expiredQuestions >= expireAfter_;
    }

    unsigned reads = 0;
    uint64_t largestRead = 0;
    unsigned expiredQuestions = 0;

private:
    const uint8_t* data_;
    size_t size_;
    uint64_t reported_;
    unsigned expireAfter_ = 0;
};

} // namespace zvtest
