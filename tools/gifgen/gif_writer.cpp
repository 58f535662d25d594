// The GIF encoder: a global colour table, an optional transparent colour, one
// image and variable-length LZW codes. The tricky part is when the code width
// grows: the decoder adds each table entry one code later than the encoder,
// so the encoder widens its codes one step late, exactly as a decoder will
// read them.
#include "tools/gifgen/gif_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

// GIF codes never exceed 12 bits, so a table holds at most 4096 codes.
constexpr int max_code_bits = 12;
// The last code a table may hold is left unused, as common encoders do, so
// that no decoder meets a full table before the clear code.
constexpr int table_limit = (1 << max_code_bits) - 1;

constexpr char comment_text[] = "Brimlode";

// Collects codes least significant bit first. Between calls, pending holds the bits that do not
// yet make a whole byte, always fewer than 8.
struct bit_packer {
    std::vector<unsigned char> bytes;
    uint32_t pending;
    int pending_bits;
};

// A code of at most 12 bits lands above at most 7 pending bits, so at most 19 bits are in use and
// they fit the 32-bit word. Every complete byte is moved out at once.
void put_code(bit_packer& out, int code, int bits)
{
    out.pending |= static_cast<uint32_t>(code) << out.pending_bits;
    out.pending_bits += bits;
    while (out.pending_bits >= 8) {
        out.bytes.push_back(static_cast<unsigned char>(out.pending & 0xff));
        out.pending >>= 8;
        out.pending_bits -= 8;
    }
}

// Returns the smallest number of bits, at least 1, whose power of two covers the palette. For
// example, 5 colours give 3 bits (a table of 8 entries), and 16 colours give 4 bits.
int palette_bits(const canvas& picture)
{
    int bits = 1;
    while ((1u << bits) < picture.palette.size())
        bits++;
    return bits;
}

// A GIF LZW minimum code size may not be below 2, so two-colour pictures still use 4 root codes.
int minimum_code_size(const canvas& picture)
{
    int bits = palette_bits(picture);
    return bits < 2 ? 2 : bits;
}

// GIF stores 16-bit numbers with the low byte first.
void put_u16(std::vector<unsigned char>& out, int value)
{
    out.push_back(static_cast<unsigned char>(value & 0xff));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xff));
}

// Everything before the image data, less the comment.
void put_head(const canvas& picture, std::vector<unsigned char>& out)
{
    const char signature[] = "GIF89a";
    out.insert(out.end(), signature, signature + 6);
    put_u16(out, picture.width);
    put_u16(out, picture.height);
    int bits = palette_bits(picture);
    // Global table present, 8 bits of colour resolution, table of 2^bits.
    out.push_back(static_cast<unsigned char>(0x80 | 0x70 | (bits - 1)));
    out.push_back(0);  // background colour
    out.push_back(0);  // no aspect ratio
    // The table always has 2^bits entries, as the flag byte declares. Black fills the entries
    // beyond the palette.
    for (size_t i = 0; i < (1u << bits); i++) {
        rgb colour = i < picture.palette.size() ? picture.palette[i] : rgb{0, 0, 0};
        out.push_back(colour.r);
        out.push_back(colour.g);
        out.push_back(colour.b);
    }
}

// Writes a comment extension whose payload is exactly length bytes: "Brimlode" followed by blanks.
// The payload is split into sub-blocks of at most 255 bytes and closed by a zero-length block.
void put_comment(size_t length, std::vector<unsigned char>& out)
{
    out.push_back(0x21);
    out.push_back(0xfe);
    size_t written = 0;
    while (written < length) {
        size_t block = length - written > 255 ? 255 : length - written;
        out.push_back(static_cast<unsigned char>(block));
        for (size_t i = 0; i < block; i++, written++)
            out.push_back(written < sizeof comment_text - 1 ? static_cast<unsigned char>(comment_text[written])
                                                            : ' ');
    }
    out.push_back(0);
}

// Writes everything from the optional graphic control extension to the trailer byte. Because it
// ends the file, a comment block must go between the head and this part.
void put_image(const canvas& picture, std::vector<unsigned char>& out)
{
    if (picture.transparent >= 0) {
        out.push_back(0x21);
        out.push_back(0xf9);
        out.push_back(4);
        out.push_back(0x01);  // no disposal, transparent colour given
        // Delay time, which is unused for a single image.
        put_u16(out, 0);
        out.push_back(static_cast<unsigned char>(picture.transparent));
        out.push_back(0);
    }
    out.push_back(0x2c);
    put_u16(out, 0);
    put_u16(out, 0);
    put_u16(out, picture.width);
    put_u16(out, picture.height);
    out.push_back(0);  // no local table, not interlaced
    // The decoder needs the root code size before the codes; lzw_encode derives the same value, so
    // the two agree.
    out.push_back(static_cast<unsigned char>(minimum_code_size(picture)));
    std::vector<unsigned char> codes = lzw_encode(picture);
    // Cuts the code stream into sub-blocks of at most 255 bytes, each led by its length. The zero
    // byte that follows ends the image data, and 0x3b ends the file.
    for (size_t at = 0; at < codes.size(); at += 255) {
        size_t block = codes.size() - at > 255 ? 255 : codes.size() - at;
        out.push_back(static_cast<unsigned char>(block));
        out.insert(out.end(), codes.begin() + static_cast<long>(at), codes.begin() + static_cast<long>(at + block));
    }
    out.push_back(0);
    out.push_back(0x3b);
}

// The size of a comment block carrying payload bytes in sub-blocks of 255.
size_t comment_block_size(size_t payload)
{
    // The size is two introducer bytes, the payload, one length byte per sub-block and one
    // terminator. The eight bytes of "Brimlode" take 3 + 8 + 1 = 12. A payload of 255 takes 259
    // but 256 takes 261, so no payload gives exactly 260.
    return 3 + payload + (payload + 254) / 255;
}

// Computes the CRC-32 that PNG chunks carry, bit by bit and without a table. The mask 0u - (crc &
// 1) is all ones when the low bit is set, so the polynomial is applied only then. Passing 0 starts
// a new checksum.
uint32_t crc_of(const unsigned char* data, size_t length, uint32_t crc)
{
    crc = ~crc;
    for (size_t i = 0; i < length; i++) {
        crc ^= data[i];
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void put_u32_be(std::vector<unsigned char>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>((value >> shift) & 0xff));
}

// The length counts only the data, while the CRC covers the type and the data. That is why start
// is taken after the length has been written.
void put_chunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data)
{
    put_u32_be(out, static_cast<uint32_t>(data.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_u32_be(out, crc_of(out.data() + start, out.size() - start, 0));
}

}  // namespace

// When a transparent index is given, every pixel starts as that index; otherwise pixels start at
// index 0.
canvas make_canvas(int width, int height, const std::vector<rgb>& palette, int transparent)
{
    canvas picture{width, height, std::vector<unsigned char>(static_cast<size_t>(width * height), 0), palette,
                   transparent};
    if (transparent >= 0)
        std::fill(picture.pixels.begin(), picture.pixels.end(), static_cast<unsigned char>(transparent));
    return picture;
}

// The first codes are the literal pixel values, followed by clear and end. New strings therefore
// start at end_code + 1, and codes start one bit wider than the roots.
std::vector<unsigned char> lzw_encode(const canvas& picture)
{
    const int root_bits = minimum_code_size(picture);
    const int roots = 1 << root_bits;
    const int clear_code = roots;
    const int end_code = roots + 1;

    // child[code * roots + pixel]: the code for that string plus one pixel.
    std::vector<int> child(static_cast<size_t>(table_limit + 1) * roots, -1);
    // With four colours, for example: roots 4, clear 4, end 5, first new code 6, and codes 3 bits
    // wide.
    int next_code = end_code + 1;
    int bits = root_bits + 1;

    bit_packer out{{}, 0, 0};
    put_code(out, clear_code, bits);
    // An empty picture still gives a valid stream: clear, end, and the one partial byte.
    if (picture.pixels.empty()) {
        put_code(out, end_code, bits);
        if (out.pending_bits > 0)
            out.bytes.push_back(static_cast<unsigned char>(out.pending & 0xff));
        return out.bytes;
    }

    // prefix is the code of the longest string in the table that matches the pixels read so far. A
    // pixel's own index is its root code.
    int prefix = picture.pixels[0];
    for (size_t i = 1; i < picture.pixels.size(); i++) {
        int pixel = picture.pixels[i];
        int& slot = child[static_cast<size_t>(prefix) * roots + pixel];
        // The string plus this pixel is already known, so the match grows and nothing is emitted.
        if (slot >= 0) {
            prefix = slot;
            continue;
        }
        // The string cannot grow, so its code is emitted, string plus pixel becomes a new entry,
        // and matching restarts from the pixel alone. With 4 roots, codes go out at 3 bits until
        // next_code reaches 8; then the width becomes 4 before entry 8 is recorded.
        put_code(out, prefix, bits);
        // The decoder widens after adding the entry this code completes,
        // which is the entry numbered next_code - 1 here.
        if (next_code >= (1 << bits) && bits < max_code_bits)
            bits++;
        // At 4095 entries, a clear code is sent at the current width instead of adding the entry,
        // and both the table and the width start over.
        if (next_code >= table_limit) {
            put_code(out, clear_code, bits);
            std::fill(child.begin(), child.end(), -1);
            next_code = end_code + 1;
            bits = root_bits + 1;
        } else {
            slot = next_code++;
        }
        prefix = pixel;
    }
    // The last matched string is flushed under the same widening rule, because the decoder adds
    // the entry this code completes before it reads the end code.
    put_code(out, prefix, bits);
    if (next_code >= (1 << bits) && bits < max_code_bits)
        bits++;
    put_code(out, end_code, bits);
    // The final partial byte is padded with zero bits.
    if (out.pending_bits > 0)
        out.bytes.push_back(static_cast<unsigned char>(out.pending & 0xff));
    return out.bytes;
}

// Builds the whole file without a comment only to measure it; choose_picture compares this size
// with the planned one.
size_t gif_size_without_comment(const canvas& picture)
{
    std::vector<unsigned char> file;
    put_head(picture, file);
    put_image(picture, file);
    return file.size();
}

// The comment goes after the head, since the image part ends with the trailer. The search finds
// the smallest payload whose block is at least the gap. It fails when that payload is shorter than
// "Brimlode" or its block overshoots, as for a gap of 260.
int make_gif(const canvas& picture, size_t target_size, std::vector<unsigned char>& file)
{
    file.clear();
    put_head(picture, file);
    std::vector<unsigned char> image;
    put_image(picture, image);
    size_t bare = file.size() + image.size();
    if (bare > target_size)
        return 0;
    size_t gap = target_size - bare;
    if (gap > 0) {
        size_t payload = 0;
        while (comment_block_size(payload) < gap)
            payload++;
        if (payload < sizeof comment_text - 1 || comment_block_size(payload) != gap)
            return 0;
        put_comment(payload, file);
    }
    file.insert(file.end(), image.begin(), image.end());
    return file.size() == target_size;
}

// Each output pixel copies source pixel (x / scale, y / scale), so the picture is magnified
// without smoothing. Transparent pixels become a checkerboard of 4 by 4 output squares.
int write_png(const canvas& picture, int scale, const char* path)
{
    const int width = picture.width * scale;
    const int height = picture.height * scale;
    std::vector<unsigned char> raw;
    for (int y = 0; y < height; y++) {
        // Each PNG scanline begins with its filter type byte.
        raw.push_back(0);  // no filter
        for (int x = 0; x < width; x++) {
            int index = picture.pixels[static_cast<size_t>((y / scale) * picture.width + x / scale)];
            rgb colour = picture.palette[static_cast<size_t>(index)];
            if (index == picture.transparent) {
                unsigned char shade = ((x / 4 + y / 4) % 2) ? 0xf0 : 0xd8;
                colour = rgb{shade, shade, shade};
            }
            raw.push_back(colour.r);
            raw.push_back(colour.g);
            raw.push_back(colour.b);
        }
    }

    // A zlib stream of stored (uncompressed) blocks is enough for a preview.
    std::vector<unsigned char> zlib = {0x78, 0x01};
    // A stored block holds at most 65535 bytes. Its first byte carries the last-block flag with
    // the stored block type, followed by the length and its complement, low byte first.
    for (size_t at = 0; at < raw.size(); at += 65535) {
        size_t block = raw.size() - at > 65535 ? 65535 : raw.size() - at;
        zlib.push_back(at + block == raw.size() ? 1 : 0);  // last block
        zlib.push_back(static_cast<unsigned char>(block & 0xff));
        zlib.push_back(static_cast<unsigned char>(block >> 8));
        zlib.push_back(static_cast<unsigned char>(~block & 0xff));
        zlib.push_back(static_cast<unsigned char>((~block >> 8) & 0xff));
        zlib.insert(zlib.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + block));
    }
    // This is the Adler-32 of the uncompressed bytes, which ends a zlib stream, high half first.
    uint32_t a = 1, b = 0;
    for (unsigned char byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put_u32_be(zlib, (b << 16) | a);

    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<unsigned char> header;
    put_u32_be(header, static_cast<uint32_t>(width));
    put_u32_be(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", zlib);
    put_chunk(png, "IEND", {});

    // Succeeds only when every byte was written and the file closed without error.
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr)
        return 0;
    size_t written = std::fwrite(png.data(), 1, png.size(), f);
    int closed = std::fclose(f) == 0;
    return written == png.size() && closed;
}
