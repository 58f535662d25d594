#include "dialog_units/dialog_units.h"

#include <QFontMetrics>
#include <QWidget>

dialog_base_units base_units_of(const QWidget* widget)
{
    QFontMetrics metrics(widget->font());
    // The alphabet's mean width, rounded, as the template system measures it.
    int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    dialog_base_units base{(width / 26 + 1) / 2, metrics.height()};
    if (base.x < 1)
        base.x = 1;
    if (base.y < 1)
        base.y = 1;
    return base;
}

QRect dialog_rect(dialog_base_units base, int x, int y, int width, int height)
{
    return QRect(x * base.x / 4, y * base.y / 8, width * base.x / 4, height * base.y / 8);
}

void place(QWidget* widget, int x, int y, int width, int height)
{
    const QWidget* reference = widget->parentWidget() ? widget->parentWidget() : widget;
    widget->setGeometry(dialog_rect(base_units_of(reference), x, y, width, height));
}

QSize dialog_size(const QWidget* widget, int width, int height)
{
    return dialog_rect(base_units_of(widget), 0, 0, width, height).size();
}
