/*
 * Starts a program found on the PATH, with its stdout on a pipe and its stdin on /dev/null, and
 * collects the output until end of file or a deadline, then reaps it. The child leads a new
 * process group, so a time-out kills the whole group.
 */
#include "setup/commands.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr size_t output_limit = 64 * 1024;

// Retries waitpid when a signal interrupts it; a child ended by a signal, or a failed wait, gives
// -1.
int wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

command_result run_command(const std::vector<std::string>& arguments, int timeout_ms)
{
    command_result result;
    if (arguments.empty()) {
        result.error = EINVAL;
        return result;
    }
    int pipe_ends[2];
    // Close-on-exec keeps both pipe ends out of the child, except the write end that is duplicated
    // onto its stdout.
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Its own process group, so that a time-out ends whatever it started too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent drops its write end, so read sees end of file once the child and everything it
    // started have closed theirs.
    close(pipe_ends[1]);
    if (spawned != 0) {
        close(pipe_ends[0]);
        result.error = spawned;
        return result;
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool timed_out = false;
    char buffer[4096];
    for (;;) {
        // The time left is computed again on each pass, so interrupted polls and reads never
        // stretch the wait past timeout_ms; zero or less times out at once.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd readable{pipe_ends[0], POLLIN, 0};
        int ready = poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            timed_out = ready == 0;
            break;
        }
        ssize_t got = read(pipe_ends[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // After 64 KiB the reading goes on but nothing more is kept, so a child that writes a lot
        // never blocks on a full pipe.
        size_t room = output_limit - result.output.size();
        result.output.append(buffer, std::min(room, static_cast<size_t>(got)));
    }
    close(pipe_ends[0]);
    if (timed_out)
        kill(-pid, SIGKILL);
    result.status = wait_for(pid);
    if (timed_out)
        result.status = -1;
    return result;
}
