// Runs the real server program as a separate process, as an administrator
// would: a copy of "brimlode" in a program directory of its own, with its own
// "Brimlode.cfg" and "Cache/", started in console mode and stopped with
// SIGTERM. The test process is expected to be inside its private network
// (tests/support/private_network.h), which the child inherits.
//
// The server says it is ready the way a service manager expects it
// (READY=1 on the datagram socket named by NOTIFY_SOCKET), so a test does not
// depend on the console's text; that socket sits in the program directory.
#pragma once

#include "config/config.h"

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct resource_limit {
    int resource;  // RLIMIT_NOFILE, ...
    rlim_t soft;
    rlim_t hard;
};

struct server_process {
    std::string directory;  // program directory, ending in "/"
    pid_t pid = -1;
    int exit_status = -1;   // once the process has ended

    // Set before the start: "NAME=value" added to the server's environment
    // (after DISPLAY and the like are taken away, so a test may set them),
    // and limits set in the child before it runs the program.
    std::vector<std::string> environment;
    std::vector<resource_limit> limits;
    // Not empty: a program and its arguments that run the server program
    // (given after them), such as setpriv to run it as another user. The
    // notification socket is then open to every user.
    std::vector<std::string> launcher;
    // Not empty: the text of the server's own /etc/resolv.conf (a file of
    // the program directory mounted over it for the server alone), so that
    // its name look-ups ask a resolver of the test.
    std::string resolv_conf;

    // Receives the server's notifications while it runs; every line that
    // came, in order ("READY=1", "STATUS=...", ...), since the last start.
    int notify_socket = -1;
    std::vector<std::string> notices;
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

// Starts the server; true once it notified READY=1, false when it ended
// first (exit_status then tells) or did not come up in time.
bool start_server_process(server_process& server, int timeout_ms = 20000);
// Stops it with SIGTERM and answers its exit status (-1 when it had to be
// killed). The notifications sent until its end are in notices.
int stop_server_process(server_process& server, int timeout_ms = 20000);

// Sets the test-only seam BRIMLODE_TEST_<name> for the next start.
void set_test_seam(server_process& server, const std::string& name, const std::string& value);
// True once a notification line equal to line has come (now or within
// timeout_ms); the lines that came meanwhile are added to notices.
bool wait_for_notice(server_process& server, const std::string& line, int timeout_ms = 10000);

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
