// Dialog units: the window's layout is given in units of its font, a
// horizontal unit a quarter of the average character width and a vertical
// one an eighth of the character height, so that it keeps its proportions
// whatever font the desktop gives.
#pragma once

#include <QRect>

class QWidget;

struct dialog_base_units {
    int x;  // average character width, pixels
    int y;  // character height, pixels
};

dialog_base_units base_units_of(const QWidget* widget);
QRect dialog_rect(dialog_base_units base, int x, int y, int width, int height);
