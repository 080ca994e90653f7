// Builders of PSD/PSB, XMP and DOS EPS bytes for the parser and handler tests: a hostile case is
// one changed field of a built document, not a new binary file. Windows-free (also built natively).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace zvtest {

using Bytes = std::vector<uint8_t>;

inline void PutBe(Bytes& b, uint64_t v, int size)
{
    for (int i = size - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutLe(Bytes& b, uint64_t v, int size)
{
    for (int i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void Append(Bytes& b, const std::string& more) { b.insert(b.end(), more.begin(), more.end()); }

// PackBits as Photoshop writes it: runs of 3 or more equal bytes, literals between them.
inline Bytes PackBits(const Bytes& row)
{
    Bytes out;
    size_t i = 0;
    while (i < row.size()) {
        size_t run = 1;
        while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
        if (run >= 3) {
            out.push_back(static_cast<uint8_t>(257 - run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        size_t start = i, count = 0;
        while (i < row.size() && count < 128) {
            if (i + 2 < row.size() && row[i] == row[i + 1] && row[i] == row[i + 2]) break;
            ++i;
            ++count;
        }
        out.push_back(static_cast<uint8_t>(count - 1));
        out.insert(out.end(), row.begin() + start, row.begin() + start + count);
    }
    return out;
}

// One image resource block; the name is a Pascal string padded to an even size.
inline Bytes ResourceBlock(uint16_t id, const Bytes& data, const std::string& name = std::string())
{
    Bytes b;
    Append(b, std::string("8BIM"));
    PutBe(b, id, 2);
    b.push_back(static_cast<uint8_t>(name.size()));
    Append(b, name);
    if ((1 + name.size()) % 2) b.push_back(0);
    PutBe(b, data.size(), 4);
    Append(b, data);
    if (data.size() % 2) b.push_back(0);
    return b;
}

// Thumbnail resource data (1036/1033): 28-byte header, then the pixel data.
inline Bytes ThumbnailData(uint32_t format, uint32_t width, uint32_t height, uint32_t rowBytes,
                           uint16_t bitsPerPixel, const Bytes& pixels, uint32_t compressedSize = 0)
{
    Bytes b;
    PutBe(b, format, 4);
    PutBe(b, width, 4);
    PutBe(b, height, 4);
    PutBe(b, rowBytes, 4);
    PutBe(b, uint64_t{rowBytes} * height, 4);
    PutBe(b, compressedSize ? compressedSize : pixels.size(), 4);
    PutBe(b, bitsPerPixel, 2);
    PutBe(b, 1, 2);
    Append(b, pixels);
    return b;
}

struct PsdFields {
    bool psb = false;
    uint16_t channels = 3;
    uint32_t width = 4;
    uint32_t height = 2;
    uint16_t depth = 8;
    uint16_t mode = 3;
    Bytes colorMode;
    Bytes resources;             // the resource blocks, concatenated
    Bytes layers;                // the layer and mask section's contents
    uint16_t compression = 0;
    // Per channel: height rows of width x depth/8 bytes (big-endian samples).
    std::vector<Bytes> planes;
    bool truncateImageData = false;  // stop after the compression code
};

// Channel c filled with value (8-bit) or value << 8 | 0x11 (16-bit).
inline Bytes FlatPlane(const PsdFields& s, uint8_t value)
{
    Bytes p;
    for (uint64_t i = 0; i < uint64_t{s.width} * s.height; ++i) {
        p.push_back(value);
        if (s.depth == 16) p.push_back(0x11);
    }
    return p;
}

inline Bytes BuildPsd(const PsdFields& s)
{
    Bytes b;
    Append(b, std::string("8BPS"));
    PutBe(b, s.psb ? 2 : 1, 2);
    b.insert(b.end(), 6, 0);
    PutBe(b, s.channels, 2);
    PutBe(b, s.height, 4);
    PutBe(b, s.width, 4);
    PutBe(b, s.depth, 2);
    PutBe(b, s.mode, 2);
    PutBe(b, s.colorMode.size(), 4);
    Append(b, s.colorMode);
    PutBe(b, s.resources.size(), 4);
    Append(b, s.resources);
    PutBe(b, s.layers.size(), s.psb ? 8 : 4);
    Append(b, s.layers);
    PutBe(b, s.compression, 2);
    if (s.truncateImageData) return b;
    const size_t rowBytes = size_t{s.width} * (s.depth / 8 ? s.depth / 8 : 1);
    if (s.compression == 0) {
        for (const Bytes& plane : s.planes) Append(b, plane);
    } else if (s.compression == 1) {
        std::vector<Bytes> rows;
        for (const Bytes& plane : s.planes)
            for (uint32_t r = 0; r < s.height; ++r)
                rows.push_back(PackBits(Bytes(plane.begin() + r * rowBytes, plane.begin() + (r + 1) * rowBytes)));
        for (const Bytes& row : rows) PutBe(b, row.size(), s.psb ? 4 : 2);
        for (const Bytes& row : rows) Append(b, row);
    } else {
        b.insert(b.end(), 16, 0x78);
    }
    return b;
}

// DOS EPS: 30-byte header with checksum 0xFFFF, PostScript text, then the previews.
inline Bytes BuildEps(const Bytes& tiff, const Bytes& wmf, const std::string& postScript = "%!PS-Adobe-3.0 EPSF-3.0\n")
{
    const uint32_t psAt = 30;
    const uint32_t wmfAt = wmf.empty() ? 0 : psAt + static_cast<uint32_t>(postScript.size());
    const uint32_t tiffAt = tiff.empty() ? 0 : psAt + static_cast<uint32_t>(postScript.size() + wmf.size());
    Bytes b = {0xC5, 0xD0, 0xD3, 0xC6};
    PutLe(b, psAt, 4);
    PutLe(b, postScript.size(), 4);
    PutLe(b, wmfAt, 4);
    PutLe(b, wmf.size(), 4);
    PutLe(b, tiffAt, 4);
    PutLe(b, tiff.size(), 4);
    PutLe(b, 0xFFFF, 2);
    Append(b, postScript);
    Append(b, wmf);
    Append(b, tiff);
    return b;
}

// One metafile record: its size in words, the function, 16-bit parameters and then raw bytes
// (padded to whole words).
inline Bytes WmfRecord(uint16_t function, const std::vector<int16_t>& params, const Bytes& tail = Bytes())
{
    Bytes r;
    PutLe(r, 3 + params.size() + (tail.size() + 1) / 2, 4);
    PutLe(r, function, 2);
    for (int16_t p : params) PutLe(r, static_cast<uint16_t>(p), 2);
    Append(r, tail);
    if (tail.size() % 2) r.push_back(0);
    return r;
}

// A metafile of the records and the end record, its header's sizes right.
inline Bytes BuildWmf(const std::vector<Bytes>& records)
{
    Bytes body;
    uint32_t largest = 3;
    for (const Bytes& r : records) {
        Append(body, r);
        largest = std::max<uint32_t>(largest, static_cast<uint32_t>(r.size() / 2));
    }
    Append(body, WmfRecord(0, {}));
    Bytes b;
    PutLe(b, 1, 2);
    PutLe(b, 9, 2);
    PutLe(b, 0x300, 2);
    PutLe(b, 9 + body.size() / 2, 4);
    PutLe(b, 1, 2);
    PutLe(b, largest, 4);
    PutLe(b, 0, 2);
    Append(b, body);
    return b;
}

// A device-independent bitmap header declaring width x height 8-bit pixels, RLE-compressed,
// whose data ends at once: a few bytes that unpack to the whole picture.
inline Bytes RleDib(int32_t width, int32_t height)
{
    Bytes b;
    PutLe(b, 40, 4);
    PutLe(b, static_cast<uint32_t>(width), 4);
    PutLe(b, static_cast<uint32_t>(height), 4);
    PutLe(b, 1, 2);
    PutLe(b, 8, 2);
    PutLe(b, 1, 4);  // BI_RLE8
    PutLe(b, 2, 4);
    b.resize(40, 0);
    PutLe(b, 0x000000FF, 4);
    PutLe(b, 0x00FF0000, 4);
    Append(b, Bytes{0, 1});  // end of bitmap
    return b;
}

// Overwrites a little-endian u32 field of a built EPS header.
inline void SetEpsField(Bytes& eps, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i) eps[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline std::string Base64(const Bytes& data)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const uint32_t g = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        for (int k = 3; k >= 0; --k) out += alphabet[(g >> (6 * k)) & 63];
    }
    if (data.size() - i == 1) {
        const uint32_t g = data[i] << 16;
        out += alphabet[(g >> 18) & 63];
        out += alphabet[(g >> 12) & 63];
        out += "==";
    } else if (data.size() - i == 2) {
        const uint32_t g = (data[i] << 16) | (data[i + 1] << 8);
        out += alphabet[(g >> 18) & 63];
        out += alphabet[(g >> 12) & 63];
        out += alphabet[(g >> 6) & 63];
        out += "=";
    }
    return out;
}

// The base64 broken every 76 characters by the numeric line-feed reference XMP writers use.
inline std::string Base64WithEntityBreaks(const Bytes& data)
{
    const std::string plain = Base64(data);
    std::string out;
    for (size_t i = 0; i < plain.size(); i += 76) {
        if (i) out += "&#xA;";
        out += plain.substr(i, 76);
    }
    return out;
}

inline std::string XmpElement(const Bytes& image)
{
    return "<xmpGImg:width>8</xmpGImg:width><xmpGImg:image>" + Base64WithEntityBreaks(image) + "</xmpGImg:image>";
}
inline std::string XmpAttribute(const Bytes& image)
{
    return "<rdf:li xmpGImg:format=\"JPEG\" xmpGImg:image=\"" + Base64WithEntityBreaks(image) + "\"/>";
}
inline Bytes XmpPacket(const std::string& body)
{
    Bytes b;
    Append(b, std::string("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description>"));
    Append(b, body);
    Append(b, std::string("</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>"));
    return b;
}

} // namespace zvtest
