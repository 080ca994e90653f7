/*
 * Finds the first H.264 or HEVC stream of a transport stream and cuts one complete random-access
 * picture out of it. ParseTsProgram checks packet alignment in the first bytes, follows the PAT to
 * the first program's PMT and takes its first matching stream. ScanTsKeyFrame then reads
 * packet-aligned chunks from a start offset and strips the TS and PES headers of that PID into one
 * elementary-stream buffer. After each chunk AccessUnitSearch continues from where it stopped, so
 * its state carries across chunks while the buffer only grows. Extraction scans from the position
 * and, failing that, once more from the start of the file.
 */
#include "keyframe/TsReader.h"

#include <algorithm>
#include <cstddef>

#include "engine/Log.h"
#include "keyframe/BigEndian.h"
#include "keyframe/CodecHeaders.h"

namespace zv {
namespace {

// Only this many leading bytes are searched for the PAT and PMT; kScanLimit bounds the bytes one
// scan reads, and kChunkBytes the size of each read.
constexpr uint64_t kProgramSearchBytes = 4194304;
constexpr uint64_t kScanLimit = 25165824;
constexpr uint64_t kChunkBytes = 2097152;
constexpr size_t kPacket = 188;
constexpr size_t kNone = SIZE_MAX;

// Payload start of the packet at p (its 188 bytes from the sync byte); false when the packet
// is not looked at or carries no payload.
bool PacketPayload(const uint8_t* p, size_t& start) {
    // 0x47 is the sync byte. Packets with the transport error bit set or without a payload are
    // skipped. An adaptation field length of 183 or more leaves no payload bytes, since 4 + 1 +
    // 183 = 188.
    if (p[0] != 0x47 || (p[1] & 0x80) != 0 || (p[3] & 0x10) == 0) return false;
    if ((p[3] & 0x20) != 0) {
        if (p[4] >= 183) return false;
        start = 5 + static_cast<size_t>(p[4]);
    } else {
        start = 4;
    }
    return true;
}

// 13-bit PID from the low five bits of byte 1 and all of byte 2.
uint16_t PacketPid(const uint8_t* p) { return static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]); }

// payload_unit_start_indicator: a PES packet or a PSI section begins in this payload.
bool StartsUnit(const uint8_t* p) { return (p[1] & 0x40) != 0; }

// The PSI section that starts in the packet at p: its first byte and section_length.
bool PacketSection(const uint8_t* p, const uint8_t*& section, size_t& sectionLength) {
    size_t start = 0;
    if (!PacketPayload(p, start) || !StartsUnit(p)) return false;
    // pointer_field tells how far after it the section begins. Only sections that start and end in
    // this one packet are accepted, which keeps every later section read inside the 188 bytes.
    const size_t pointer = p[start];
    if (start + pointer > 179) return false;
    const size_t at = start + 1 + pointer;
    // section_length counts the bytes after its own field, so the whole section is 3 +
    // sectionLength bytes; more than 8 is needed to hold the table header and the CRC.
    sectionLength = static_cast<size_t>(((p[at + 1] & 0x0F) << 8) | p[at + 2]);
    if (sectionLength <= 8 || 3 + sectionLength > kPacket - at) return false;
    section = p + at;
    return true;
}

size_t FindStartCode(const std::vector<uint8_t>& es, size_t from) {
    const size_t n = es.size();
    for (size_t i = from; n >= 3 && i <= n - 3; ++i) {
        if (es[i + 2] > 1) {
            i += 2;  // none of the next two positions can start 00 00 01
            continue;
        }
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) return i;
    }
    return kNone;
}

// The picture-boundary search over the growing PES payload. It resumes after the last unit it
// has classified, so that each chunk costs only its own bytes; a unit is classified once the
// next start code (or the end of the file) shows where it ends.
class AccessUnitSearch {
public:
    // format gets the SPS format fields once, and for AVC only. The search keeps a reference to
    // it, so format must outlive the search.
    AccessUnitSearch(VideoCodec codec, VideoInfo& format) : hevc_(codec == VideoCodec::Hevc), format_(format) {}

    // True with [begin, end) of es once an access unit is complete.
    bool Run(const std::vector<uint8_t>& es, bool atEndOfFile, size_t& begin, size_t& end) {
        // unitStart_ is the start code of the unit not yet classified, and it is kNone until one
        // is found.
        if (unitStart_ == kNone) {
            unitStart_ = FindStartCode(es, searchFrom_);
            if (unitStart_ == kNone) {
                // Resumes two bytes before the end, so a start code split by a chunk boundary is
                // found once the next bytes arrive.
                searchFrom_ = es.size() >= 2 ? es.size() - 2 : 0;
                return false;
            }
        }
        for (;;) {
            const size_t next = FindStartCode(es, std::max(unitStart_ + 3, searchFrom_));
            if (next == kNone) {
                searchFrom_ = std::max(unitStart_ + 3, es.size() >= 2 ? es.size() - 2 : 0);
                // Without the next start code, the current unit's end is unknown until more data
                // comes or the file ends.
                if (!atEndOfFile) return false;
                if (Classify(es, unitStart_, es.size(), end)) break;
                if (!confirmed_) return false;
                // At the end of the file, an accepted picture that no boundary closed runs to the
                // end of the data. A lone key field instead ends at the preamble remembered after
                // it.
                end = keyIsField_ && rememberedEnd_ != kNone ? rememberedEnd_ : es.size();
                break;
            }
            if (Classify(es, unitStart_, next, end)) break;
            unitStart_ = next;
            searchFrom_ = next + 3;
        }
        begin = candidateStart_;
        if (begin > 0 && es[begin - 1] == 0) --begin;  // four-byte start code
        return true;
    }

private:
    // Takes in the unit whose start code is at s and that runs to e; true with the end of the
    // access unit when this unit begins the next picture or its preamble.
    bool Classify(const std::vector<uint8_t>& es, size_t s, size_t e, size_t& end) {
        const size_t h = s + 3;
        if (h >= e) return false;  // no header byte
        const uint8_t* unit = es.data() + h;
        const size_t length = e - h;
        const size_t headerLength = hevc_ ? 2 : 1;
        // The AVC nal_unit_type is the low five bits of a 1-byte header, and the HEVC one is bits
        // 1 to 6 of a 2-byte header. VCL means AVC types 1 and 5 or HEVC types 0 to 31. A picture
        // candidate starts at an SPS for AVC, or at a VPS or SPS for HEVC.
        const uint32_t type = hevc_ ? (unit[0] >> 1) & 0x3F : unit[0] & 0x1F;
        const bool vcl = hevc_ ? type <= 31 : (type == 1 || type == 5);
        const bool parameterSetStart = hevc_ ? (type == 32 || type == 33) : type == 7;
        // The first bit after the header is first_mb_in_slice == 0 (its ue(v) code is 1) in AVC
        // and first_slice_segment_in_pic_flag in HEVC, so a set bit marks the first slice of a
        // picture.
        const bool firstSlice = vcl && length > headerLength && (unit[headerLength] & 0x80) != 0;

        // Every AVC SPS refreshes the state used to parse slice headers, but format is taken from
        // the first one only.
        if (!hevc_ && type == 7 && length > 4) {
            ParseAvcSpsForSlices(unit + 1, length - 1, sps_);
            if (!formatRead_) {
                ParseAvcSpsFormat(unit + 1, length - 1, format_);
                formatRead_ = true;
            }
        }

        // Three states: closed and waiting for a parameter set; open and waiting for the first VCL
        // unit; confirmed and waiting for the boundary that ends the picture.
        if (!open_) {
            if (parameterSetStart) {
                open_ = true;
                confirmed_ = false;
                candidateStart_ = s;
            }
            return false;
        }

        if (!confirmed_) {
            if (!vcl) return false;
            bool randomAccess = false;
            if (hevc_) {
                randomAccess = type >= 16 && type <= 21;  // BLA, IDR, CRA
            } else {
                AvcSliceHeader slice;
                if (ParseAvcSliceHeader(unit + 1, length - 1, sps_, slice)) {
                    randomAccess = type == 5 || slice.sliceType % 5 == 2 || slice.sliceType % 5 == 4;
                    if (randomAccess) {
                        keyFrameNum_ = slice.frameNum;
                        keyBottom_ = slice.bottomFieldFlag;
                        keyIsField_ = slice.fieldPicFlag == 1;
                    }
                } else {
                    // Without a slice header that parses, only an IDR unit counts.
                    randomAccess = type == 5;
                }
            }
            if (randomAccess) {
                confirmed_ = true;
                rememberedEnd_ = kNone;
            } else {
                // A first slice that is not random access drops the candidate, and the search
                // waits for the next parameter set.
                open_ = false;
            }
            return false;
        }

        if (hevc_) {
            // An HEVC picture ends at the next VPS, SPS, PPS, access unit delimiter, prefix SEI or
            // first slice.
            if ((type >= 32 && type <= 35) || type == 39 || firstSlice) {
                end = s;
                return true;
            }
            return false;
        }
        // SEI, SPS, PPS and the access unit delimiter come before a new picture in AVC.
        const bool preamble = type >= 6 && type <= 9;
        if (!keyIsField_) {
            if (preamble || firstSlice) {
                end = s;
                return true;
            }
            return false;
        }
        // Key picture is one field so far: its second field may follow, even after an AUD.
        if (preamble) {
            // The first preamble after the key field is where the access unit ends if no matching
            // second field follows.
            if (rememberedEnd_ == kNone) rememberedEnd_ = s;
            return false;
        }
        if (firstSlice) {
            AvcSliceHeader slice;
            // A first slice with the same frame_num and the other parity is the second field. It
            // joins the access unit, and the next boundary ends it as for a frame.
            if (ParseAvcSliceHeader(unit + 1, length - 1, sps_, slice) && slice.fieldPicFlag == 1 &&
                slice.bottomFieldFlag != keyBottom_ && slice.frameNum == keyFrameNum_) {
                rememberedEnd_ = kNone;
                keyIsField_ = false;
                return false;
            }
            end = rememberedEnd_ != kNone ? rememberedEnd_ : s;
            return true;
        }
        return false;
    }

    const bool hevc_;
    VideoInfo& format_;
    AvcSps sps_;
    bool formatRead_ = false;
    size_t unitStart_ = kNone;
    size_t searchFrom_ = 0;
    bool open_ = false;
    bool confirmed_ = false;
    size_t candidateStart_ = 0;
    bool keyIsField_ = false;
    uint32_t keyFrameNum_ = 0;
    uint8_t keyBottom_ = 0;
    size_t rememberedEnd_ = kNone;
};

} // namespace

kf::HResult ParseTsProgram(ByteSource& source, TsInfo& info) {
    std::vector<uint8_t> head;
    // At most the first kProgramSearchBytes are read once and used for both table searches.
    if (!source.ReadAt(0, std::min(source.Size(), kProgramSearchBytes), head)) return kf::kFail;
    const size_t n = head.size();
    if (n < 565) return kf::kNotSupported;
    // Three sync bytes one packet apart fix the packet size; 192-byte packets have a 4-byte prefix
    // before each sync byte. The length checks keep the tested indices inside the buffer.
    if (head[0] == 0x47 && head[188] == 0x47 && head[376] == 0x47) {
        info.packetSize = 188;
        info.syncOffset = 0;
    } else if (n >= 581 && head[4] == 0x47 && head[196] == 0x47 && head[388] == 0x47) {
        info.packetSize = 192;
        info.syncOffset = 4;
    } else {
        return kf::kNotSupported;
    }
    const size_t step = static_cast<size_t>(info.packetSize);

    int pmtPid = -1;
    for (size_t at = static_cast<size_t>(info.syncOffset); at <= n - kPacket && pmtPid < 0; at += step) {
        const uint8_t* p = head.data() + at;
        const uint8_t* section = nullptr;
        size_t length = 0;
        // Only single-packet PAT sections (table_id 0) on PID 0 are used, and the walk stops at
        // the first program found.
        if (PacketPid(p) != 0 || !PacketSection(p, section, length) || section[0] != 0) continue;
        // Loop entries end before the CRC, that is at or before byte length - 1.
        for (size_t e = 8; e + 4 <= length - 1; e += 4) {
            if (Be16(section + e) != 0) {
                pmtPid = Be16(section + e + 2) & 0x1FFF;
                break;
            }
        }
    }
    if (pmtPid < 0) return kf::kNotSupported;

    for (size_t at = static_cast<size_t>(info.syncOffset); at <= n - kPacket; at += step) {
        const uint8_t* p = head.data() + at;
        const uint8_t* section = nullptr;
        size_t length = 0;
        if (PacketPid(p) != pmtPid || !PacketSection(p, section, length) || section[0] != 2) continue;
        // ES entries follow the 12-byte PMT header and the program info descriptors. Each entry is
        // stream type, PID and descriptor length, which is 5 bytes plus its descriptors.
        size_t e = 12 + (Be16(section + 10) & 0x0FFF);
        while (e + 5 <= length - 1) {
            const uint8_t streamType = section[e];
            // 0x1B is H.264 and 0x24 is HEVC, and the first such entry is chosen.
            if (streamType == 0x1B || streamType == 0x24) {
                info.codec = streamType == 0x1B ? VideoCodec::H264 : VideoCodec::Hevc;
                info.pid = Be16(section + e + 1) & 0x1FFF;
                return kf::kOk;
            }
            e += 5 + (Be16(section + e + 3) & 0x0FFF);
        }
        // Only the first PMT section found is examined.
        return kf::kNotSupported;
    }
    return kf::kNotSupported;
}

bool ScanTsKeyFrame(ByteSource& source, const TsInfo& info, uint64_t startOffset, std::vector<uint8_t>& accessUnit,
                    VideoInfo& format, uint64_t& fileOffset) {
    accessUnit.clear();
    if (info.packetSize != 188 && info.packetSize != 192) return false;
    const uint64_t fileSize = source.Size();
    // The start is rounded down to a packet boundary and the chunk size to whole packets, so no
    // packet spans two reads. Example: with 192-byte packets each chunk is 2097024 bytes.
    const uint64_t scanStart = startOffset - startOffset % info.packetSize;
    const uint64_t chunkBytes = kChunkBytes / info.packetSize * info.packetSize;
    const size_t step = static_cast<size_t>(info.packetSize);

    TsScanBuffers buffers;
    AccessUnitSearch search(info.codec, format);
    std::vector<uint8_t> chunk;
    bool pesMet = false;
    uint64_t read = 0;
    uint64_t pos = scanStart;
    for (;;) {
        // Stops without a result after kScanLimit bytes or at the end of the file.
        if (read >= kScanLimit || pos >= fileSize) return false;
        const uint64_t length = std::min(chunkBytes, fileSize - pos);
        if (!source.ReadAt(pos, length, chunk)) return false;
        read += length;
        const size_t n = chunk.size();
        for (size_t at = static_cast<size_t>(info.syncOffset); n >= kPacket && at <= n - kPacket; at += step) {
            const uint8_t* p = chunk.data() + at;
            size_t start = 0;
            if (!PacketPayload(p, start) || PacketPid(p) != info.pid) continue;
            if (StartsUnit(p)) {
                // A PES start needs the 00 00 01 prefix, and its header data length at byte 8
                // gives where the payload begins. With start above 179 those bytes would lie past
                // the packet.
                if (start > 179 || p[start] != 0 || p[start + 1] != 0 || p[start + 2] != 1) continue;
                const size_t data = start + 9 + p[start + 8];
                if (data > kPacket) continue;
                // Records the ES offset of each PES start together with the file offset of its
                // packet, counting any 4-byte prefix.
                buffers.pesStarts.emplace_back(buffers.es.size(), pos + at - info.syncOffset);
                buffers.es.insert(buffers.es.end(), p + data, p + kPacket);
                pesMet = true;
            } else if (pesMet) {
                buffers.es.insert(buffers.es.end(), p + start, p + kPacket);
            }
        }

        size_t begin = 0;
        size_t end = 0;
        // The last chunk tells the search that no more bytes follow.
        if (search.Run(buffers.es, pos + length == fileSize, begin, end)) {
            fileOffset = scanStart;
            // fileOffset becomes the packet of the last PES that started at or before the access
            // unit, or scanStart when none did.
            for (const auto& [esOffset, packetOffset] : buffers.pesStarts) {
                if (esOffset > begin) break;
                fileOffset = packetOffset;
            }
            accessUnit.assign(buffers.es.begin() + static_cast<ptrdiff_t>(begin),
                              buffers.es.begin() + static_cast<ptrdiff_t>(end));
            return true;
        }
        pos += length;
    }
}

kf::HResult ProbeTs(ByteSource& source, VideoInfo& info) {
    TsInfo ts;
    const kf::HResult hr = ParseTsProgram(source, ts);
    if (kf::Failed(hr)) return hr;
    info.codec = ts.codec;
    info.container = L"ts";
    std::vector<uint8_t> accessUnit;
    uint64_t fileOffset = 0;
    // The scan only fills the SPS format fields of info, and its outcome does not change the
    // result.
    ScanTsKeyFrame(source, ts, 0, accessUnit, info, fileOffset);
    return kf::kOk;
}

kf::HResult ExtractTsKeyFrame(ByteSource& source, double position, KeyFrameInfo& out) {
    TsInfo ts;
    const kf::HResult hr = ParseTsProgram(source, ts);
    if (kf::Failed(hr)) return hr;

    // position <= 0.95: the product stays below the size and converts without overflow.
    const uint64_t start = static_cast<uint64_t>(static_cast<double>(source.Size()) * position);
    std::vector<uint8_t> accessUnit;
    uint64_t fileOffset = 0;
    VideoInfo format;
    bool found = ScanTsKeyFrame(source, ts, start, accessUnit, format, fileOffset);
    if (!found) {
        // The parameter sets may have been sent only once, at the start.
        format = VideoInfo{};
        // format is reset so that the SPS of the second scan is the one reported.
        found = ScanTsKeyFrame(source, ts, 0, accessUnit, format, fileOffset);
    }
    if (!found) {
        if (LogEnabled(kLogDebug)) LogWrite(kLogDebug, L"TS: キーフレームが見つかりません");
        return kf::kFail;
    }

    out.Reset();
    // Profile, bit depth and chroma come only from AVC SPS parsing, so HEVC leaves them at their
    // reset values.
    if (ts.codec == VideoCodec::H264) {
        out.profile = format.profile;
        out.bitDepth = format.bitDepth;
        out.chroma = format.chroma;
    }
    out.codec = ts.codec;
    out.container = L"ts";
    out.stream = std::move(accessUnit);
    if (ts.codec == VideoCodec::Hevc) {
        out.format = L"hevc";
        out.extension = L".hevc";
    } else {
        out.format = L"h264";
        out.extension = L".h264";
    }
    out.fileOffset = fileOffset;
    return kf::kOk;
}

} // namespace zv
