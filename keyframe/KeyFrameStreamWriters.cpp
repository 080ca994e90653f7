// The stream writers of CodecConfig: one key-frame sample in container form to a standalone
// elementary stream that an outside decoder opens by itself.
#include "keyframe/CodecConfig.h"
#include "keyframe/CodecHeaders.h"

namespace zv {

namespace {

// Each parameter set and NAL unit is written behind this four-byte Annex B start code.
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
// A leb128 size longer than 8 bytes (56 value bits) counts as malformed.
constexpr size_t kMaxLeb128Bytes = 8;

void AppendUnit(std::vector<uint8_t>& out, const uint8_t* data, size_t length) {
    out.insert(out.end(), kStartCode, kStartCode + 4);
    out.insert(out.end(), data, data + length);
}

// Reads a big-endian 16-bit length at pos and the unit after it; false when either runs past end.
bool AppendLengthPrefixedSet(const std::vector<uint8_t>& rec, size_t& pos, std::vector<uint8_t>& out) {
    const size_t end = rec.size();
    // pos > end is tested first so that end - pos cannot wrap; for example, end 10 and pos 9 leave
    // 1 byte, too few for the length.
    if (pos > end || 2 > end - pos) return false;
    const size_t n = (size_t{rec[pos]} << 8) | rec[pos + 1];
    pos += 2;
    if (n > end - pos) return false;
    AppendUnit(out, rec.data() + pos, n);
    pos += n;
    return true;
}

bool AppendAvcParameterSets(const std::vector<uint8_t>& rec, std::vector<uint8_t>& out) {
    // Needs at least 7 bytes, which ToAnnexB checks. SPS count in byte 5's low bits, sets from
    // byte 6, then a PPS-count byte and the PPS; trailing bytes are ignored.
    size_t pos = 6;
    const int spsCount = rec[5] & 0x1F;
    for (int i = 0; i < spsCount; ++i) {
        if (!AppendLengthPrefixedSet(rec, pos, out)) return false;
    }
    if (pos >= rec.size()) return false;
    const int ppsCount = rec[pos++];
    for (int i = 0; i < ppsCount; ++i) {
        if (!AppendLengthPrefixedSet(rec, pos, out)) return false;
    }
    return true;
}

bool AppendHevcParameterSets(const std::vector<uint8_t>& rec, std::vector<uint8_t>& out) {
    const size_t end = rec.size();
    // Needs at least 23 bytes, which ToAnnexB checks; byte 22 counts the arrays that start at byte
    // 23.
    const int arrays = rec[22];
    size_t pos = 23;
    for (int a = 0; a < arrays; ++a) {
        // NAL unit type and completeness flag, then the unit count.
        if (pos > end || 3 > end - pos) return false;
        const size_t count = (size_t{rec[pos + 1]} << 8) | rec[pos + 2];
        pos += 3;
        for (size_t i = 0; i < count; ++i) {
            if (!AppendLengthPrefixedSet(rec, pos, out)) return false;
        }
    }
    return true;
}

// Seven bits per byte, least significant first, with the high bit set while more follow; 300 gives
// AC 02, and 0 gives 00.
void PutLeb128(std::vector<uint8_t>& out, uint64_t value) {
    do {
        uint8_t byte = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
        if (value != 0) byte |= 0x80;
        out.push_back(byte);
    } while (value != 0);
}

// Offsets into the sample: start is the header byte, and payloadStart follows the header and any
// size field.
struct ObuRef {
    size_t start;
    size_t headerLength;
    size_t payloadStart;
    size_t payloadLength;
    int type;
};

// Calls visit for each OBU of the sample in order; false, part-way, at a malformed one.
template <typename Visit>
bool ForEachObu(const uint8_t* sample, size_t length, Visit visit) {
    size_t pos = 0;
    while (pos < length) {
        const uint8_t header = sample[pos];
        // The forbidden bit must be 0. Bit 0x04 adds a second header byte, bit 0x02 means a leb128
        // size follows, and bits 3 to 6 give the type.
        if (header & 0x80) return false;
        const size_t headerLength = (header & 0x04) ? 2 : 1;
        if (headerLength > length - pos) return false;
        size_t p = pos + headerLength;
        size_t payloadLength = 0;
        if (header & 0x02) {
            uint64_t value = 0;
            bool done = false;
            for (size_t i = 0; i < kMaxLeb128Bytes; ++i) {
                if (p >= length) return false;
                const uint8_t b = sample[p++];
                value |= uint64_t{b & 0x7Fu} << (7 * i);
                if (!(b & 0x80)) {
                    done = true;
                    break;
                }
            }
            if (!done) return false;
            // A size that runs past the sample is malformed; an OBU without a size field takes the
            // rest of the sample.
            if (value > length - p) return false;
            payloadLength = static_cast<size_t>(value);
        } else {
            payloadLength = length - p;
        }
        visit(ObuRef{pos, headerLength, p, payloadLength, (header >> 3) & 0x0F});
        pos = p + payloadLength;
    }
    return true;
}

} // namespace

bool CodecConfig::ToAnnexB(const uint8_t* sample, size_t length, std::vector<uint8_t>& out) const {
    out.clear();
    // The low 2 bits of avcC byte 4 or hvcC byte 21 give field sizes: 0, 1 and 3 mean 1, 2 and 4
    // bytes; 2 (3 bytes) is refused below.
    int lengthSizeMinusOne = 0;
    if (codec == VideoCodec::H264) {
        if (config.size() < 7) return false;
        lengthSizeMinusOne = config[4] & 3;
        if (!AppendAvcParameterSets(config, out)) return false;
    } else if (codec == VideoCodec::Hevc) {
        if (config.size() < 23) return false;
        lengthSizeMinusOne = config[21] & 3;
        if (!AppendHevcParameterSets(config, out)) return false;
    } else {
        return false;
    }

    if (length == 0 || lengthSizeMinusOne == 2) return false;
    const size_t fieldSize = static_cast<size_t>(lengthSizeMinusOne) + 1;
    size_t pos = 0;
    size_t units = 0;
    // Zero-length units are skipped. Success needs an exact fit with at least one unit; for
    // example, 4-byte fields and 00 00 00 02 AA BB give one unit ending at 6.
    while (fieldSize <= length - pos) {
        uint64_t n = 0;
        for (size_t i = 0; i < fieldSize; ++i) n = (n << 8) | sample[pos + i];
        pos += fieldSize;
        if (n != 0) {
            if (n > length - pos) return false;
            AppendUnit(out, sample + pos, static_cast<size_t>(n));
            ++units;
            pos += static_cast<size_t>(n);
        }
        if (pos == length) return units > 0;
    }
    // A partial length field left over: the sample was not consumed exactly.
    return false;
}

bool CodecConfig::ToAv1Obu(const uint8_t* sample, size_t length, std::vector<uint8_t>& out) const {
    out.clear();
    // Two passes instead of a list of OBUs: a 32 MiB sample can hold 16 million of them.
    bool hasSequenceHeader = false;
    if (!ForEachObu(sample, length, [&](const ObuRef& obu) { hasSequenceHeader |= obu.type == 1; })) return false;

    // 0x12 0x00 is a temporal delimiter header (type 2, size bit set) with size 0.
    out.push_back(0x12);
    out.push_back(0x00);
    // The first 4 av1C bytes are fixed fields, and whatever follows them is copied as stored.
    if (!hasSequenceHeader && config.size() > 4) out.insert(out.end(), config.begin() + 4, config.end());
    // The first pass checked the whole sample, so this pass over the same bytes cannot stop
    // part-way; each OBU gets its size bit set and a new leb128 size.
    ForEachObu(sample, length, [&](const ObuRef& obu) {
        if (obu.type == 2) return;  // our own temporal delimiter leads the stream
        out.push_back(static_cast<uint8_t>(sample[obu.start] | 0x02));
        if (obu.headerLength == 2) out.push_back(sample[obu.start + 1]);
        PutLeb128(out, obu.payloadLength);
        out.insert(out.end(), sample + obu.payloadStart, sample + obu.payloadStart + obu.payloadLength);
    });
    // At least one byte must follow the 2-byte delimiter.
    return out.size() >= 3;
}

bool CodecConfig::ToIvf(const uint8_t* frame, size_t length, std::vector<uint8_t>& out) const {
    out.clear();
    // The frame size field is 32 bits, so a longer frame is refused.
    if (length == 0 || static_cast<uint64_t>(length) > 0xFFFFFFFFu) return false;
    const auto putLe32 = [&out](uint32_t v) {
        PutLe16(out, static_cast<uint16_t>(v & 0xFFFF));
        PutLe16(out, static_cast<uint16_t>(v >> 16));
    };
    // A 32-byte file header plus a 12-byte frame header gives length + 44.
    out.reserve(length + 44);
    out.insert(out.end(), {'D', 'K', 'I', 'F'});
    PutLe16(out, 0);   // version
    PutLe16(out, 32);  // header size
    out.insert(out.end(), {'V', 'P', '9', '0'});
    // A width or height that does not fit 16 bits is written as 0.
    PutLe16(out, width < 65536 ? static_cast<uint16_t>(width) : 0);
    PutLe16(out, height < 65536 ? static_cast<uint16_t>(height) : 0);
    putLe32(30);  // frame rate
    putLe32(1);   // time scale
    putLe32(1);   // frame count
    putLe32(0);
    putLe32(static_cast<uint32_t>(length));
    putLe32(0);   // timestamp, 64-bit
    putLe32(0);
    out.insert(out.end(), frame, frame + length);
    return true;
}

} // namespace zv
