// Entry of the server program. Its settings are all in "Brimlode.cfg" beside
// it; the command line only answers --help and --version.
#include "platform/process_limits.h"
#include "server/app/arguments.h"
#include "server/app/console.h"

int main(int argc, char** argv)
{
    int answered = answer_arguments(argc, argv);
    if (answered >= 0)
        return answered;
    // Every client costs descriptors; take all that the system grants.
    raise_open_file_limit();
    return run_console();
}
