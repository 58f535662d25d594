// icongen: draws the server's desktop icons and writes them as PNG files.
//
//     icongen OUTPUT_DIR
//
// One drawing serves every size: a blue globe, the Internet, behind a gold
// drum, the cache. Shapes are tested on a grid of 4 x 4 samples per pixel in
// units of 1/1024 of the icon's side, all in integers, and each pixel takes
// the mean of its samples, so the edges are smooth and the bytes repeatable.
#include "tools/icongen/png_writer.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int samples = 4;  // per pixel, in each direction
constexpr int64_t side = 1024;

struct colour {
    int r, g, b, a;  // a is 0 (nothing) or 255
};

constexpr colour nothing = {0, 0, 0, 0};
constexpr colour globe_light = {0x78, 0xb8, 0xf8, 255};
constexpr colour globe_dark = {0x18, 0x50, 0xb0, 255};
constexpr colour globe_grid = {0xc8, 0xe4, 0xff, 255};
constexpr colour globe_edge = {0x0c, 0x24, 0x58, 255};
constexpr colour drum_light = {0xf8, 0xcc, 0x40, 255};
constexpr colour drum_dark = {0xa8, 0x70, 0x08, 255};
constexpr colour drum_top = {0xff, 0xec, 0x9c, 255};
constexpr colour drum_band = {0x7c, 0x50, 0x04, 255};
constexpr colour drum_edge = {0x48, 0x2c, 0x00, 255};

colour mix(colour from, colour to, int64_t part, int64_t whole)
{
    if (part < 0)
        part = 0;
    if (part > whole)
        part = whole;
    auto channel = [&](int a, int b) { return static_cast<int>(a + (b - a) * part / whole); };
    return {channel(from.r, to.r), channel(from.g, to.g), channel(from.b, to.b), 255};
}

// Inside the ellipse of centre (cx, cy) and radii rx, ry (both > 0).
bool in_ellipse(int64_t x, int64_t y, int64_t cx, int64_t cy, int64_t rx, int64_t ry)
{
    int64_t dx = x - cx, dy = y - cy;
    return dx * dx * ry * ry + dy * dy * rx * rx <= rx * rx * ry * ry;
}

// On the outline of that ellipse, the line being width units wide.
bool on_ellipse(int64_t x, int64_t y, int64_t cx, int64_t cy, int64_t rx, int64_t ry, int64_t width)
{
    int64_t half = width / 2;
    return in_ellipse(x, y, cx, cy, rx + half, ry + half) &&
           (rx <= half || ry <= half || !in_ellipse(x, y, cx, cy, rx - half, ry - half));
}

// The globe, up and to the right.
constexpr int64_t globe_x = 610, globe_y = 400, globe_r = 380;

colour globe_at(int64_t x, int64_t y, int64_t line)
{
    if (!in_ellipse(x, y, globe_x, globe_y, globe_r, globe_r))
        return nothing;
    if (!in_ellipse(x, y, globe_x, globe_y, globe_r - line, globe_r - line))
        return globe_edge;
    int64_t dx = x - globe_x, dy = y - globe_y;
    bool grid = (dy >= -line / 2 && dy <= line / 2) || (dx >= -line / 2 && dx <= line / 2) ||
                on_ellipse(x, y, globe_x, globe_y, globe_r * 45 / 100, globe_r, line) ||
                on_ellipse(x, y, globe_x, globe_y - globe_r * 2, globe_r * 19 / 10, globe_r * 16 / 10, line);
    if (grid)
        return globe_grid;
    // Lit from the upper left.
    return mix(globe_light, globe_dark, dx + dy + globe_r, 2 * globe_r);
}

// The drum, down and to the left: a top face, a body with two bands, a
// rounded bottom.
constexpr int64_t drum_x = 330, drum_half = 260, drum_top_y = 540, drum_bottom_y = 860, drum_ry = 100;

bool in_drum(int64_t x, int64_t y, int64_t inset)
{
    int64_t half = drum_half - inset, ry = drum_ry - inset;
    if (in_ellipse(x, y, drum_x, drum_top_y, half, ry) || in_ellipse(x, y, drum_x, drum_bottom_y, half, ry))
        return true;
    return x >= drum_x - half && x <= drum_x + half && y >= drum_top_y && y <= drum_bottom_y;
}

colour drum_at(int64_t x, int64_t y, int64_t line)
{
    if (!in_drum(x, y, 0))
        return nothing;
    if (!in_drum(x, y, line))
        return drum_edge;
    if (in_ellipse(x, y, drum_x, drum_top_y, drum_half, drum_ry)) {
        if (!in_ellipse(x, y, drum_x, drum_top_y, drum_half - line, drum_ry - line))
            return drum_edge;
        return drum_top;
    }
    for (int64_t band_y : {drum_top_y + (drum_bottom_y - drum_top_y) / 3, drum_top_y + 2 * (drum_bottom_y - drum_top_y) / 3})
        if (y > band_y && on_ellipse(x, y, drum_x, band_y, drum_half, drum_ry, line))
            return drum_band;
    return mix(drum_light, drum_dark, x - (drum_x - drum_half), 2 * drum_half);
}

colour sample_at(int64_t x, int64_t y, int64_t line)
{
    colour front = drum_at(x, y, line);
    return front.a != 0 ? front : globe_at(x, y, line);
}

rgba_picture draw(int size)
{
    rgba_picture picture{size, size, std::vector<uint8_t>(static_cast<size_t>(size) * size * 4)};
    const int64_t line = side / size;  // one pixel
    const int64_t step = static_cast<int64_t>(size) * samples * 2;
    for (int py = 0; py < size; ++py)
        for (int px = 0; px < size; ++px) {
            int64_t r = 0, g = 0, b = 0, covered = 0;
            for (int sy = 0; sy < samples; ++sy)
                for (int sx = 0; sx < samples; ++sx) {
                    // The sample at the middle of its cell.
                    int64_t x = ((px * samples + sx) * 2 + 1) * side / step;
                    int64_t y = ((py * samples + sy) * 2 + 1) * side / step;
                    colour c = sample_at(x, y, line);
                    if (c.a == 0)
                        continue;
                    r += c.r;
                    g += c.g;
                    b += c.b;
                    covered++;
                }
            uint8_t* out = &picture.pixels[(static_cast<size_t>(py) * size + px) * 4];
            if (covered > 0) {
                out[0] = static_cast<uint8_t>((r + covered / 2) / covered);
                out[1] = static_cast<uint8_t>((g + covered / 2) / covered);
                out[2] = static_cast<uint8_t>((b + covered / 2) / covered);
                out[3] = static_cast<uint8_t>((covered * 255 + samples * samples / 2) / (samples * samples));
            }
        }
    return picture;
}

struct icon_file {
    const char* name;
    int size;
};

// The window's large icon in two sizes, the notification area's small one.
constexpr icon_file icon_files[] = {
    {"large_32.png", 32},
    {"large_48.png", 48},
    {"small_16.png", 16},
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: icongen OUTPUT_DIR\n");
        return 2;
    }
    int failures = 0;
    for (const icon_file& file : icon_files) {
        std::vector<uint8_t> bytes = png_file(draw(file.size));
        std::string path = std::string(argv[1]) + "/" + file.name;
        FILE* f = std::fopen(path.c_str(), "wb");
        bool written = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (f != nullptr && std::fclose(f) != 0)
            written = false;
        if (!written) {
            std::fprintf(stderr, "icongen: cannot write %s\n", path.c_str());
            failures++;
            continue;
        }
        std::printf("%-13s %5zu bytes, %2d x %2d\n", file.name, bytes.size(), file.size, file.size);
    }
    return failures == 0 ? 0 : 1;
}
