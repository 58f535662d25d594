/*
 * Helpers that give each test its own program directory, copy the terminal driver into it as
 * BLConf, and run a program as a child process with piped standard streams. run_program writes all
 * its input at once and then closes the child's standard input, so the child sees end of file. It
 * then collects standard output and error until both close or the deadline passes. On timeout it
 * kills the child and leaves status at -1.
 */
#include "blconf_terminal_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

std::string make_temporary_directory()
{
    // mkdtemp fills in the XXXXXX in place, hence pattern.data(); on failure "" comes back, which
    // remove_temporary_directory skips.
    std::string pattern = (std::filesystem::temp_directory_path() / "blconf-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return "";
    return pattern + "/";
}

void remove_temporary_directory(const std::string& directory)
{
    std::error_code ignored;
    if (!directory.empty())
        std::filesystem::remove_all(directory, ignored);
}

std::string install_blconf(const std::string& directory)
{
    std::string path = directory + "BLConf";
    // With default options copy_file throws if BLConf already exists there, so each directory
    // takes one install.
    std::filesystem::copy_file(BLCONF_TERMINAL_DRIVER, path);
    return path;
}

program_result run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& input, int timeout_ms)
{
    program_result result;
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps the pipe ends out of the executed program; dup2 clears the flag on the
    // copies at 0, 1 and 2.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return result;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execv(program.c_str(), argv.data());
        // 127 is the shell's code for a command that could not run.
        _exit(127);
    }
    // The parent drops the child's ends, or read would never see end of file once the child exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return result;
    }
    // Small inputs fit the pipe; the program may also end without reading.
    signal(SIGPIPE, SIG_IGN);
    // A single write; a short write is not retried.
    [[maybe_unused]] ssize_t written = input.empty() ? 0 : write(in[1], input.data(), input.size());
    close(in[1]);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    bool timed_out = false;
    while (open_count > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up with no data left makes read return 0, which closes that stream below.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (pollfd& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    // Killed only on timeout, after both streams are closed; waitpid still reaps it, but status
    // stays -1.
    if (timed_out)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!timed_out && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}
