// kf-extract: runs the key-frame extraction natively on files, for the expectations script
// and the benchmark. Reads go through a counting file source.
//   kf-extract probe FILE
//   kf-extract extract FILE POSITION OUT   -> prints "offset time bytes reads readBytes micros"
//   kf-extract bench FILE POSITION REPEAT  -> the same figures, best time of REPEAT runs
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "keyframe/ByteSource.h"
#include "keyframe/KeyFrameExtraction.h"

namespace {

// File source that counts its own reads: `reads` grows once per `ReadAt` call that passes the
// range checks, however many `pread` calls that read needs, and `bytes` grows only when the whole
// range has arrived.
class CountingFileSource : public zv::ByteSource {
public:
    // If `open` fails, `fd_` stays negative and `size_` stays zero, so `Ok` reports the failure
    // and every non-empty read is refused.
    explicit CountingFileSource(const char* path) : fd_(open(path, O_RDONLY)) {
        struct stat st {};
        if (fd_ >= 0 && fstat(fd_, &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
    }
    ~CountingFileSource() override {
        if (fd_ >= 0) close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    uint64_t Size() const override { return size_; }
    bool ReadAt(uint64_t offset, uint64_t length, std::vector<uint8_t>& out) override {
        out.clear();
        if (length == 0) return true;
        // Checking `length > size_ - offset` after `offset >= size_` avoids overflow in `offset +
        // length`; for example, with size 100, offset 90 and length 20, 20 > 10 refuses the read.
        if (length > zv::kMaxReadAt || offset >= size_ || length > size_ - offset) return false;
        // This counter moves before the loop, so a read that later fails still adds to `reads` but
        // never to `bytes`.
        ++reads;
        out.resize(length);
        uint64_t done = 0;
        while (done < length) {
            // `pread` may return fewer bytes than asked, so the loop carries on from `done`; a
            // zero or negative return ends the read with an empty buffer.
            const ssize_t n = pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
            if (n <= 0) {
                out.clear();
                return false;
            }
            done += static_cast<uint64_t>(n);
        }
        bytes += length;
        return true;
    }
    uint64_t reads = 0;
    uint64_t bytes = 0;

private:
    int fd_;
    uint64_t size_ = 0;
};

// Any codec value not listed here prints as None.
const char* CodecText(zv::VideoCodec c) {
    switch (c) {
    case zv::VideoCodec::H264: return "H264";
    case zv::VideoCodec::Hevc: return "Hevc";
    case zv::VideoCodec::Av1: return "Av1";
    case zv::VideoCodec::Vp9: return "Vp9";
    default: return "None";
    }
}

// Copies each wide character into a `char` by a plain cast, up to the terminating zero.
std::string Narrow(const wchar_t* w) {
    std::string s;
    for (; *w; ++w) s += static_cast<char>(*w);
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kf-extract probe FILE | extract FILE POS OUT | bench FILE POS REPEAT\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "probe") {
        CountingFileSource source(argv[2]);
        if (!source.Ok()) return 2;
        zv::VideoInfo info;
        const zv::kf::HResult hr = zv::ProbeVideo(source, info);
        // The result code is printed first as eight hex digits, and the info fields follow even
        // when probing failed; the exit status then tells success (0) from failure (1).
        std::printf("%08X %s %s %u %u %d %d %d %u %.6f\n", static_cast<unsigned>(hr), Narrow(info.container).c_str(),
                    CodecText(info.codec), info.width, info.height, info.profile, info.bitDepth, info.chroma,
                    info.rotation, info.durationSec);
        return zv::kf::Failed(hr) ? 1 : 0;
    }
    // The extract and bench modes need five arguments; `atof` turns text that is not a number into
    // 0.0.
    if (argc < 5) return 2;
    const double position = std::atof(argv[3]);
    if (mode == "extract") {
        CountingFileSource source(argv[2]);
        if (!source.Ok()) return 2;
        zv::KeyFrameInfo frame;
        const zv::kf::HResult hr = zv::ExtractKeyFrame(source, position, frame);
        if (zv::kf::Failed(hr)) {
            std::printf("%08X\n", static_cast<unsigned>(hr));
            return 1;
        }
        // The stream file is written only if it can be opened, and the summary line is printed
        // either way.
        if (FILE* f = std::fopen(argv[4], "wb")) {
            std::fwrite(frame.stream.data(), 1, frame.stream.size(), f);
            std::fclose(f);
        }
        std::printf("%s %llu %.6f %zu\n", Narrow(frame.format).c_str(),
                    static_cast<unsigned long long>(frame.fileOffset), frame.timeSec, frame.stream.size());
        return 0;
    }
    if (mode == "bench") {
        // Clamping to at least 1 makes the loop run once, so the printed figures are always set.
        const int repeat = std::max(1, std::atoi(argv[4]));
        double best = 1e300;
        uint64_t reads = 0, bytes = 0, offset = 0;
        size_t streamBytes = 0;
        for (int i = 0; i < repeat; ++i) {
            // A fresh source each run starts the counters at zero; the counts printed are from the
            // last run, and only the time is the best.
            CountingFileSource source(argv[2]);
            if (!source.Ok()) return 2;
            zv::KeyFrameInfo frame;
            // The timing covers only `ExtractKeyFrame`, not opening the file.
            const auto t0 = std::chrono::steady_clock::now();
            const zv::kf::HResult hr = zv::ExtractKeyFrame(source, position, frame);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (zv::kf::Failed(hr)) {
                std::printf("%08X\n", static_cast<unsigned>(hr));
                return 1;
            }
            if (ms < best) best = ms;
            reads = source.reads;
            bytes = source.bytes;
            offset = frame.fileOffset;
            streamBytes = frame.stream.size();
        }
        // Prints, in order: bytes read, read count, best milliseconds to three decimals, frame
        // offset, and stream size.
        std::printf("%llu %llu %.3f %llu %zu\n", static_cast<unsigned long long>(bytes),
                    static_cast<unsigned long long>(reads), best, static_cast<unsigned long long>(offset), streamBytes);
        return 0;
    }
    // An unknown mode exits with 2, the same code as a usage error.
    return 2;
}
