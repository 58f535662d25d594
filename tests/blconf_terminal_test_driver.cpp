// BLConf's terminal half alone, without Qt: what the tests copy into a
// program directory and run as BLConf would run with arguments.
#include "tool/terminal.h"

int main(int argc, char** argv)
{
    return run_terminal(argc, argv);
}
