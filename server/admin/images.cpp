// The image table. The bytes are the files of server/admin/images/, drawn by
// tools/gifgen and turned into arrays at build time (admin_image_data.h in
// the build tree), so the table is constant data with no start-up work.
#include "server/admin/images.h"

#include "admin_image_data.h"

#include <cstring>
#include <iterator>

namespace {

// Each entry pairs a served path with its embedded bytes. The length comes from sizeof on the
// array itself, so it always matches the data and needs no separate count. Paths are matched
// exactly, so a different case or an added query finds nothing.
constexpr admin_image image_table[] = {
    {"/admin/images/index.gif", embedded_index, sizeof embedded_index},
    {"/admin/images/menu.gif", embedded_menu, sizeof embedded_menu},
    {"/admin/images/text.gif", embedded_text, sizeof embedded_text},
    {"/admin/images/binary.gif", embedded_binary, sizeof embedded_binary},
    {"/admin/images/sound.gif", embedded_sound, sizeof embedded_sound},
    {"/admin/images/movie.gif", embedded_movie, sizeof embedded_movie},
    {"/admin/images/image.gif", embedded_image, sizeof embedded_image},
    {"/admin/images/unknown.gif", embedded_unknown, sizeof embedded_unknown},
    {"/admin/images/diropen.gif", embedded_diropen, sizeof embedded_diropen},
    {"/admin/images/find.gif", embedded_find, sizeof embedded_find},
    {"/admin/images/bgftp.gif", embedded_bgftp, sizeof embedded_bgftp},
    {"/admin/images/bggopher.gif", embedded_bggopher, sizeof embedded_bggopher},
    {"/admin/images/background.gif", embedded_background, sizeof embedded_background},
    {"/admin/images/logo.gif", embedded_logo, sizeof embedded_logo},
    {"/admin/images/dial.gif", embedded_dial, sizeof embedded_dial},
    {"/admin/images/conf.gif", embedded_conf, sizeof embedded_conf},
    {"/admin/images/content.gif", embedded_content, sizeof embedded_content},
    {"/admin/images/stat.gif", embedded_stat, sizeof embedded_stat},
    {"/admin/images/status.gif", embedded_status, sizeof embedded_status},
    {"/admin/images/logs.gif", embedded_logs, sizeof embedded_logs},
    {"/admin/images/qinfo.gif", embedded_qinfo, sizeof embedded_qinfo},
};

// The build fails if an image is added or removed without changing admin_image_count, so callers
// that walk admin_images() with that count stay inside the table.
static_assert(std::size(image_table) == admin_image_count);

}  // namespace

const admin_image* admin_images()
{
    // The table is constant static data, so the returned pointer stays valid for the whole run.
    return image_table;
}

// A linear strcmp scan in table order, at most 21 comparisons. A null path answers nullptr before
// strcmp is reached.
const admin_image* find_admin_image(const char* path)
{
    if (path == nullptr)
        return nullptr;
    for (const admin_image& image : image_table)
        if (std::strcmp(image.path, path) == 0)
            return &image;
    return nullptr;
}
