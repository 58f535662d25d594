// Entry of the server program. Its settings are all in "Brimlode.cfg" beside
// it; the command line only answers --help and --version. Which face it
// shows depends on where it runs: inside the service's unit, beside an
// active service, on a desktop, or on a terminal.
#include "platform/process_limits.h"
#include "server/app/arguments.h"
#include "server/app/console.h"
#include "server/app/service.h"
#include "server/app/start_failure.h"

#ifdef BRIMLODE_DESKTOP
#include "server/desktop/desktop.h"
#endif

#include <cstdio>

namespace {

bool desktop_available()
{
#ifdef BRIMLODE_DESKTOP
    return display_present();
#else
    return false;
#endif
}

// A message of a start that goes no further: in a box on a desktop, on the
// console otherwise.
void tell(const char* text, bool as_error)
{
#ifdef BRIMLODE_DESKTOP
    if (desktop_available()) {
        show_message_box(text);
        return;
    }
#endif
    fprintf(as_error ? stderr : stdout, "%s\n", text);
}

}  // namespace

int main(int argc, char** argv)
{
    int answered = answer_arguments(argc, argv);
    if (answered >= 0)
        return answered;
    // Every client costs descriptors; take all that the system grants.
    raise_open_file_limit();
    if (running_inside_service_unit())
        return run_service();
#ifdef BRIMLODE_DESKTOP
    if (desktop_available() && desktop_copy_came_forward())
        return 0;
#endif
    if (service_unit_active()) {
        tell(service_running_text(), false);
        return 0;
    }
#ifdef BRIMLODE_DESKTOP
    if (desktop_available()) {
        char refusal[1024];
        if (refuse_foreign_cache(refusal, sizeof refusal)) {
            tell(refusal, true);
            return 3;
        }
        return run_desktop(argc, argv);
    }
#endif
    return run_console();
}
