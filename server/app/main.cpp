// Entry of the server program. It has no command line: everything it needs
// is in "Brimlode.cfg" beside it.
#include "platform/process_limits.h"
#include "server/app/console.h"

int main()
{
    // Every client costs descriptors; take all that the system grants.
    raise_open_file_limit();
    return run_console();
}
