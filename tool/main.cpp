// BLConf: with arguments, the terminal commands; without, the property sheet,
// or where there is no display to show it on, the usage and why.
#include "tool/terminal.h"

#ifdef BLCONF_SHEET
#include "tool/sheet_start.h"

#include "config/config.h"

#include <QApplication>
#endif

#include <cstdio>
#include <cstdlib>

namespace {

bool has_display()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = getenv(name);
        if (value != nullptr && *value != 0)
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        return run_terminal(argc, argv);
#ifdef BLCONF_SHEET
    if (has_display()) {
        char directory[4096];
        if (program_directory(directory, sizeof directory) == 0) {
            fprintf(stderr, "BLConf: can't find the program directory\n");
            return 1;
        }
        QApplication application(argc, argv);
        QApplication::setApplicationName("Brimlode Configuration");
        return run_sheet_program(directory);
    }
#else
    (void)has_display;
#endif
    print_usage(stdout);
    print_no_display_hint(stdout);
    return 0;
}
