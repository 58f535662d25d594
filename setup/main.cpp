// setup: installs Brimlode from the distribution files in the current
// directory.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "setup/setup_dialog.h"

int main(int argc, char** argv)
{
    // Without a display Qt would end the program with a message of its own.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        std::fputs("setup: the installer is a window and needs a desktop (DISPLAY or WAYLAND_DISPLAY);\n"
                   "on a machine without one, install the Debian package instead.\n",
                   stderr);
        return 1;
    }
    QApplication application(argc, argv);
    return run_setup_dialog(this_system());
}
