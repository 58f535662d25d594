// Dialog units: the windows of the server and of BLConf are laid out in
// units of their font, a horizontal unit a quarter of the average
// character width and a vertical one an eighth of the character height, so
// that they keep their proportions whatever font the desktop gives.
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

struct dialog_base_units {
    int x;  // average character width, pixels
    int y;  // character height, pixels
};

dialog_base_units base_units_of(const QWidget* widget);
QRect dialog_rect(dialog_base_units base, int x, int y, int width, int height);

// Sets the widget's geometry from dialog units of its parent's font.
void place(QWidget* widget, int x, int y, int width, int height);
// The size of a page or dialog template, in pixels of the widget's font.
QSize dialog_size(const QWidget* widget, int width, int height);
