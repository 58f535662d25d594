// The up-down control beside a number field. It steps the number in its buddy
// field within a range of its own, which may be narrower than what the field
// accepts when typed: from 10240 typed, a step up shows 5120 when the control
// stops there. It stores nothing itself; the field holds the value.
#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

class up_down_control : public QWidget {
public:
    up_down_control(QWidget* parent, QLineEdit* buddy, int low, int high);

    // One step, +1 or -1, from what the buddy shows, kept within the range.
    void step(int direction);
    void set_range(int low, int high);
    int low() const { return low_; }
    int high() const { return high_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* buddy_;
    QToolButton* up_;
    QToolButton* down_;
    int low_;
    int high_;
};
