#include "server/desktop/desktop.h"

#include "server/desktop/display_socket.h"
#include "server/desktop/instance_socket.h"
#include "server/desktop/status_window.h"
#include "server/desktop/stop_signals.h"

#include <QApplication>
#include <QEventLoop>
#include <QLocalServer>
#include <QMessageBox>

#include <cstdlib>
#include <memory>

namespace {

// Message boxes outside the window's run need an application object; the
// program's name stands in for the absent command line.
int no_argc = 1;
char program_name[] = "brimlode";
char* no_argv[] = {program_name, nullptr};

}  // namespace

bool display_present()
{
    const char* platform = getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != 0)
        return true;
    const char* wayland = getenv("WAYLAND_DISPLAY");
    if (wayland != nullptr && *wayland != 0 && wayland_display_answers(wayland))
        return true;
    const char* x11 = getenv("DISPLAY");
    return x11 != nullptr && *x11 != 0 && x11_display_answers(x11);
}

bool desktop_copy_came_forward()
{
    return ask_copy_forward(instance_socket_path());
}

int run_desktop(int argc, char** argv)
{
    std::unique_ptr<QApplication> application;
    if (QCoreApplication::instance() == nullptr)
        application = std::make_unique<QApplication>(argc, argv);
    // A hidden window is not an ended one.
    QApplication::setQuitOnLastWindowClosed(false);

    status_window window;
    QEventLoop run;
    window.ended = [&run] { run.quit(); };

    // The name follows the title: a copy whose start failed is not one to
    // hand over to, and a new start may take the name.
    const QString path = instance_socket_path();
    QLocalServer instance;
    listen_for_copies(instance, path);
    answer_copies(instance, [&window] {
        if (window.windowTitle() != QLatin1String(window_title))
            return false;
        window.come_forward();
        return true;
    });
    QObject::connect(&window, &QWidget::windowTitleChanged, &instance, [&instance, &path](const QString& title) {
        if (title != QLatin1String(window_title))
            instance.close();
        else if (!instance.isListening())
            listen_for_copies(instance, path);
    });

    watch_stop_signals([&window] { window.exit_server(false); });
    set_shown_status_window(&window);
    window.show();
    run.exec();
    set_shown_status_window(nullptr);
    unwatch_stop_signals();
    instance.close();
    return 1;
}

void show_message_box(const char* text)
{
    std::unique_ptr<QApplication> application;
    if (QCoreApplication::instance() == nullptr)
        application = std::make_unique<QApplication>(no_argc, no_argv);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Brimlode"), QString::fromLocal8Bit(text), QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}
