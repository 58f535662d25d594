// The GIF images of the administration pages and the gateways' pages,
// compiled into the program and served under "/admin/images/".
#pragma once

#include <cstddef>

struct admin_image {
    const char* path;            // "/admin/images/logo.gif"
    const unsigned char* bytes;  // a complete GIF89a file
    size_t length;
};

constexpr int admin_image_count = 21;

// The table, in the order in which paths are compared.
const admin_image* admin_images();
// The image whose path equals path exactly (case and query count), or nullptr.
const admin_image* find_admin_image(const char* path);
