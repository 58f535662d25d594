// Running nmcli: its answer collected, bounded, and never waited for longer
// than asked.
//
// The library lives inside the server's process, whose threads open sockets
// and start other nmcli runs at the same time: every descriptor of ours is
// close-on-exec, the child gets only its standard streams (and the secret),
// and it runs in a process group of its own so that a time-out ends whatever
// it started too. Its messages are read in the C locale, where they are the
// words this library parses and shows.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

// A started nmcli.
struct nmcli_process {
    pid_t pid = -1;      // -1 once reaped
    pid_t group = -1;    // its process group, which may outlive it
    int output_fd = -1;  // its standard output and error; -1 at end of file
    std::string output;  // what it wrote, cut at nmcli_output_limit
};

constexpr size_t nmcli_output_limit = 64 * 1024;

// What a finished run gave.
struct nmcli_result {
    int status = -1;         // its exit code; -1 when it could not start or was ended
    bool timed_out = false;  // ended by the time-out
    bool started = false;    // nmcli was found and started
    std::string output;
};

// Starts nmcli with args (nmcli itself not among them). A secret that is not
// empty is readable by nmcli at /dev/fd/3 and nowhere else: never on a
// command line, never in a file. false when it could not be started.
bool nmcli_start(nmcli_process& process, const std::vector<std::string>& args, const std::string& secret);

// Collects its output for up to wait_ms; true when it has ended, with its exit
// code in *status (-1 when a signal ended it or it could not be waited for).
bool nmcli_wait(nmcli_process& process, int wait_ms, int* status);

// Ends it and everything in its process group, and reaps it.
void nmcli_end(nmcli_process& process);

// Runs nmcli to its end, or ends it after timeout_ms or as soon as *stop
// (when given) is set.
nmcli_result nmcli_run(const std::vector<std::string>& args, int timeout_ms, const std::atomic<bool>* stop = nullptr,
                       const std::string& secret = {});
