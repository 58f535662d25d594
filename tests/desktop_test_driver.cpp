// A desktop start as the program makes it, for the tests that need a second
// process: hand over to a copy that runs, or show the window.
#include "server/desktop/desktop.h"

int main(int argc, char** argv)
{
    if (desktop_copy_came_forward())
        return 0;
    return run_desktop(argc, argv);
}
