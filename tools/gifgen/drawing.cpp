// The font has strokes two pixels wide, so that text stays bold at every
// magnification; it holds only the letters that the images use.
#include "tools/gifgen/drawing.h"

#include <cstring>

namespace {

// One glyph per letter. Every row of a glyph must have the same length, because widths are read
// from rows[0] alone; only '#' cells are drawn.
struct glyph {
    char letter;
    const char* rows[font_height];
};

// Rows 0-7 stand above the baseline; lower case starts at row 2 and
// descenders use rows 8-9.
constexpr glyph font[] = {
    {'B', {"#####.", "##..##", "##..##", "#####.", "##..##", "##..##", "##..##", "#####.", "......", "......"}},
    {'C', {".####.", "##..##", "##....", "##....", "##....", "##....", "##..##", ".####.", "......", "......"}},
    {'D', {"####..", "##.##.", "##..##", "##..##", "##..##", "##..##", "##.##.", "####..", "......", "......"}},
    {'E', {"#####", "##...", "##...", "####.", "##...", "##...", "##...", "#####", ".....", "....."}},
    {'I', {"##", "##", "##", "##", "##", "##", "##", "##", "..", ".."}},
    {'L', {"##...", "##...", "##...", "##...", "##...", "##...", "##...", "#####", ".....", "....."}},
    {'M',
     {"##....##", "###..###", "########", "##.##.##", "##....##", "##....##", "##....##", "##....##", "........",
      "........"}},
    {'N',
     {"##...##", "###..##", "####.##", "##.####", "##..###", "##...##", "##...##", "##...##", ".......", "......."}},
    {'O', {".####.", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", ".####.", "......", "......"}},
    {'Q',
     {".####..", "##..##.", "##..##.", "##..##.", "##..##.", "##.###.", "##..##.", ".######", "......#", "......."}},
    {'R', {"#####.", "##..##", "##..##", "#####.", "####..", "##.##.", "##..##", "##..##", "......", "......"}},
    {'S', {".####.", "##..##", "##....", ".####.", "....##", "....##", "##..##", ".####.", "......", "......"}},
    {'T', {"######", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..", "......", "......"}},
    {'a', {"......", "......", ".####.", "....##", ".#####", "##..##", "##..##", ".#####", "......", "......"}},
    {'c', {"......", "......", ".####.", "##..##", "##....", "##....", "##..##", ".####.", "......", "......"}},
    {'e', {"......", "......", ".####.", "##..##", "######", "##....", "##..##", ".####.", "......", "......"}},
    {'f', {"..###", ".##..", "####.", ".##..", ".##..", ".##..", ".##..", ".##..", ".....", "....."}},
    {'g', {"......", "......", ".#####", "##..##", "##..##", "##..##", ".#####", "....##", "##..##", ".####."}},
    {'h', {"##....", "##....", "#####.", "##..##", "##..##", "##..##", "##..##", "##..##", "......", "......"}},
    {'i', {"##", "..", "##", "##", "##", "##", "##", "##", "..", ".."}},
    {'k', {"##....", "##....", "##..##", "##.##.", "####..", "####..", "##.##.", "##..##", "......", "......"}},
    {'l', {"##", "##", "##", "##", "##", "##", "##", "##", "..", ".."}},
    {'n', {"......", "......", "#####.", "##..##", "##..##", "##..##", "##..##", "##..##", "......", "......"}},
    {'o', {"......", "......", ".####.", "##..##", "##..##", "##..##", "##..##", ".####.", "......", "......"}},
    {'r', {".....", ".....", "##.##", "####.", "##...", "##...", "##...", "##...", ".....", "....."}},
    {'s', {"......", "......", ".#####", "##....", ".####.", "....##", "....##", "#####.", "......", "......"}},
    {'t', {".##..", ".##..", "#####", ".##..", ".##..", ".##..", ".##..", "..###", ".....", "....."}},
    {'u', {"......", "......", "##..##", "##..##", "##..##", "##..##", "##..##", ".#####", "......", "......"}},
};

// Both are in font pixels before magnification: the blank columns after each letter, and the
// advance of a blank or of any character the font lacks.
constexpr int letter_gap = 1;
constexpr int space_width = 3;

// Linear search of the font by exact character. It returns null for a blank and for any letter not
// drawn, and callers treat that as a gap of space_width.
const glyph* find_glyph(char letter)
{
    for (const glyph& g : font)
        if (g.letter == letter)
            return &g;
    return nullptr;
}

}  // namespace

// Pixels run row by row from the top, so the index is y * width + x. Points outside the canvas are
// dropped without notice, so rectangles, maps and text may overhang any edge.
void put_pixel(canvas& picture, int x, int y, int colour)
{
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height)
        return;
    picture.pixels[static_cast<size_t>(y * picture.width + x)] = static_cast<unsigned char>(colour);
}

// Fills columns x .. x + width - 1 and rows y .. y + height - 1 through put_pixel, so the
// rectangle is clipped. A zero or negative size draws nothing.
void fill_rect(canvas& picture, int x, int y, int width, int height, int colour)
{
    for (int row = y; row < y + height; row++)
        for (int column = x; column < x + width; column++)
            put_pixel(picture, column, row, colour);
}

// Each row is read up to its terminating null, so rows may differ in length; row_count alone
// bounds the height.
void draw_map(canvas& picture, int x, int y, const char* const* rows, int row_count, map_key key)
{
    for (int row = 0; row < row_count; row++)
        for (int column = 0; rows[row][column] != '\0'; column++) {
            const char* found = std::strchr(key.key, rows[row][column]);
            // found - key.key is the character's position in key, which picks its colour from
            // colours at the same position.
            if (found != nullptr && *found != '\0')
                put_pixel(picture, x + column, y + row, key.colours[found - key.key]);
        }
}

// Run before any drawing, so that a letter the font lacks is reported instead of quietly being
// drawn as a blank.
int font_covers(const char* text)
{
    for (const char* c = text; *c != '\0'; c++)
        if (*c != ' ' && find_glyph(*c) == nullptr)
            return 0;
    return 1;
}

// Adds each glyph's width plus one gap between neighbours, with no gap after the last letter, then
// magnifies. For "Dial" at scale 2: 6 + 2 + 6 + 2 columns and three gaps make 19, so 38 pixels.
int text_width(const char* text, int scale)
{
    int width = 0;
    for (const char* c = text; *c != '\0'; c++) {
        const glyph* g = find_glyph(*c);
        int advance = g != nullptr ? static_cast<int>(std::strlen(g->rows[0])) : space_width;
        width += advance + (c[1] != '\0' ? letter_gap : 0);
    }
    return width * scale;
}

// Each '#' cell becomes a scale by scale square. The pen then moves on by the glyph width plus the
// gap. This matches text_width, except that the pen also steps past the last letter.
void draw_text(canvas& picture, int x, int y, const char* text, int scale, int colour)
{
    for (const char* c = text; *c != '\0'; c++) {
        const glyph* g = find_glyph(*c);
        if (g == nullptr) {
            x += (space_width + letter_gap) * scale;
            continue;
        }
        int width = static_cast<int>(std::strlen(g->rows[0]));
        for (int row = 0; row < font_height; row++)
            for (int column = 0; column < width; column++)
                if (g->rows[row][column] == '#')
                    fill_rect(picture, x + column * scale, y + row * scale, scale, scale, colour);
        x += (width + letter_gap) * scale;
    }
}

// A zero state stays zero for ever, so the noise must be seeded with a non-zero value.
uint32_t next_random(noise& n)
{
    // xorshift32: the same sequence on every machine.
    uint32_t s = n.state;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    n.state = s;
    return s;
}

// Reduces by modulo, so limit must be positive. With limit 1 the result is always 0, but the
// sequence still advances one step, which keeps later draws in step.
int random_below(noise& n, int limit)
{
    return static_cast<int>(next_random(n) % static_cast<uint32_t>(limit));
}
