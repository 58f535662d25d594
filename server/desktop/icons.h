// The window's large icon and the notification area's small one, drawn by
// tools/icongen and compiled in.
#pragma once

#include <QIcon>

// 32 and 48 pixels.
QIcon large_icon();
// 16 pixels.
QIcon small_icon();
