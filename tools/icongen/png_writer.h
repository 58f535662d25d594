// Writing an RGBA picture as a PNG file.
#pragma once

#include <cstdint>
#include <vector>

struct rgba_picture {
    int width;
    int height;
    std::vector<uint8_t> pixels;  // r, g, b, a for each pixel, rows from the top
};

// The bytes of the PNG file: 8-bit RGBA, no filter, stored (uncompressed)
// deflate blocks, which is plenty for pictures of a few kilobytes.
std::vector<uint8_t> png_file(const rgba_picture& picture);
