/*
 * Runs the server's start and stop from the status window on the GUI thread. A paint queues
 * start_check, which blocks while start_server runs and, on failure, retitles the window so that
 * run_desktop stops answering other copies; a later paint or tray click retries. exit_server asks
 * first while connections are active, or, from a stop signal, ends an open question and goes
 * ahead; it then stops the server and ends the window a second later through ended.
 */
#include "server/desktop/status_window.h"

#include "dialog_units/dialog_units.h"
#include "server/desktop/icons.h"

#include "config/config.h"
#include "server/app/server.h"
#include "server/app/start_failure.h"
#include "server/core/counters.h"
#include "server/core/log.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {

// A QPointer turns null once the window is destroyed, so shown_status_window() never answers a
// dead window.
QPointer<status_window> current_window;

constexpr int ending_pause_ms = 1000;

// The layout, in dialog units.
constexpr int window_width = 177, window_height = 60;
struct control_place {
    int x, y, width, height;
};
constexpr control_place stop_place = {31, 33, 54, 25};
constexpr control_place status_place = {3, 5, 171, 25};
constexpr control_place hide_place = {93, 33, 54, 25};

void place(QWidget* control, dialog_base_units base, control_place at)
{
    control->setGeometry(dialog_rect(base, at.x, at.y, at.width, at.height));
}

// Why the start failed, in the words the console and the journal use too.
QString failure_text(start_result result)
{
    char text[1024];
    start_failure_text(result, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

}  // namespace

status_window* shown_status_window()
{
    return current_window;
}

void set_shown_status_window(status_window* window)
{
    current_window = window;
}

status_window::status_window()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QString::fromLatin1(window_title));
    setWindowIcon(large_icon());

    status = new QLabel(this);
    status->setObjectName("1005");
    status->setTextFormat(Qt::PlainText);
    status->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    status->setWordWrap(true);
    // Opaque, so that a new status text repaints the label alone: a paint
    // of the window is a start check.
    status->setAutoFillBackground(true);
    stop_button = new QPushButton(QStringLiteral("Stop && E&xit"), this);
    stop_button->setObjectName("1004");
    stop_button->setAutoDefault(false);
    hide_button = new QPushButton(QStringLiteral("&Hide"), this);
    hide_button->setObjectName("1006");
    hide_button->setDefault(true);
    hide_button->setEnabled(false);

    dialog_base_units base = base_units_of(this);
    place(stop_button, base, stop_place);
    place(status, base, status_place);
    place(hide_button, base, hide_place);
    setFixedSize(dialog_rect(base, 0, 0, window_width, window_height).size());
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->geometry();
        // The window is centred on the primary screen: a 1920-pixel-wide screen and a 400-pixel
        // window put it at x = 760.
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }

    connect(stop_button, &QPushButton::clicked, this, [this] { exit_server(true); });
    connect(hide_button, &QPushButton::clicked, this, [this] {
        // Without a notification area nothing would bring a hidden window
        // back: the task bar keeps a minimised one.
        if (QSystemTrayIcon::isSystemTrayAvailable())
            hide();
        else
            showMinimized();
    });

    tray = new QSystemTrayIcon(small_icon(), this);
    tray->setToolTip(QString::fromLatin1(window_title));
    connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Every activation runs a start check, so any click after a failed start retries; only a
        // click or a context request also brings the window forward.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
            come_forward();
        start_check();
    });
    tray->show();
}

void status_window::come_forward()
{
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void status_window::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    // The start holds the thread, so it runs after the paint, not inside it.
    if (!started_ && !check_queued_ && !exiting_) {
        check_queued_ = true;
        QTimer::singleShot(0, this, [this] {
            check_queued_ = false;
            start_check();
        });
    }
}

void status_window::closeEvent(QCloseEvent* event)
{
    // Closing from the title bar is Stop & Exit, question included; the window stays until
    // exit_server ends it.
    event->ignore();
    exit_server(true);
}

void status_window::set_status(const QString& text)
{
    status->setText(text);
    // Shown now: the next step holds the thread.
    status->repaint();
}

void status_window::start_check()
{
    if (started_ || exiting_)
        return;
    // Set before start_server holds the thread, so that a paint meanwhile queues no second start.
    started_ = true;
    set_status(QStringLiteral("Brimlode is trying to start.\nPlease wait ..."));
    start_result result = start_server();
    if (result == start_result::started) {
        set_status(QStringLiteral("\nBrimlode is running"));
        hide_button->setEnabled(true);
        // A retry that succeeds makes the title true again.
        setWindowTitle(QString::fromLatin1(window_title));
        return;
    }
    // Cleared so that the next paint or tray click tries again; the changed title closes the
    // instance socket.
    started_ = false;
    setWindowTitle(QStringLiteral("Brimlode can't start"));
    set_status(failure_text(result));
}

void status_window::exit_server(bool ask)
{
    if (exiting_)
        return;
    if (question_ != nullptr) {
        // A stop signal while the question is open: it goes ahead.
        if (!ask) {
            // done() makes the question's exec() return; this flag then overrides its No.
            stop_without_question_ = true;
            question_->done(QMessageBox::No);
        }
        return;
    }
    if (ask && active_connections() != 0) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Warning"),
                        QStringLiteral("There are still active connections.\n\nDo you really want to exit?"),
                        QMessageBox::Yes | QMessageBox::No, this);
        question_ = &box;
        int answer = box.exec();
        question_ = nullptr;
        if (answer != QMessageBox::Yes && !stop_without_question_)
            return;
    }
    // From here on repeated exits, paints and start checks do nothing.
    exiting_ = true;
    tray->hide();
    stop_button->setEnabled(false);
    set_status(QStringLiteral("\nBrimlode is going down, Please wait ..."));
    // Only a successful start leaves a server to stop.
    if (started_) {
        stop_server();
        started_ = false;
    }
    set_status(QStringLiteral("\nBrimlode is stopped."));
    // The stopped text stays for ending_pause_ms before done(0) closes the dialog and ended quits
    // run_desktop's loop.
    QTimer::singleShot(ending_pause_ms, this, [this] {
        done(0);
        if (ended)
            ended();
    });
}
