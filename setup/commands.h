// Running the system's tools (systemctl, useradd, getent) the way a shell
// would find them on the PATH, but without a shell: the arguments go as they
// are, so a directory name can never become a command.
#pragma once

#include <string>
#include <vector>

struct command_result {
    int status = -1;     // exit status; -1 when it could not run or was killed
    int error = 0;       // errno when it could not be started
    std::string output;  // what it wrote to stdout, at most 64 KiB
};

// Waits at most timeout_ms for the command, then kills it.
command_result run_command(const std::vector<std::string>& arguments, int timeout_ms = 120000);
