/*
 * Checks the compiled-in administration GIFs against a GIF reader written here, not against the
 * encoder. decode_gif walks the blocks with the byte_reader helpers, collects sub-block chains and
 * hands each image's codes to decode_lzw; any problem goes through fail, which leaves ok false and
 * a reason in error. The decoder is first proven on a known one-pixel file and on damaged copies
 * of it. Then the image table is checked entry by entry against expected_images: paths, lengths,
 * dimensions, palette and comment. Last, each entry is compared with the file kept in
 * ADMIN_IMAGES_DIR and with what the generator binary writes.
 */
#include "server/admin/images.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

// A GIF reader of its own, written from the file format and not from our
// encoder, so that the two do not share a misunderstanding.
namespace {

// Filled by decode_gif. On failure ok is false and error holds the first reason found. image_x to
// image_height come from the last image descriptor read, and pixels holds one palette index per
// pixel of that last image only, because each image clears it.
struct decoded_gif {
    bool ok;
    std::string error;
    int width, height;        // of the logical screen
    int image_count;
    int image_x, image_y, image_width, image_height;
    std::vector<unsigned char> palette;  // r, g, b triples
    int transparent;                     // -1 when none
    std::vector<unsigned char> pixels;
    std::string comment;
};

// A cursor over a byte span; at never passes length, since take moves it only after checking what
// remains.
struct byte_reader {
    const unsigned char* data;
    size_t length;
    size_t at;
};

// The test is written as length - at < count rather than at + count > length, so no sum can
// overflow. On a short read neither the cursor nor out changes.
bool take(byte_reader& r, size_t count, const unsigned char** out)
{
    if (r.length - r.at < count)
        return false;
    *out = r.data + r.at;
    r.at += count;
    return true;
}

bool take_byte(byte_reader& r, int* out)
{
    const unsigned char* p;
    if (!take(r, 1, &p))
        return false;
    *out = *p;
    return true;
}

// GIF numbers are little-endian: the bytes 0x19 0x00 give 25.
bool take_u16(byte_reader& r, int* out)
{
    const unsigned char* p;
    if (!take(r, 2, &p))
        return false;
    *out = p[0] | (p[1] << 8);
    return true;
}

// Concatenates a chain of sub-blocks up to its empty terminator.
bool take_sub_blocks(byte_reader& r, std::vector<unsigned char>* out)
{
    // A chain is a size byte followed by that many bytes, repeated until a zero size. A short
    // block or a missing terminator fails, with out keeping what was appended so far.
    for (;;) {
        int size;
        if (!take_byte(r, &size))
            return false;
        if (size == 0)
            return true;
        const unsigned char* p;
        if (!take(r, static_cast<size_t>(size), &p))
            return false;
        out->insert(out->end(), p, p + size);
    }
}

// Returning false lets callers write "return fail(...)"; decode_gif pairs it with a comma to
// return the gif itself.
bool fail(decoded_gif& gif, const char* why)
{
    gif.ok = false;
    gif.error = why;
    return false;
}

// Reads variable-width codes packed least-significant bit first and appends their strings to
// gif.pixels. The result must hold exactly expected indices.
bool decode_lzw(decoded_gif& gif, int root_bits, const std::vector<unsigned char>& data, size_t expected)
{
    if (root_bits < 2 || root_bits > 8)
        return fail(gif, "bad LZW minimum code size");
    // For example, root_bits 2 gives clear 4, end 5, 6 as the first free table entry, and codes
    // that start 3 bits wide.
    const int clear = 1 << root_bits, end = clear + 1;
    // 4096 entries is the most a 12-bit code can name. Each entry is a prefix code plus its last
    // pixel; the roots have no prefix (-1) and have themselves as suffix.
    std::vector<int> prefix(4096, -1);
    std::vector<unsigned char> suffix(4096, 0);
    for (int i = 0; i < clear; i++)
        suffix[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
    int size = root_bits + 1, next = end + 1, previous = -1;
    size_t bit = 0;
    std::vector<unsigned char> string;
    for (;;) {
        // bit counts the bits consumed so far. Needing more bits than the data holds means the
        // stream ran out before its end code.
        if (bit + static_cast<size_t>(size) > data.size() * 8)
            return fail(gif, "code stream ends without an end code");
        int code = 0;
        // The first bit read becomes bit 0 of the code.
        for (int k = 0; k < size; k++, bit++)
            code |= ((data[bit / 8] >> (bit % 8)) & 1) << k;
        // A clear code restores the starting width and forgets every entry added, so the next code
        // must be a root again.
        if (code == clear) {
            size = root_bits + 1;
            next = end + 1;
            previous = -1;
            continue;
        }
        if (code == end)
            break;
        // previous is negative at the start and after each clear. There is then no string to
        // extend, so only a root is acceptable, and no table entry is added. A stream need not
        // begin with a clear code.
        if (previous < 0) {
            if (code >= clear)
                return fail(gif, "first code after a clear is not a pixel");
            gif.pixels.push_back(static_cast<unsigned char>(code));
            previous = code;
            continue;
        }
        // A code may name a defined entry or exactly next, the entry being defined by this very
        // code. Anything above next fails, and so does next once the table is full.
        if (code > next || (code == next && next >= 4096))
            return fail(gif, "code not yet in the table");
        // The string of code, or for the code being defined the previous
        // string plus its own first pixel.
        int walk = code == next ? previous : code;
        string.clear();
        // Following the prefix links gathers the string backwards, last pixel first, so
        // string.back() is its first pixel.
        for (; walk >= 0; walk = prefix[static_cast<size_t>(walk)])
            string.push_back(suffix[static_cast<size_t>(walk)]);
        unsigned char first = string.back();
        if (code == next)
            string.insert(string.begin(), first);
        gif.pixels.insert(gif.pixels.end(), string.rbegin(), string.rend());
        // The new entry is the previous string plus the first pixel of this one. Once 4096 entries
        // exist, the table stays frozen until a clear.
        if (next < 4096) {
            prefix[static_cast<size_t>(next)] = previous;
            suffix[static_cast<size_t>(next)] = first;
            next++;
            // The width grows when next reaches a power of two. With root_bits 2, adding entry 7
            // makes next 8, which is 1<<3, so codes become 4 bits wide. Growth stops at 12 bits.
            if (next == (1 << size) && size < 12)
                size++;
        }
        previous = code;
        // Checked after every code, so a runaway stream fails before it grows further.
        if (gif.pixels.size() > expected)
            return fail(gif, "more pixels than the image holds");
    }
    if (gif.pixels.size() != expected)
        return fail(gif, "pixel count differs from width times height");
    return true;
}

decoded_gif decode_gif(const unsigned char* data, size_t length)
{
    decoded_gif gif{};
    gif.transparent = -1;
    byte_reader r{data, length, 0};
    const unsigned char* signature;
    // Only the GIF89a signature is accepted; the test below rejects a GIF87a copy.
    if (!take(r, 6, &signature) || std::memcmp(signature, "GIF89a", 6) != 0)
        return fail(gif, "no GIF89a signature"), gif;
    int flags, ignored;
    if (!take_u16(r, &gif.width) || !take_u16(r, &gif.height) || !take_byte(r, &flags) ||
        !take_byte(r, &ignored) || !take_byte(r, &ignored))
        return fail(gif, "short screen descriptor"), gif;
    if (!(flags & 0x80))
        return fail(gif, "no global colour table"), gif;
    const unsigned char* table;
    // The low three bits n give 2^(n+1) colours of three bytes each. For example, n = 1 gives 3 <<
    // 2 = 12 bytes, which is four colours.
    size_t table_bytes = 3u << ((flags & 7) + 1);
    if (!take(r, table_bytes, &table))
        return fail(gif, "short colour table"), gif;
    gif.palette.assign(table, table + table_bytes);

    // Extensions (0x21) and images (0x2c) may come in any order until the trailer 0x3b. Any other
    // introducer fails.
    for (;;) {
        int introducer;
        if (!take_byte(r, &introducer))
            return fail(gif, "no trailer"), gif;
        if (introducer == 0x3b)
            break;
        if (introducer == 0x21) {
            int label;
            std::vector<unsigned char> body;
            if (!take_byte(r, &label) || !take_sub_blocks(r, &body))
                return fail(gif, "short extension"), gif;
            // A graphic control extension whose first byte has the transparency flag set gives its
            // fourth byte as the transparent index. Comment extensions are appended in the order
            // they appear.
            if (label == 0xf9 && body.size() == 4 && (body[0] & 1))
                gif.transparent = body[3];
            if (label == 0xfe)
                gif.comment.append(body.begin(), body.end());
            continue;
        }
        if (introducer != 0x2c)
            return fail(gif, "unknown block"), gif;
        int image_flags, root_bits;
        if (!take_u16(r, &gif.image_x) || !take_u16(r, &gif.image_y) || !take_u16(r, &gif.image_width) ||
            !take_u16(r, &gif.image_height) || !take_byte(r, &image_flags))
            return fail(gif, "short image descriptor"), gif;
        // Local colour tables are refused, so every pixel index is checked against the global
        // palette alone.
        if (image_flags & 0x80)
            return fail(gif, "unexpected local colour table"), gif;
        std::vector<unsigned char> codes;
        if (!take_byte(r, &root_bits) || !take_sub_blocks(r, &codes))
            return fail(gif, "short image data"), gif;
        gif.image_count++;
        gif.pixels.clear();
        // On failure decode_lzw has already set error, so gif is returned as it stands.
        if (!decode_lzw(gif, root_bits, codes, static_cast<size_t>(gif.image_width) * gif.image_height))
            return gif;
    }
    // Nothing may follow the trailer.
    if (r.at != r.length)
        return fail(gif, "bytes after the trailer"), gif;
    gif.ok = true;
    return gif;
}

// light_grey marks tiles that the pages use as backgrounds under text.
struct expected_image {
    const char* path;
    size_t length;
    int width, height;
    bool light_grey;  // a background tile
};

constexpr expected_image expected_images[] = {
    {"/admin/images/index.gif", 163, 25, 18, false},
    {"/admin/images/menu.gif", 179, 25, 18, false},
    {"/admin/images/text.gif", 178, 25, 18, false},
    {"/admin/images/binary.gif", 152, 25, 18, false},
    {"/admin/images/sound.gif", 172, 25, 18, false},
    {"/admin/images/movie.gif", 162, 25, 18, false},
    {"/admin/images/image.gif", 187, 25, 18, false},
    {"/admin/images/unknown.gif", 165, 25, 18, false},
    {"/admin/images/diropen.gif", 173, 25, 18, false},
    {"/admin/images/find.gif", 200, 25, 18, false},
    {"/admin/images/bgftp.gif", 633, 60, 51, true},
    {"/admin/images/bggopher.gif", 1840, 124, 53, true},
    {"/admin/images/background.gif", 688, 62, 53, true},
    {"/admin/images/logo.gif", 2091, 238, 130, false},
    {"/admin/images/dial.gif", 2503, 206, 46, false},
    {"/admin/images/conf.gif", 2560, 206, 46, false},
    {"/admin/images/content.gif", 2264, 206, 46, false},
    {"/admin/images/stat.gif", 2255, 206, 46, false},
    {"/admin/images/status.gif", 2203, 206, 46, false},
    {"/admin/images/logs.gif", 2512, 206, 46, false},
    {"/admin/images/qinfo.gif", 2235, 206, 46, false},
};

// Ties the expected list to the table size at compile time.
static_assert(std::size(expected_images) == admin_image_count);

// Returns an empty vector for a file that cannot be opened, which difference then reports as size
// 0.
std::vector<unsigned char> read_file(const std::string& path)
{
    std::vector<unsigned char> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return bytes;
    unsigned char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(f);
    return bytes;
}

// Empty when a and b are equal, else where they part.
std::string difference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    // For example, sizes 163 and 0 are reported as parting at byte 0.
    if (a == b)
        return "";
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        at++;
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at byte " +
           std::to_string(at);
}

// "/admin/images/logo.gif" gives "logo.gif".
std::string file_name(const char* path)
{
    return std::strrchr(path, '/') + 1;
}

}  // namespace

TEST(GifDecoder, ReadsAKnownFileAndRejectsDamage)
{
    // The customary one-pixel transparent GIF, as made by other tools.
    const unsigned char pixel[] = {'G',  'I',  'F',  '8',  '9',  'a',  1,    0,    1,    0,    0x80, 0,    0,
                                   0xff, 0xff, 0xff, 0,    0,    0,    0x21, 0xf9, 4,    1,    0,    0,    0,
                                   0,    0x2c, 0,    0,    0,    0,    1,    0,    1,    0,    0,    2,    2,
                                   0x44, 0x01, 0,    0x3b};
    decoded_gif gif = decode_gif(pixel, sizeof pixel);
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.pixels, std::vector<unsigned char>{0});
    EXPECT_EQ(gif.transparent, 0);

    // Without the last byte no trailer is reached, so the block loop runs out of input.
    EXPECT_FALSE(decode_gif(pixel, sizeof pixel - 1).ok) << "no trailer";
    EXPECT_FALSE(decode_gif(pixel, sizeof pixel - 4).ok) << "cut in the image data";
    std::vector<unsigned char> damaged(pixel, pixel + sizeof pixel);
    damaged[39] = 0xc4;  // the end code becomes a code not yet defined
    EXPECT_FALSE(decode_gif(damaged.data(), damaged.size()).ok);
    damaged.assign(pixel, pixel + sizeof pixel);
    damaged[4] = '7';
    EXPECT_FALSE(decode_gif(damaged.data(), damaged.size()).ok) << "GIF87a";
}

TEST(AdminImages, TableHasTheListedPathsSizesInOrder)
{
    const admin_image* table = admin_images();
    ASSERT_NE(table, nullptr);
    for (int i = 0; i < admin_image_count; i++) {
        const expected_image& want = expected_images[i];
        EXPECT_STREQ(table[i].path, want.path) << "entry " << i;
        EXPECT_EQ(table[i].length, want.length) << want.path;
    }
}

TEST(AdminImages, EveryImageIsAWholeGifOfItsSize)
{
    const admin_image* table = admin_images();
    ASSERT_NE(table, nullptr);
    for (int i = 0; i < admin_image_count; i++) {
        const expected_image& want = expected_images[i];
        const admin_image& image = table[i];
        ASSERT_EQ(image.length, want.length) << want.path;
        decoded_gif gif = decode_gif(image.bytes, image.length);
        ASSERT_TRUE(gif.ok) << want.path << ": " << gif.error;
        // decode_gif has already refused bytes after the trailer, so the trailer must be the final
        // byte.
        EXPECT_EQ(image.bytes[image.length - 1], 0x3b) << want.path;
        EXPECT_EQ(gif.image_count, 1) << want.path;
        EXPECT_EQ(gif.width, want.width) << want.path;
        EXPECT_EQ(gif.height, want.height) << want.path;
        EXPECT_EQ(gif.image_x, 0) << want.path;
        EXPECT_EQ(gif.image_y, 0) << want.path;
        EXPECT_EQ(gif.image_width, want.width) << want.path;
        EXPECT_EQ(gif.image_height, want.height) << want.path;
        // rfind at position 0 returning 0 means the comment starts with "Brimlode".
        EXPECT_EQ(gif.comment.rfind("Brimlode", 0), 0u) << want.path;

        // The palette holds three bytes per colour, so every index must be below palette.size() /
        // 3.
        size_t colours = gif.palette.size() / 3;
        bool in_palette = true, light = true;
        for (unsigned char index : gif.pixels) {
            if (index >= colours) {
                in_palette = false;
                break;
            }
            const unsigned char* rgb = &gif.palette[index * 3u];
            // light stays true only if every used colour is a grey (r = g = b) with each channel
            // at least 0xc0.
            if (rgb[0] < 0xc0 || rgb[0] != rgb[1] || rgb[1] != rgb[2])
                light = false;
        }
        EXPECT_TRUE(in_palette) << want.path;
        if (want.light_grey) {
            EXPECT_TRUE(light) << want.path << " should be light grey under black text";
            EXPECT_EQ(gif.transparent, -1) << want.path;
        }
    }
}

TEST(AdminImages, FindMatchesExactPathsOnly)
{
    // find_admin_image must return the table entry itself, so the pointers are compared, not the
    // contents.
    for (int i = 0; i < admin_image_count; i++)
        EXPECT_EQ(find_admin_image(expected_images[i].path), &admin_images()[i]) << expected_images[i].path;

    // Only the exact path matches. Queries, a different case, extra or missing parts, a doubled
    // slash, a path without its leading slash, the wrong directory, an empty string and null all
    // give no image.
    const char* not_images[] = {
        "/admin/images/logo.gif?x=1",
        "/admin/images/logo.gif?",
        "/admin/images/LOGO.gif",
        "/admin/images/logo.GIF",
        "/Admin/images/logo.gif",
        "/admin/images/logo.gif/",
        "/admin/images/logo.gifx",
        "/admin/images/logo",
        "/admin/images/",
        "/admin/images//logo.gif",
        "admin/images/logo.gif",
        "/admin/logo.gif",
        "",
    };
    for (const char* path : not_images)
        EXPECT_EQ(find_admin_image(path), nullptr) << path;
    EXPECT_EQ(find_admin_image(nullptr), nullptr);
}

TEST(AdminImages, CompiledBytesAreTheKeptFiles)
{
    for (int i = 0; i < admin_image_count; i++) {
        const admin_image& image = admin_images()[i];
        std::vector<unsigned char> kept = read_file(std::string(ADMIN_IMAGES_DIR) + "/" + file_name(image.path));
        EXPECT_EQ(difference(kept, std::vector<unsigned char>(image.bytes, image.bytes + image.length)), "")
            << image.path;
    }
}

TEST(AdminImages, GeneratorRewritesTheKeptFilesExactly)
{
    // mkdtemp fills in the XXXXXX. The generator writes its files into that directory, with its
    // standard output discarded. Each file is compared with the kept copy and then removed, and
    // the directory is removed at the end.
    char directory[] = "/tmp/gifgen_test_XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    std::string command = std::string("'") + GIFGEN_BINARY + "' '" + directory + "' > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    for (int i = 0; i < admin_image_count; i++) {
        std::string name = file_name(expected_images[i].path);
        std::string made = std::string(directory) + "/" + name;
        EXPECT_EQ(difference(read_file(made), read_file(std::string(ADMIN_IMAGES_DIR) + "/" + name)), "") << name;
        unlink(made.c_str());
    }
    rmdir(directory);
}
