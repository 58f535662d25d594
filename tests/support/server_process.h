// Runs the real server program as a separate process, as an administrator
// would: a copy of "brimlode" in a program directory of its own, with its own
// "Brimlode.cfg" and "Cache/", started in console mode and stopped with
// SIGTERM. The test process is expected to be inside its private network
// (tests/support/private_network.h), which the child inherits.
#pragma once

#include "config/config.h"

#include <sys/types.h>

#include <string>

struct server_process {
    std::string directory;  // program directory, ending in "/"
    pid_t pid = -1;
    int exit_status = -1;   // once the process has ended
};

// A new temporary program directory holding a copy of the server program.
std::string make_program_directory();
// Removes a program directory made above.
void remove_program_directory(const std::string& directory);

// The configuration as a fresh installation has it (no file): the defaults.
config_record default_config();
// Writes record (and the lists now in ttl_rules(), access_rules() and
// pop_mappings()) as the "Brimlode.cfg" of directory.
void write_config(const std::string& directory, const config_record& record);

// Starts the server; true once it says it is running, false when it ended
// first (exit_status then tells) or did not come up in time.
bool start_server_process(server_process& server, int timeout_ms = 20000);
// Stops it with SIGTERM and answers its exit status (-1 when it had to be killed).
int stop_server_process(server_process& server, int timeout_ms = 20000);

// Console output of the server so far.
std::string server_output(const server_process& server);
std::string server_errors(const server_process& server);

std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
void write_file(const std::string& path, const std::string& content);

// The path of a program on the PATH, or else in /usr/bin or /usr/sbin; ""
// when there is none.
std::string find_program(const std::string& name);
// Threads of process pid now (getpid() for this process).
int thread_count(pid_t pid);
