/*
 * Runs the server program as a child process out of a private directory that holds its own copy of
 * the binary, its config file and its console output. Readiness is learned over a datagram socket
 * in that directory whose path is passed as NOTIFY_SOCKET. Each datagram is split into lines kept
 * in server.notices, and start waits for "READY=1" while also reaping a child that dies early.
 * Stopping sends SIGTERM, then SIGKILL after the time-out, and drains the notices sent before the
 * end. The other helpers read and write files, find programs on PATH and count a process's
 * threads.
 */
#include "tests/support/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// This is the test's own environment, filtered by environment_for into the child's.
extern char** environ;

#ifndef BRIMLODE_BINARY
#error "BRIMLODE_BINARY must name the server program"
#endif

namespace {

using clock_type = std::chrono::steady_clock;

bool ended(server_process& server, bool wait)
{
    int status = 0;
    pid_t r = waitpid(server.pid, &status, wait ? 0 : WNOHANG);
    // Zero (still running) and -1 (error) both leave pid and exit_status unchanged.
    if (r != server.pid)
        return false;
    // A child killed by a signal maps to 128 plus the signal number, so SIGTERM gives 143 and
    // SIGKILL gives 137.
    server.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    server.pid = -1;
    return true;
}

std::string notify_path(const server_process& server)
{
    // directory ends in "/", as make_program_directory makes it, so no separator is added.
    return server.directory + "notify";
}

void close_notify_socket(server_process& server)
{
    if (server.notify_socket >= 0) {
        close(server.notify_socket);
        unlink(notify_path(server).c_str());
    }
    server.notify_socket = -1;
}

bool open_notify_socket(server_process& server)
{
    // Any earlier socket and its file are closed first, so a restart never keeps a stale socket.
    close_notify_socket(server);
    std::string path = notify_path(server);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that does not fit sun_path with its terminator fails here instead of being cut short.
    if (path.size() >= sizeof address.sun_path)
        return false;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // A socket file left by an earlier run would make bind fail, so it is removed first.
    unlink(path.c_str());
    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(s);
        return false;
    }
    server.notify_socket = s;
    return true;
}

// Takes every notification waiting, after waiting up to timeout_ms for the
// first one.
void read_notices(server_process& server, int timeout_ms)
{
    if (server.notify_socket < 0)
        return;
    pollfd p{server.notify_socket, POLLIN, 0};
    // Only the first poll waits; the timeout then becomes 0, so every datagram already queued is
    // drained without further waiting.
    while (poll(&p, 1, timeout_ms) > 0) {
        char datagram[4096];
        // MSG_DONTWAIT keeps recv from blocking if the datagram has gone between poll and recv.
        ssize_t n = recv(server.notify_socket, datagram, sizeof datagram, MSG_DONTWAIT);
        if (n < 0)
            return;
        std::istringstream lines(std::string(datagram, static_cast<size_t>(n)));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty())
                server.notices.push_back(line);
        timeout_ms = 0;
    }
}

bool has_notice(const server_process& server, const std::string& line)
{
    return std::find(server.notices.begin(), server.notices.end(), line) != server.notices.end();
}

std::string name_of(const std::string& setting)
{
    // With no '=', the whole setting is taken as the name.
    return setting.substr(0, setting.find('='));
}

// The test's environment without what would make the server a desktop
// program or send its notifications elsewhere, and with the server's own.
std::vector<std::string> environment_for(const server_process& server)
{
    // Names that server.environment sets are dropped from the inherited list too, so each such
    // name appears once, with the server's value.
    std::vector<std::string> taken = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET"};
    for (const std::string& setting : server.environment)
        taken.push_back(name_of(setting));
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::find(taken.begin(), taken.end(), name_of(*e)) == taken.end())
            environment.push_back(*e);
    // NOTIFY_SOCKET always points at this server's own socket, because any inherited value was
    // removed above.
    environment.push_back("NOTIFY_SOCKET=" + notify_path(server));
    environment.insert(environment.end(), server.environment.begin(), server.environment.end());
    return environment;
}

}  // namespace

std::string make_program_directory()
{
    char pattern[] = "/tmp/brimlode-test-XXXXXX";
    // mkdtemp replaces the Xs in place and makes the directory, so each test gets a new one.
    const char* made = mkdtemp(pattern);
    if (made == nullptr)
        return "";
    std::string directory = std::string(made) + "/";
    // The server is always started from this copy. copy_file throws if the copy fails.
    std::filesystem::copy_file(BRIMLODE_BINARY, directory + "brimlode");
    return directory;
}

void remove_program_directory(const std::string& directory)
{
    // The prefix check limits remove_all to directories named like the ones make_program_directory
    // makes; any other path, "" included, is left alone.
    if (directory.rfind("/tmp/brimlode-test-", 0) == 0) {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
}

config_record default_config()
{
    // Loads from a path that does not exist and returns the global config that load_config_file
    // leaves behind.
    load_config_file("/nonexistent/Brimlode.cfg", "/nonexistent/");
    return get_config();
}

void write_config(const std::string& directory, const config_record& record)
{
    // save_config_file writes the global record, so the record is installed there first, and the
    // global stays changed afterwards.
    get_config() = record;
    save_config_file((directory + "Brimlode.cfg").c_str());
}

bool start_server_process(server_process& server, int timeout_ms)
{
    std::string out = server.directory + "console.out";
    std::string err = server.directory + "console.err";
    // Emptied here, not in the child, so that the last run's output is never
    // mistaken for this one's.
    write_file(out, "");
    write_file(err, "");
    server.notices.clear();
    if (!open_notify_socket(server))
        return false;
    // With a launcher in front of the program, the socket is made writable by anyone, so the
    // server can send to it under whatever user it runs as.
    if (!server.launcher.empty())
        chmod(notify_path(server).c_str(), 0666);
    // Everything the child needs is made before the fork: between fork and
    // exec only async-signal-safe calls are allowed.
    std::string program = server.directory + "brimlode";
    std::vector<std::string> environment = environment_for(server);
    std::vector<char*> envp;
    for (std::string& setting : environment)
        envp.push_back(setting.data());
    envp.push_back(nullptr);
    // The launcher words come first. execve does not search PATH, so each word that is executed
    // must be a full path, such as one from find_program.
    std::vector<std::string> command = server.launcher;
    command.push_back(program);
    std::vector<char*> argv;
    for (std::string& word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string resolver = server.directory + "resolv.conf";
    // The file is written only when the bind mount below needs it.
    if (!server.resolv_conf.empty())
        write_file(resolver, server.resolv_conf);

    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // A test killed at its time-out takes its server with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // stdin is /dev/null, and output goes to the files just emptied by the parent, opened for
        // appending.
        int in = open("/dev/null", O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_APPEND);
        int e = open(err.c_str(), O_WRONLY | O_APPEND);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        for (const resource_limit& limit : server.limits) {
            rlimit value{limit.soft, limit.hard};
            if (setrlimit(limit.resource, &value) != 0) {
                static const char message[] = "the test could not set a resource limit\n";
                write(2, message, sizeof message - 1);
                // 126 stands for a failure in the test's own set-up, while 127 below stands for a
                // failed exec; both show up as exit_status.
                _exit(126);
            }
        }
        // A mount namespace of its own, whose mounts never reach the test's.
        if (!server.resolv_conf.empty()
            && (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || mount(resolver.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)) {
            // This is reached when unshare or either mount fails, which happens whenever the test
            // lacks the privilege to mount. / is made private before the bind so the bind cannot
            // spread back into the test's namespace.
            static const char message[] = "the test could not give the server its resolv.conf\n";
            write(2, message, sizeof message - 1);
            _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // exit_status stays -1 until ended reaps the child.
    server.pid = pid;
    server.exit_status = -1;
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    // The loop checks notices in slices of up to 20 ms and checks for an early exit after each, so
    // a server that dies while starting fails the start at once instead of after the whole
    // time-out.
    while (clock_type::now() < deadline) {
        read_notices(server, 20);
        if (has_notice(server, "READY=1"))
            return true;
        if (ended(server, false))
            return false;
    }
    // At the time-out the child is left running with pid set, so stop_server_process still has to
    // be called.
    return false;
}

int stop_server_process(server_process& server, int timeout_ms)
{
    // If the server has already been reaped, for example after it died during start, its recorded
    // status is returned.
    if (server.pid < 0) {
        close_notify_socket(server);
        return server.exit_status;
    }
    // After SIGTERM, the loop checks every 10 ms whether the child has ended.
    kill(server.pid, SIGTERM);
    int status = -1;
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (status < 0 && clock_type::now() < deadline) {
        if (ended(server, false))
            status = server.exit_status;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After the time-out, the child is killed and reaped, which sets exit_status to 137, but -1 is
    // still returned to show it did not stop on SIGTERM.
    if (status < 0) {
        kill(server.pid, SIGKILL);
        ended(server, true);
    }
    // What it sent before its end is still queued.
    read_notices(server, 0);
    close_notify_socket(server);
    return status;
}

void set_test_seam(server_process& server, const std::string& name, const std::string& value)
{
    // For example, ("X", "1") adds "BRIMLODE_TEST_X=1", and environment_for then drops any
    // inherited BRIMLODE_TEST_X. The seam must be set before start_server_process to reach the
    // child.
    server.environment.push_back("BRIMLODE_TEST_" + name + "=" + value);
}

bool wait_for_notice(server_process& server, const std::string& line, int timeout_ms)
{
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (has_notice(server, line))
            return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
        if (left <= 0)
            return false;
        // Each read waits at most 50 ms or the time left, whichever is shorter, before the notices
        // are checked again.
        read_notices(server, static_cast<int>(std::min<long long>(left, 50)));
    }
}

std::string server_output(const server_process& server)
{
    return read_file(server.directory + "console.out");
}

std::string server_errors(const server_process& server)
{
    return read_file(server.directory + "console.err");
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool file_exists(const std::string& path)
{
    struct stat s{};
    return stat(path.c_str(), &s) == 0;
}

void write_file(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string find_program(const std::string& name)
{
    const char* path = getenv("PATH");
    // The directories on PATH are searched first, then /usr/bin and /usr/sbin. Empty entries are
    // skipped, and "" is returned when no executable of that name is found.
    std::istringstream directories(std::string(path != nullptr ? path : "") + ":/usr/bin:/usr/sbin");
    for (std::string directory; std::getline(directories, directory, ':');)
        if (!directory.empty() && access((directory + "/" + name).c_str(), X_OK) == 0)
            return directory + "/" + name;
    return "";
}

int thread_count(pid_t pid)
{
    int count = 0;
    std::error_code ignored;
    // Each entry under /proc/<pid>/task is one thread. A process that is gone or unreadable counts
    // 0, because the ignored error leaves the iterator at its end.
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored))
        ++count;
    return count;
}
