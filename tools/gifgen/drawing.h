// Drawing on a palette canvas: rectangles, character maps and a small bold
// pixel font.
#pragma once

#include "tools/gifgen/gif_writer.h"

#include <cstdint>

constexpr int font_height = 10;     // rows of a glyph, descenders included
constexpr int font_cap_height = 8;  // rows above the baseline

void put_pixel(canvas& picture, int x, int y, int colour);
void fill_rect(canvas& picture, int x, int y, int width, int height, int colour);

// One character per pixel; characters not in key are left alone, and the
// colour of key[i] is colours[i].
struct map_key {
    const char* key;
    const int* colours;
};
void draw_map(canvas& picture, int x, int y, const char* const* rows, int row_count, map_key key);

// Non-zero when the font has every character of text (a blank is a gap).
int font_covers(const char* text);
// Width in pixels of text at the given magnification, and drawing it with its
// top-left corner (top of the capitals) at x, y.
int text_width(const char* text, int scale);
void draw_text(canvas& picture, int x, int y, const char* text, int scale, int colour);

// A fixed pseudo-random sequence, so that every run draws the same texture.
struct noise {
    uint32_t state;
};
uint32_t next_random(noise& n);
// A value in 0 .. limit - 1.
int random_below(noise& n, int limit);
