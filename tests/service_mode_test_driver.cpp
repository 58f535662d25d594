// The server program's choice between the service and the console, without
// the desktop: what the tests of the service face run as "brimlode".
#include "platform/process_limits.h"
#include "server/app/arguments.h"
#include "server/app/console.h"
#include "server/app/service.h"

#include <cstdio>

int main(int argc, char** argv)
{
    int answered = answer_arguments(argc, argv);
    if (answered >= 0)
        return answered;
    raise_open_file_limit();
    if (running_inside_service_unit())
        return run_service();
    if (service_unit_active()) {
        printf("%s\n", service_running_text());
        return 0;
    }
    return run_console();
}
