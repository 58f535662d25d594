/*
 * Builds both icons from PNG pictures compiled into the program; a picture that fails to decode is
 * left out, so an icon may hold fewer sizes, or none.
 */
#include "server/desktop/icons.h"

#include "desktop_icon_data.h"

#include <QPixmap>

namespace {

void add_picture(QIcon& icon, const unsigned char* bytes, size_t size)
{
    QPixmap picture;
    if (picture.loadFromData(bytes, static_cast<uint>(size), "PNG"))
        icon.addPixmap(picture);
}

}  // namespace

QIcon large_icon()
{
    QIcon icon;
    add_picture(icon, embedded_large_32, sizeof embedded_large_32);
    add_picture(icon, embedded_large_48, sizeof embedded_large_48);
    return icon;
}

QIcon small_icon()
{
    QIcon icon;
    add_picture(icon, embedded_small_16, sizeof embedded_small_16);
    return icon;
}
