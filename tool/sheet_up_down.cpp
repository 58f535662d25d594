/*
 * A pair of auto-repeating arrow buttons, stacked to fill the control, that step the integer in a
 * buddy line edit. Button clicks and Up or Down typed in the buddy both go through step, which
 * reads the buddy's text, adds one or subtracts one, clamps to the range and writes the number
 * back.
 */
#include "tool/sheet_up_down.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

up_down_control::up_down_control(QWidget* parent, QLineEdit* buddy, int low, int high)
    : QWidget(parent), buddy_(buddy), low_(low), high_(high)
{
    up_ = new QToolButton(this);
    up_->setObjectName("up");
    up_->setArrowType(Qt::UpArrow);
    up_->setAutoRepeat(true);
    down_ = new QToolButton(this);
    down_->setObjectName("down");
    down_->setArrowType(Qt::DownArrow);
    down_->setAutoRepeat(true);
    QObject::connect(up_, &QToolButton::clicked, this, [this] { step(1); });
    QObject::connect(down_, &QToolButton::clicked, this, [this] { step(-1); });
    // The arrow keys in the field step as well.
    buddy_->installEventFilter(this);
}

void up_down_control::set_range(int low, int high)
{
    low_ = low;
    high_ = high;
}

void up_down_control::step(int direction)
{
    bool ok = false;
    qlonglong value = buddy_->text().trimmed().toLongLong(&ok);
    // Text that does not parse counts as low_: with range 1 to 100 and an empty field, Up shows 2
    // and Down shows 1.
    if (!ok)
        value = low_;
    value += direction;
    if (value < low_)
        value = low_;
    if (value > high_)
        value = high_;
    buddy_->setText(QString::number(value));
}

void up_down_control::resizeEvent(QResizeEvent*)
{
    int half = height() / 2;
    up_->setGeometry(0, 0, width(), half);
    down_->setGeometry(0, half, width(), height() - half);
}

bool up_down_control::eventFilter(QObject* watched, QEvent* event)
{
    // Keys are taken only while the control is enabled; returning true keeps the key from reaching
    // the buddy.
    if (watched == buddy_ && event->type() == QEvent::KeyPress && isEnabled()) {
        int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            step(key == Qt::Key_Up ? 1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
