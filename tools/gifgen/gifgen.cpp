// gifgen: draws the 21 images of the administration pages and writes them as
// GIF files of the exact sizes the server serves them with.
//
//     gifgen OUTPUT_DIR [PNG_DIR]
//
// The sizes are fixed in advance, so each picture that has texture or grain
// takes a detail setting: the generator tries settings and seeds in a fixed
// order and keeps the one that leaves the smallest "Brimlode" comment to pad
// the file to size, so it writes the same bytes on every run. With PNG_DIR it
// also writes enlarged PNG previews there.
#include "tools/gifgen/drawing.h"
#include "tools/gifgen/gif_writer.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Every icon map has this size; rows_are_whole checks each row against icon_width before an icon
// is drawn.
constexpr int icon_width = 25;
constexpr int icon_height = 18;

// ---- File-type icons

// Colours of the icon maps; '.' is the see-through background.
struct map_colour {
    // The character used in the maps, and the colour it stands for.
    char key;
    rgb colour;
};

// The colours any icon may use, looked up by character. An icon's palette holds only the
// characters its keys list.
constexpr map_colour icon_colours[] = {
    {'.', {0xc0, 0xc0, 0xc0}}, {'#', {0x00, 0x00, 0x00}}, {'w', {0xff, 0xff, 0xff}}, {'d', {0x80, 0x80, 0x80}},
    {'g', {0xb8, 0xb8, 0xb8}}, {'y', {0xf8, 0xd8, 0x48}}, {'o', {0xc0, 0x90, 0x20}}, {'c', {0x90, 0xd0, 0xff}},
    {'r', {0xe0, 0x00, 0x00}}, {'G', {0x28, 0x98, 0x28}}, {'s', {0x80, 0xc0, 0xf8}}, {'k', {0x90, 0x50, 0x10}},
    {'b', {0x20, 0x40, 0xc0}}, {'l', {0xff, 0xf0, 0xa0}},
};

// A file-type icon as a character map. keys decides both the palette order and which map
// characters are allowed.
struct icon {
    const char* keys;  // the map characters, in palette order, '.' first
    const char* rows[icon_height];
};

// Four keys make a palette of exactly four colours, two bits per pixel. '.' at index 0 becomes the
// transparent colour.
constexpr icon index_icon = {".#dc",
                             {
                                 ".........................",
                                 "....######.....######....",
                                 "....#dddd#.....#dddd#....",
                                 "....#dddd#.....#dddd#....",
                                 "...#dddddd#...#dddddd#...",
                                 "...#dddddd#####dddddd#...",
                                 "...#dddddd#ddd#dddddd#...",
                                 "...#dddddd#####dddddd#...",
                                 "..#dddddddd#.#dddddddd#..",
                                 "..#dddddddd#.#dddddddd#..",
                                 "..#dddddddd#.#dddddddd#..",
                                 "..##########.##########..",
                                 "..#cccccccc#.#cccccccc#..",
                                 "..#cccccccc#.#cccccccc#..",
                                 "..#cccccccc#.#cccccccc#..",
                                 "..##cccccc##.##cccccc##..",
                                 "...##cccc##...##cccc##...",
                                 ".....####.......####.....",
                             }};

// Five keys, so draw_icon pads the palette with black to eight entries.
constexpr icon menu_icon = {".#yol",
                            {
                                ".........................",
                                ".........................",
                                "...######................",
                                "..#llllll#...............",
                                ".#oooooooo##############.",
                                ".#ooooooooooooooooooooo#.",
                                ".#######################.",
                                ".#lllllllllllllllllllll#.",
                                ".#yyyyyyyyyyyyyyyyyyyyy#.",
                                ".#yyyyyyyyyyyyyyyyyyyyy#.",
                                ".#yyyyyyyyyyyyyyyyyyyyy#.",
                                ".#yyyyyyyyyyyyyyyyyyyyy#.",
                                ".#yyyyyyyyyyyyyyyyyyyyy#.",
                                ".#yyyyyyyyyyyyyyyyyyyyy#.",
                                ".#yyyyyyyyyyyyyyyyyyyyy#.",
                                ".#ooooooooooooooooooooo#.",
                                ".#######################.",
                                ".........................",
                            }};

// Six keys, padded to eight. The 'b' row stands out as a heading above the grey lines.
constexpr icon text_icon = {".#wdgb",
                            {
                                ".....##########..........",
                                ".....#wwwwwwww##.........",
                                ".....#wwwwwwww#g#........",
                                ".....#wbbbbbbw#gg#.......",
                                ".....#wwwwwwww#####......",
                                ".....#wwwwwwwwwwww#......",
                                ".....#wddddddddddw#......",
                                ".....#wwwwwwwwwwww#......",
                                ".....#wdddddddddww#......",
                                ".....#wwwwwwwwwwww#......",
                                ".....#wddddddddddw#......",
                                ".....#wwwwwwwwwwww#......",
                                ".....#wdddddddwwww#......",
                                ".....#wwwwwwwwwwww#......",
                                ".....#wddddddddddw#......",
                                ".....#wwwwwwwwwwww#......",
                                ".....#wwwwwwwwwwww#......",
                                ".....##############......",
                            }};

// Four keys and no padding.
constexpr icon binary_icon = {".#wb",
                              {
                                  ".....##########..........",
                                  ".....#wwwwwwww##.........",
                                  ".....#wwwwwwww#w#........",
                                  ".....#wwwwwwww#ww#.......",
                                  ".....#wwwwwwww#####......",
                                  ".....#wwwwwwwwwwww#......",
                                  ".....#wwbwwwbwwwbw#......",
                                  ".....#wbbwwbwbwbbw#......",
                                  ".....#wwbwwbwbwwbw#......",
                                  ".....#wwbwwbwbwwbw#......",
                                  ".....#wwbwwwbwwwbw#......",
                                  ".....#wwwwwwwwwwww#......",
                                  ".....#wwbwwwbwwwbw#......",
                                  ".....#wbwbwbbwwbwb#......",
                                  ".....#wbwbwwbwwbwb#......",
                                  ".....#wbwbwwbwwbwb#......",
                                  ".....#wwbwwwbwwwbw#......",
                                  ".....##############......",
                              }};

// Five keys, padded to eight.
constexpr icon sound_icon = {".#dgb",
                             {
                                 ".........................",
                                 "..........##.............",
                                 ".........#d#.............",
                                 "........#dd#......b......",
                                 ".......#ddd#...b...b.....",
                                 "......#dddd#....b...b....",
                                 "..#####dddd#.b...b...b...",
                                 "..#ggg#dddd#..b..b...b...",
                                 "..#ggg#dddd#..b..b...b...",
                                 "..#ggg#dddd#..b..b...b...",
                                 "..#ggg#dddd#..b..b...b...",
                                 "..#####dddd#.b...b...b...",
                                 "......#dddd#....b...b....",
                                 ".......#ddd#...b...b.....",
                                 "........#dd#......b......",
                                 ".........#d#.............",
                                 "..........##.............",
                                 ".........................",
                             }};

// Five keys, padded to eight. The film strip fills the full width of 25 columns.
constexpr icon movie_icon = {".#wcG",
                             {
                                 ".........................",
                                 ".........................",
                                 "#########################",
                                 "#w##w##w##w##w##w##w##w##",
                                 "#########################",
                                 "#cccccc##cccccc##cccccc##",
                                 "#cccccc##cccccc##cccccc##",
                                 "#cccccc##cccccc##cccccc##",
                                 "#cccccc##cccccc##cccccc##",
                                 "#ccGccc##cccGcc##ccccGc##",
                                 "#cGGGcc##ccGGGc##cccGGG##",
                                 "#GGGGGc##cGGGGG##ccGGGG##",
                                 "#GGGGGG##GGGGGG##GGGGGG##",
                                 "#########################",
                                 "#w##w##w##w##w##w##w##w##",
                                 "#########################",
                                 ".........................",
                                 ".........................",
                             }};

// Six keys, padded to eight.
constexpr icon image_icon = {".#sywG",
                             {
                                 ".........................",
                                 ".#######################.",
                                 ".#sssssssssssssssssssss#.",
                                 ".#ssswwwsssssssssyyysss#.",
                                 ".#sswwwwwsssssssyyyyyss#.",
                                 ".#ssssssssssssssyyyyyss#.",
                                 ".#ssssssssssssssyyyyyss#.",
                                 ".#sssssswssssssssyyysss#.",
                                 ".#ssssswwwsssssssssssss#.",
                                 ".#ssssGwwwGssssssssssss#.",
                                 ".#sssGGGGGGGssssGssssss#.",
                                 ".#ssGGGGGGGGGssGGGsssss#.",
                                 ".#sGGGGGGGGGGGGGGGGssss#.",
                                 ".#GGGGGGGGGGGGGGGGGGGGG#.",
                                 ".#GGGGGGGGGGGGGGGGGGGGG#.",
                                 ".#GGGGGGGGGGGGGGGGGGGGG#.",
                                 ".#######################.",
                                 ".........................",
                             }};

// Five keys, padded to eight.
constexpr icon unknown_icon = {".#wrg",
                               {
                                   ".....##########..........",
                                   ".....#wwwwwwww##.........",
                                   ".....#wwwwwwww#g#........",
                                   ".....#wwwwwwww#gg#.......",
                                   ".....#wwwwwwww#####......",
                                   ".....#wwwwwwwwwwww#......",
                                   ".....#wwwwrrrrwwww#......",
                                   ".....#wwwrrwwrrwww#......",
                                   ".....#wwwwwwwrrwww#......",
                                   ".....#wwwwwwrrwwww#......",
                                   ".....#wwwwwrrwwwww#......",
                                   ".....#wwwwwrrwwwww#......",
                                   ".....#wwwwwwwwwwww#......",
                                   ".....#wwwwwrrwwwww#......",
                                   ".....#wwwwwrrwwwww#......",
                                   ".....#wwwwwwwwwwww#......",
                                   ".....#wwwwwwwwwwww#......",
                                   ".....##############......",
                               }};

// Six keys, padded to eight.
constexpr icon diropen_icon = {".#yowl",
                               {
                                   ".........................",
                                   ".........................",
                                   "..######.................",
                                   ".#llllll#................",
                                   ".#ooooooo############....",
                                   ".#oooooooooooooooooo#....",
                                   ".#ooo#############oo#....",
                                   ".#ooo#wwwwwwwwwww#oo#....",
                                   ".#ooo###################.",
                                   ".#oo#lllllllllllllllll#..",
                                   ".#oo#yyyyyyyyyyyyyyyy#...",
                                   ".#o#yyyyyyyyyyyyyyyyy#...",
                                   ".#o#yyyyyyyyyyyyyyyy#....",
                                   ".##yyyyyyyyyyyyyyyyy#....",
                                   ".##yyyyyyyyyyyyyyyy#.....",
                                   ".#yyyyyyyyyyyyyyyyy#.....",
                                   ".###################.....",
                                   ".........................",
                               }};

// Seven keys, the most of any icon, padded to eight.
constexpr icon find_icon = {".#wdckg",
                            {
                                ".##########..............",
                                ".#wwwwwwww##.............",
                                ".#wddddddw#g#............",
                                ".#wwwwwwww########.......",
                                ".#wwwwwwww##ccccc##......",
                                ".#wdddddd##cwwcccc##.....",
                                ".#wwwwwww#ccwcccccc#.....",
                                ".#wdddddd#ccccccccc#.....",
                                ".#wwwwwww#ccccccccc#.....",
                                ".#wdddddd#ccccccccc#.....",
                                ".#wwwwwww#ccccccccc#.....",
                                ".#wdddddd##ccccccc##.....",
                                ".#wwwwwwww##ccccc##kk#...",
                                ".#wdddddddw#########kk#..",
                                ".#wwwwwwwwwww#.....##kk#.",
                                ".#wdddddddddw#......##kk#",
                                ".#wwwwwwwwwww#.......##kk",
                                ".#############........##k",
                            }};

// A key missing from icon_colours yields black. rows_are_whole checks the maps against keys, but
// not keys against this table.
rgb icon_colour(char key)
{
    for (const map_colour& c : icon_colours)
        if (c.key == key)
            return c.colour;
    return {0, 0, 0};
}

// Two checks made before drawing: every row is exactly icon_width characters, and every character
// appears in keys. Without the second check, draw_map would leave an unknown character as
// background.
int rows_are_whole(const icon& art)
{
    for (const char* row : art.rows)
        if (std::strlen(row) != static_cast<size_t>(icon_width))
            return 0;
    for (const char* row : art.rows)
        for (const char* c = row; *c != '\0'; c++)
            if (std::strchr(art.keys, *c) == nullptr)
                return 0;
    return 1;
}

// The palette follows keys, so keys[i] gets index i. It is padded with black to the next power of
// two, the only sizes a GIF colour table takes. Index 0, the '.' background, is made transparent
// and fills the canvas before the map is drawn.
canvas draw_icon(const icon& art)
{
    std::vector<rgb> palette;
    std::vector<int> colours;
    for (const char* k = art.keys; *k != '\0'; k++) {
        colours.push_back(static_cast<int>(palette.size()));
        palette.push_back(icon_colour(*k));
    }
    // size & (size - 1) is zero only for a power of two. For example, 5 keys grow to 8 entries,
    // while 4 stay at 4.
    while (palette.size() & (palette.size() - 1))
        palette.push_back({0, 0, 0});
    canvas picture = make_canvas(icon_width, icon_height, palette, 0);
    draw_map(picture, 0, 0, art.rows, icon_height, map_key{art.keys, colours.data()});
    return picture;
}

// ---- Background tiles

// Light greys, so that black text stays readable on every one of them.
const std::vector<rgb> tile_palette = {
    {0xdc, 0xdc, 0xdc}, {0xe6, 0xe6, 0xe6}, {0xd2, 0xd2, 0xd2}, {0xc8, 0xc8, 0xc8},
};

// The tile size in pixels, and the longest horizontal fibre.
struct tile_style {
    int width;
    int height;
    int longest_fibre;  // 1 draws single grains
};

// Grains and short fibres of lighter and darker grey scattered on the base
// grey; they wrap round the edges, so the tile repeats without a seam.
canvas draw_tile(const tile_style& style, int detail, uint32_t seed)
{
    // Index 0 is the base grey, and no colour is transparent, so the page colour never shows
    // through.
    canvas picture = make_canvas(style.width, style.height, tile_palette, -1);
    noise n{seed};
    // detail is the number of marks per hundred pixels. For example, the 60 by 51 tile at detail
    // 10 gets 3060 * 10 / 100 = 306 marks.
    int marks = style.width * style.height * detail / 100;
    for (int i = 0; i < marks; i++) {
        int x = random_below(n, style.width);
        int y = random_below(n, style.height);
        // Lengths run 1 .. longest_fibre and colours 1 .. 3, so a mark never repaints the base
        // grey. Each mark takes exactly four draws from the noise.
        int length = 1 + random_below(n, style.longest_fibre);
        int colour = 1 + random_below(n, 3);
        // Fibres run to the right and continue at the left edge through the modulo. They stay in
        // their row, so only the side edges need to wrap.
        for (int k = 0; k < length; k++)
            put_pixel(picture, (x + k) % style.width, y, colour);
    }
    return picture;
}

// The three tiles differ only in size and fibre length. They take the words argument only to share
// image_plan's draw signature.
canvas draw_bgftp(const char*, int detail, uint32_t seed)
{
    return draw_tile({60, 51, 1}, detail, seed);
}

canvas draw_bggopher(const char*, int detail, uint32_t seed)
{
    return draw_tile({124, 53, 1}, detail, seed);
}

canvas draw_background(const char*, int detail, uint32_t seed)
{
    return draw_tile({62, 53, 2}, detail, seed);
}

// ---- Buttons

constexpr int button_width = 206;
constexpr int button_height = 46;
constexpr int button_radius = 14;
constexpr int button_bevel = 5;

// These are indices into button_palette, in order. b_clear is the transparent colour around the
// corners, and the body uses the seven indices from b_body to the end.
enum button_colour {
    b_clear,
    b_outline,
    b_shadow_deep,
    b_shadow,
    b_side,
    b_light,
    b_light_high,
    b_text,
    b_text_shadow,
    b_body,  // the first of body_shades blues, light to dark
};

// The body blues are indices b_body .. b_body + 6, the last entries of button_palette.
constexpr int body_shades = 7;

// Sixteen colours make four bits per pixel: nine fixed colours followed by the seven body blues,
// light to dark.
const std::vector<rgb> button_palette = {
    {0xd8, 0xd8, 0xd8}, {0x00, 0x00, 0x38}, {0x00, 0x00, 0x68}, {0x08, 0x10, 0x98},
    {0x20, 0x30, 0xc0}, {0x60, 0x70, 0xf0}, {0xa8, 0xb8, 0xff}, {0xff, 0xf0, 0x00},
    {0x00, 0x00, 0x50}, {0x3c, 0x54, 0xf0}, {0x34, 0x48, 0xe4}, {0x2c, 0x3e, 0xd8},
    {0x24, 0x34, 0xcc}, {0x1e, 0x2c, 0xc0}, {0x18, 0x24, 0xb2}, {0x12, 0x1c, 0xa4},
};

// A 4 by 4 ordered dither matrix holding each of 0 .. 15 once. A value f sixteenths above a shade
// therefore sends f of every 16 aligned cells up to the next shade.
constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// The shade, 0 .. steps - 1, for value in sixteenths of a shade, dithered by
// the ordered pattern plus a random grain of up to grain sixteenths.
int dithered_step(int value, int x, int y, int grain, int steps, noise& n)
{
    // The jitter lies in -grain .. grain. Noise is drawn only when grain is positive, so at detail
    // 0 the seed has no effect on a button. Example: value 40 at x 1, y 0 adds 8 to make 48, which
    // is shade 3.
    int jitter = grain > 0 ? random_below(n, 2 * grain + 1) - grain : 0;
    int v = value + bayer[y % 4][x % 4] + jitter;
    // Negative jitter can push v below zero, which gives the lightest shade; values past the last
    // shade are clamped to it.
    if (v < 0)
        return 0;
    int step = v / 16;
    return step < steps ? step : steps - 1;
}

// The offset of a pixel from the nearest point of the rounded rectangle's
// inner core, which is zero inside the core: its length is how far the
// pixel lies from the centre line of the rim, its direction the way the rim
// faces there.
void rim_offset(int x, int y, int& dx, int& dy)
{
    // The core is the rectangle whose corners are the centres of the corner arcs, button_radius in
    // from each edge: x 14 .. 191 and y 14 .. 31.
    int left = button_radius, right = button_width - 1 - button_radius;
    int top = button_radius, bottom = button_height - 1 - button_radius;
    dx = x < left ? x - left : (x > right ? x - right : 0);
    dy = y < top ? y - top : (y > bottom ? y - bottom : 0);
}

// The shade of a bevel pixel facing (dx, dy), lit from the top left.
int bevel_colour(int dx, int dy)
{
    // facing / length is the cosine to the light, times the square root of 2.
    long facing = -(dx + dy);
    // The squares of facing and length are compared against fixed fractions in integers, so every
    // machine picks the same shade.
    long length_squared = static_cast<long>(dx) * dx + static_cast<long>(dy) * dy;
    long facing_squared = facing * facing;
    // cos >= 0.7 and cos >= 0.25, written without square roots.
    if (facing > 0 && facing_squared * 100 >= length_squared * 98)
        return b_light_high;
    if (facing > 0 && facing_squared * 100 >= length_squared * 12)
        return b_light;
    if (facing < 0 && facing_squared * 100 >= length_squared * 98)
        return b_shadow_deep;
    if (facing < 0 && facing_squared * 100 >= length_squared * 12)
        return b_shadow;
    // Examples: the left edge (-1, 0) has facing 1 and length 1, and 100 >= 98 gives b_light_high;
    // the right edge gives b_shadow_deep. The top-right corner at (5, -5) has facing 0, so it gets
    // b_side.
    return b_side;
}

// Detail is the grain of the body, in sixteenths of a shade.
canvas draw_button(const char* words, int detail, uint32_t seed)
{
    // The canvas starts filled with b_clear, so pixels skipped outside the rounded corners stay
    // transparent.
    canvas picture = make_canvas(button_width, button_height, button_palette, b_clear);
    noise n{seed};
    // The body rows are those at least button_bevel + 1 from both the top and bottom edges, rows 6
    // .. 39, and the gradient spans them.
    const int body_top = button_bevel + 1, body_bottom = button_height - button_bevel - 2;
    for (int y = 0; y < button_height; y++)
        for (int x = 0; x < button_width; x++) {
            int dx, dy;
            rim_offset(x, y, dx, dy);
            // Distance from the outer edge, inward; corners measured from
            // their centres.
            int r2 = dx * dx + dy * dy;
            // Depth counts rings inward from the outer edge: 0 is the outline, 1 .. button_bevel
            // is the bevel, and anything more is the body.
            int depth;
            // In a corner, depth is the number of arcs of radius 14, 13, ... that still enclose
            // the pixel, stopping at button_bevel + 1. A pixel beyond radius 14 is left clear.
            if (dx != 0 && dy != 0) {
                if (r2 > button_radius * button_radius)
                    continue;
                depth = 0;
                while (depth < button_bevel + 1 &&
                       r2 <= (button_radius - depth - 1) * (button_radius - depth - 1))
                    depth++;
            } else {
                // Along a straight edge, the depth is the distance to the nearest edge of the
                // button.
                int from_x = x < button_width - 1 - x ? x : button_width - 1 - x;
                int from_y = y < button_height - 1 - y ? y : button_height - 1 - y;
                depth = from_x < from_y ? from_x : from_y;
                // Along the straight edges the rim faces straight out.
                if (dx == 0 && dy == 0) {
                    if (from_x < from_y)
                        dx = x < button_width / 2 ? -1 : 1;
                    else
                        dy = y < button_height / 2 ? -1 : 1;
                }
            }
            int colour;
            if (depth == 0)
                colour = b_outline;
            else if (depth <= button_bevel)
                colour = bevel_colour(dx, dy);
            else {
                // Lighter at the top, with a grain that detail sets.
                int value = (y - body_top) * (body_shades - 1) * 16 / (body_bottom - body_top);
                // value runs from 0 at body_top to 96 at body_bottom, over six steps of 16. On row
                // 22 it is 16 * 6 * 16 / 33 = 46, so those pixels are mostly shade 2 or 3.
                colour = b_body + dithered_step(value, x, y, detail, body_shades, n);
            }
            put_pixel(picture, x, y, colour);
        }

    // Text at double size has capitals 16 pixels tall. It is centred horizontally, and y = (46 -
    // 16) / 2 - 1 = 14 sets it one pixel above centre.
    const int scale = 2;
    int width = text_width(words, scale);
    int x = (button_width - width) / 2;
    int y = (button_height - font_cap_height * scale) / 2 - 1;
    // The shadow is drawn first, two pixels down and right, so the yellow text drawn after it
    // covers the overlap.
    draw_text(picture, x + 2, y + 2, words, scale, b_text_shadow);
    draw_text(picture, x, y, words, scale, b_text);
    return picture;
}

// ---- Logo

enum logo_colour {
    // Index 0, the logo's transparent background, and also the colour make_canvas fills it with.
    l_clear,
    l_black,
    l_red,
    l_blue,
    l_white,
    l_frame,
    l_title,  // also the globe's rim
    l_sea,
};

// Eight colours: every further bit of palette costs the logo bytes that its
// budget does not have.
const std::vector<rgb> logo_palette = {
    {0xd8, 0xd8, 0xd8}, {0x00, 0x00, 0x00}, {0xe8, 0x10, 0x10}, {0x18, 0x28, 0xe8},
    {0xff, 0xff, 0xff}, {0xc0, 0xc0, 0xc0}, {0x00, 0x00, 0x80}, {0x30, 0x78, 0xe0},
};

// The name in two lines, and the window's title.
constexpr const char* logo_words[] = {"BRIM", "LODE", "INTERNET"};

// Integer square root, so that curves come out the same on every machine.
int root_of(int value)
{
    // Counts up to the largest root whose square does not exceed value; zero or a negative value
    // gives 0. The globe's values stay below 21 squared, so the loop is short.
    int root = 0;
    while ((root + 1) * (root + 1) <= value)
        root++;
    return root;
}

// A small desktop window with "INTERNET" in its title bar and a globe
// inside.
void draw_window(canvas& picture, int x, int y, int width, int height)
{
    // Draws a black border, a grey frame one pixel in, and a title bar three pixels in with the
    // title drawn at size 1.
    fill_rect(picture, x, y, width, height, l_black);
    fill_rect(picture, x + 1, y + 1, width - 2, height - 2, l_frame);
    const int title_height = 12;
    fill_rect(picture, x + 3, y + 3, width - 6, title_height, l_title);
    draw_text(picture, x + 5, y + 5, logo_words[2], 1, l_white);
    // The close box.
    int box = x + width - 3 - 10;
    // A 9 by 9 box ending three pixels from the right edge, with a black right and bottom side.
    // Two diagonals from k = 2 to 6 draw the cross.
    fill_rect(picture, box, y + 4, 9, 9, l_frame);
    fill_rect(picture, box + 8, y + 4, 1, 9, l_black);
    fill_rect(picture, box, y + 12, 9, 1, l_black);
    for (int k = 2; k <= 6; k++) {
        put_pixel(picture, box + k, y + 4 + k, l_black);
        put_pixel(picture, box + 8 - k, y + 4 + k, l_black);
    }

    // The white client area starts one row below the title bar and keeps the frame's three-pixel
    // margin.
    int inner_x = x + 3, inner_y = y + 3 + title_height + 1;
    int inner_width = width - 6, inner_height = height - 6 - title_height - 1;
    fill_rect(picture, inner_x, inner_y, inner_width, inner_height, l_white);

    // For the logo's 76 by 66 window, the inner height is 66 - 6 - 12 - 1 = 47, so the radius is
    // 23 - 3 = 20.
    int cx = inner_x + inner_width / 2, cy = inner_y + inner_height / 2;
    int radius = inner_height / 2 - 3;
    // r * r + r stands for (r + 1/2) squared, which rounds the outline.
    int outer = radius * radius + radius, rim = (radius - 1) * (radius - 1) + radius - 1;
    // On each row, meridian is half the row's half-width, so the two curved meridians sit halfway
    // between the centre line and the rim. parallel marks the equator and the rows half a radius
    // above and below it.
    for (int dy = -radius; dy <= radius; dy++) {
        int meridian = root_of(outer - dy * dy) / 2;
        int parallel = dy == 0 || dy == radius / 2 || dy == -radius / 2;
        for (int dx = -radius; dx <= radius; dx++) {
            int d2 = dx * dx + dy * dy;
            if (d2 > outer)
                continue;
            int colour = l_sea;
            // Pixels beyond the rim threshold form a ring one pixel wide in the title colour.
            // Inside it, white lines are drawn on the sea colour.
            if (d2 > rim)
                colour = l_title;
            else if (dx == 0 || dx == meridian || dx == -meridian || parallel)
                colour = l_white;
            put_pixel(picture, cx + dx, cy + dy, colour);
        }
    }
}

// The logo ignores detail and seed, so every attempt in choose_picture draws the same picture.
canvas draw_logo(const char*, int, uint32_t)
{
    canvas picture = make_canvas(238, 130, logo_palette, l_clear);
    // At scale 5 the capitals are 40 pixels tall: "BRIM" covers rows 14 .. 53, the bar rows 61 ..
    // 64, and "LODE" rows 72 .. 111 of the 130.
    const int left = 6;
    draw_text(picture, left, 14, logo_words[0], 5, l_red);
    fill_rect(picture, left, 61, 140, 4, l_black);
    draw_text(picture, left, 72, logo_words[1], 5, l_blue);
    draw_window(picture, 156, 30, 76, 66);
    return picture;
}

// ---- The table

struct image_plan {
    const char* file;
    // The exact byte count the GIF file must have.
    size_t size;
    const icon* art;  // a fixed icon, or else
    // a picture drawn with a detail setting and a seed
    canvas (*draw)(const char* words, int detail, uint32_t seed);
    const char* words;  // on a button
    int most_detail;    // settings tried: 0 .. most_detail
};

// The table sets both the order of work and each file's size. Icons offer no choices, while tiles
// try details 0 .. 100 and buttons 0 .. 64 for each seed.
constexpr image_plan images[] = {
    {"index.gif", 163, &index_icon, nullptr, nullptr, 0},
    {"menu.gif", 179, &menu_icon, nullptr, nullptr, 0},
    {"text.gif", 178, &text_icon, nullptr, nullptr, 0},
    {"binary.gif", 152, &binary_icon, nullptr, nullptr, 0},
    {"sound.gif", 172, &sound_icon, nullptr, nullptr, 0},
    {"movie.gif", 162, &movie_icon, nullptr, nullptr, 0},
    {"image.gif", 187, &image_icon, nullptr, nullptr, 0},
    {"unknown.gif", 165, &unknown_icon, nullptr, nullptr, 0},
    {"diropen.gif", 173, &diropen_icon, nullptr, nullptr, 0},
    {"find.gif", 200, &find_icon, nullptr, nullptr, 0},
    {"bgftp.gif", 633, nullptr, draw_bgftp, nullptr, 100},
    {"bggopher.gif", 1840, nullptr, draw_bggopher, nullptr, 100},
    {"background.gif", 688, nullptr, draw_background, nullptr, 100},
    {"logo.gif", 2091, nullptr, draw_logo, nullptr, 0},
    {"dial.gif", 2503, nullptr, draw_button, "Dial", 64},
    {"conf.gif", 2560, nullptr, draw_button, "Configuration", 64},
    {"content.gif", 2264, nullptr, draw_button, "Cache Content", 64},
    {"stat.gif", 2255, nullptr, draw_button, "Statistics", 64},
    {"status.gif", 2203, nullptr, draw_button, "Status", 64},
    {"logs.gif", 2512, nullptr, draw_button, "Logs", 64},
    {"qinfo.gif", 2235, nullptr, draw_button, "Quick Info", 64},
};

// The smallest comment block: "Brimlode" in one sub-block.
constexpr size_t least_padding = 12;
// Gaps up to this are accepted at once; larger ones keep the search going.
constexpr size_t good_padding = 24;
// Seeds run 1 .. 64. Each is multiplied by an odd constant, so no seed gives a zero noise state.
constexpr uint32_t seeds_tried = 64;

// Finds the picture to write: over a few seeds, the detail whose encoding
// leaves the least room above the smallest comment.
int choose_picture(const image_plan& plan, canvas& chosen, size_t& padding)
{
    // An icon has only one picture. It succeeds when the gap leaves room for at least the smallest
    // comment, and padding is set even when it fails.
    if (plan.art != nullptr) {
        if (!rows_are_whole(*plan.art)) {
            std::fprintf(stderr, "gifgen: %s: a map row is not %d known characters\n", plan.file, icon_width);
            return 0;
        }
        chosen = draw_icon(*plan.art);
        size_t bare = gif_size_without_comment(chosen);
        padding = plan.size >= bare ? plan.size - bare : 0;
        return plan.size >= bare + least_padding;
    }
    int found = 0;
    // For each seed, details are tried upward from 0, stopping at the first that leaves less than
    // least_padding. Across all tries the smallest gap wins.
    for (uint32_t seed = 1; seed <= seeds_tried; seed++) {
        // More detail makes the file larger, up to where the texture
        // saturates: take the most detail that still fits.
        for (int detail = 0; detail <= plan.most_detail; detail++) {
            // A changing seed varies only pictures that use noise. Tiles and grained buttons
            // differ between seeds; the logo and buttons at detail 0 do not.
            canvas picture = plan.draw(plan.words, detail, 0x9e3779b9u * seed);
            size_t bare = gif_size_without_comment(picture);
            if (bare + least_padding > plan.size)
                break;
            size_t gap = plan.size - bare;
            // Strict less-than keeps the earliest of equal gaps, so the result depends only on the
            // fixed order of tries.
            if (!found || gap < padding) {
                chosen = picture;
                padding = gap;
                found = 1;
            }
        }
        // A gap of at most good_padding ends the search after the current seed; otherwise all 64
        // seeds run.
        if (found && padding <= good_padding)
            break;
    }
    // found is 0 only when even detail 0 leaves less than least_padding for every seed. A gap that
    // was found may still be one make_gif cannot fill exactly, and main reports that case.
    return found;
}

// Returns non-zero only when every byte was written and fclose succeeded, so an error that appears
// at close also counts.
int write_file(const std::string& path, const std::vector<unsigned char>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
    int closed = std::fclose(f) == 0;
    return written == bytes.size() && closed;
}

}  // namespace

// Exits with 2 for a wrong number of arguments, 1 when any letter is missing or any file cannot be
// made or written, and 0 otherwise.
int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: gifgen OUTPUT_DIR [PNG_DIR]\n");
        return 2;
    }
    int failures = 0;
    // All font checks run first and report every missing letter before anything is written.
    for (const char* words : logo_words)
        if (!font_covers(words)) {
            std::fprintf(stderr, "gifgen: the font lacks a letter of \"%s\"\n", words);
            failures++;
        }
    for (const image_plan& plan : images)
        if (plan.words != nullptr && !font_covers(plan.words)) {
            std::fprintf(stderr, "gifgen: the font lacks a letter of \"%s\"\n", plan.words);
            failures++;
        }
    if (failures > 0)
        return 1;
    // Images are made in table order. A failed image is reported and skipped, so the rest are
    // still written.
    for (const image_plan& plan : images) {
        // An empty canvas means no picture was drawn, which the error message below tests before
        // measuring a size.
        canvas picture{};
        size_t padding = 0;
        std::vector<unsigned char> file;
        // make_gif can still fail after a picture is chosen, when no comment block fills the gap
        // exactly.
        if (!choose_picture(plan, picture, padding) || !make_gif(picture, plan.size, file)) {
            std::fprintf(stderr, "gifgen: %s: cannot reach %zu bytes (picture alone %zu)\n", plan.file, plan.size,
                         picture.pixels.empty() ? 0 : gif_size_without_comment(picture));
            failures++;
            continue;
        }
        // OUTPUT_DIR is joined with '/'. fopen does not create directories, so the directory must
        // already exist.
        std::string path = std::string(argv[1]) + "/" + plan.file;
        if (!write_file(path, file)) {
            std::fprintf(stderr, "gifgen: cannot write %s\n", path.c_str());
            failures++;
            continue;
        }
        std::printf("%-15s %5zu bytes, %3d x %3d, comment block %zu bytes\n", plan.file, file.size(), picture.width,
                    picture.height, padding);
        if (argc == 3) {
            std::string png = std::string(argv[2]) + "/" + plan.file;
            // Replaces the last three characters, "gif" in every file name of the table, with
            // "png".
            png.replace(png.size() - 3, 3, "png");
            // Pictures narrower than 100 pixels, the icons and two of the tiles, are enlarged 8
            // times; the rest 3 times.
            int scale = picture.width < 100 ? 8 : 3;
            // A failed preview counts as a failure, but its GIF has already been written by then.
            if (!write_png(picture, scale, png.c_str())) {
                std::fprintf(stderr, "gifgen: cannot write %s\n", png.c_str());
                failures++;
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
