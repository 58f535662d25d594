#include "tests/support/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef BRIMLODE_BINARY
#error "BRIMLODE_BINARY must name the server program"
#endif

namespace {

using clock_type = std::chrono::steady_clock;

bool ended(server_process& server, bool wait)
{
    int status = 0;
    pid_t r = waitpid(server.pid, &status, wait ? 0 : WNOHANG);
    if (r != server.pid)
        return false;
    server.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    server.pid = -1;
    return true;
}

}  // namespace

std::string make_program_directory()
{
    char pattern[] = "/tmp/brimlode-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr)
        return "";
    std::string directory = std::string(made) + "/";
    std::filesystem::copy_file(BRIMLODE_BINARY, directory + "brimlode");
    return directory;
}

void remove_program_directory(const std::string& directory)
{
    if (directory.rfind("/tmp/brimlode-test-", 0) == 0) {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
}

config_record default_config()
{
    load_config_file("/nonexistent/Brimlode.cfg", "/nonexistent/");
    return get_config();
}

void write_config(const std::string& directory, const config_record& record)
{
    get_config() = record;
    save_config_file((directory + "Brimlode.cfg").c_str());
}

bool start_server_process(server_process& server, int timeout_ms)
{
    std::string out = server.directory + "console.out";
    std::string err = server.directory + "console.err";
    // Emptied here, not in the child, so that the last run's "running" is
    // never mistaken for this one's.
    write_file(out, "");
    write_file(err, "");
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // A test killed at its time-out takes its server with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int in = open("/dev/null", O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_APPEND);
        int e = open(err.c_str(), O_WRONLY | O_APPEND);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        std::string program = server.directory + "brimlode";
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    server.pid = pid;
    server.exit_status = -1;
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (clock_type::now() < deadline) {
        if (server_output(server).find("Brimlode is running") != std::string::npos)
            return true;
        if (ended(server, false))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int stop_server_process(server_process& server, int timeout_ms)
{
    if (server.pid < 0)
        return server.exit_status;
    kill(server.pid, SIGTERM);
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (clock_type::now() < deadline) {
        if (ended(server, false))
            return server.exit_status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(server.pid, SIGKILL);
    ended(server, true);
    return -1;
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
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored))
        ++count;
    return count;
}
