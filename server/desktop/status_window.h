// The status window: a line or three of status over "Stop & Exit" and
// "Hide", with an icon in the notification area. The server starts when
// the window is first painted, on the window's own thread, and a failed
// start is tried again on the next paint or click on the icon.
#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QMessageBox;
class QPushButton;
class QSystemTrayIcon;

// The plain title; after a failed start the window says so instead.
inline const char window_title[] = "Brimlode";

class status_window : public QDialog {
public:
    status_window();

    // Restored when minimised, shown, raised and activated.
    void come_forward();
    // The exit: with ask, the question while connections are active.
    void exit_server(bool ask);

    // Called once the window has ended, a second after the server stopped.
    std::function<void()> ended;

    QLabel* status;
    QPushButton* stop_button;
    QPushButton* hide_button;
    QSystemTrayIcon* tray;

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Escape does nothing: the window ends only through the exit.
    void reject() override {}

private:
    void start_check();
    void set_status(const QString& text);

    bool started_ = false;       // a start is under way or succeeded
    bool check_queued_ = false;  // a paint asked for a start check
    bool exiting_ = false;
    QMessageBox* question_ = nullptr;
    bool stop_without_question_ = false;
};

// The window while run_desktop() shows it; none otherwise.
status_window* shown_status_window();
void set_shown_status_window(status_window* window);
