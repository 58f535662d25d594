/*
 * Builds a whole PNG file in memory from an RGBA picture. Each row gets a leading filter byte of
 * 0, and the rows are wrapped in a zlib stream made only of stored deflate blocks with an Adler-32
 * trailer. That stream becomes the single IDAT chunk between IHDR and IEND, and put_chunk frames
 * every chunk with its length and CRC.
 */
#include "tools/icongen/png_writer.h"

#include <cstddef>

namespace {

// Bitwise reflected CRC-32 as PNG uses it; 0u - (crc & 1) is all ones when the low bit is set, so
// the polynomial is XORed in without a branch.
uint32_t crc32_of(const uint8_t* data, size_t size, uint32_t crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void put_u32_be(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>((value >> shift) & 0xff));
}

void put_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    put_u32_be(out, static_cast<uint32_t>(data.size()));
    // The CRC covers the type and data but not the length, so it starts here.
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_u32_be(out, crc32_of(out.data() + start, out.size() - start));
}

}  // namespace

std::vector<uint8_t> png_file(const rgba_picture& picture)
{
    std::vector<uint8_t> raw;
    // Requires pixels to hold at least width * height * 4 bytes; a width of 2 gives 8 bytes per
    // row, 9 with the filter byte.
    const size_t row_bytes = static_cast<size_t>(picture.width) * 4;
    for (int y = 0; y < picture.height; ++y) {
        raw.push_back(0);  // no filter
        const uint8_t* row = picture.pixels.data() + static_cast<size_t>(y) * row_bytes;
        raw.insert(raw.end(), row, row + row_bytes);
    }

    std::vector<uint8_t> zlib = {0x78, 0x01};
    size_t at = 0;
    do {
        // A stored block holds at most 65535 bytes, so 70000 raw bytes become blocks of 65535 and
        // 4465; the do-while still writes one empty final block when raw is empty.
        size_t block = raw.size() - at > 65535 ? 65535 : raw.size() - at;
        zlib.push_back(at + block == raw.size() ? 1 : 0);  // the last block
        zlib.push_back(static_cast<uint8_t>(block & 0xff));
        zlib.push_back(static_cast<uint8_t>(block >> 8));
        zlib.push_back(static_cast<uint8_t>(~block & 0xff));
        zlib.push_back(static_cast<uint8_t>((~block >> 8) & 0xff));
        zlib.insert(zlib.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + block));
        at += block;
    } while (at < raw.size());
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put_u32_be(zlib, (b << 16) | a);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> header;
    put_u32_be(header, static_cast<uint32_t>(picture.width));
    put_u32_be(header, static_cast<uint32_t>(picture.height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits per channel, RGBA
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", zlib);
    put_chunk(png, "IEND", {});
    return png;
}
