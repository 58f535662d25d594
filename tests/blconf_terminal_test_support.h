// Runs BLConf's terminal half (or the server) as a process of its own, in a
// temporary program directory, as a user runs it from a shell.
#pragma once

#include <string>
#include <vector>

struct program_result {
    int status = -1;  // exit status; -1 when it did not end by itself in time
    std::string out;
    std::string err;
};

// A new temporary directory (ending in "/"), and its removal.
std::string make_temporary_directory();
void remove_temporary_directory(const std::string& directory);

// Copies the terminal driver into directory as "BLConf" and answers its path.
std::string install_blconf(const std::string& directory);

// Runs program with args, input on its standard input (a pipe, so never a
// terminal); killed after timeout_ms.
program_result run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& input = "", int timeout_ms = 20000);
