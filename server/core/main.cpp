// Entry of the server program. It has no command line: everything it needs
// is in "Brimlode.cfg" beside it.
#include "server/core/console.h"

int main()
{
    return run_console();
}
