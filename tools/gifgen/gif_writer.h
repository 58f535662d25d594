// Writing a palette picture as a GIF89a file of an exact byte count, and as a
// PNG for looking at it.
#pragma once

#include <cstddef>
#include <vector>

struct rgb {
    unsigned char r, g, b;
};

// A picture of palette indices, row by row from the top.
struct canvas {
    int width;
    int height;
    std::vector<unsigned char> pixels;  // width * height palette indices
    std::vector<rgb> palette;           // 2, 4, 8, ... or 256 colours
    int transparent;                    // index drawn see-through, or -1
};

canvas make_canvas(int width, int height, const std::vector<rgb>& palette, int transparent);

// The LZW code stream of the pixels, packed least significant bit first,
// before it is cut into sub-blocks.
std::vector<unsigned char> lzw_encode(const canvas& picture);

// The size of the GIF file without a comment block.
size_t gif_size_without_comment(const canvas& picture);

// Builds the GIF file, padded to target_size bytes with a comment block that
// starts "Brimlode". Non-zero on success, 0 when target_size cannot be met
// (the picture alone is too large, or the gap is too small for a comment).
int make_gif(const canvas& picture, size_t target_size, std::vector<unsigned char>& file);

// Writes the picture magnified scale times as a PNG, transparent pixels
// shown as a light checkerboard. Non-zero on success.
int write_png(const canvas& picture, int scale, const char* path);
