/*
 * Shares a simulated dial-up link's settings and state between processes through files.
 * read_settings parses a "key value" settings file found beside the loaded library, and every
 * other function takes those settings and works inside the state directory it names. read_state,
 * write_state, take_handle and log_call each hold an exclusive flock on that directory's "lock"
 * file for their whole run, so the state file, the handle counter and the call log change one
 * process at a time. bring_link changes the host's network by running the ip command, and takes no
 * lock.
 */
#include "simulated_link.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

// Uses dladdr on this very function to find the shared object it lives in, and returns that file's
// directory with its trailing slash, e.g. "/opt/sim/librasapi.so" gives "/opt/sim/". It returns
// "./" when the name has no slash, and "" when dladdr fails, which makes read_settings look for
// "rasapi32.sim" relative to the working directory.
std::string library_directory()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&library_directory), &info) == 0 || info.dli_fname == nullptr)
        return "";
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// Holds an exclusive lock on the state directory while it lives.
struct state_lock {
    int fd;
    // The lock file is created with mode 0600 if missing, and O_NOFOLLOW refuses a symbolic link
    // at that name; if open fails, fd stays negative and the guarded work runs without the lock.
    explicit state_lock(const simulated_settings& settings)
        : fd(open((settings.state_dir + "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
    {
        if (fd >= 0)
            while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    // Closing the descriptor releases the flock, so the lock lasts exactly as long as the object's
    // scope.
    ~state_lock()
    {
        if (fd >= 0)
            close(fd);
    }
    // Copying is deleted so that only one object ever closes the descriptor.
    state_lock(const state_lock&) = delete;
    state_lock& operator=(const state_lock&) = delete;
};

// Gives the file's whole text, or an empty string when it cannot be opened.
std::string read_whole(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes to "<path>.new" and then renames it over path, so a reader sees either the old text or
// the whole new text. The inner scope closes the stream before the rename.
bool write_whole(const std::string& path, const std::string& text)
{
    std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        if (!out.flush())
            return false;
    }
    return rename(temporary.c_str(), path.c_str()) == 0;
}

// Runs "ip" with the given arguments, found through PATH, with its output discarded; true only
// when it ran and exited with status 0.
bool run_ip(const std::vector<std::string>& arguments)
{
    std::vector<std::string> words = {"ip"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv holds pointers into words, so words must outlive the spawn.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // ip's complaints about an address already gone are no news.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int failed = posix_spawnp(&pid, "ip", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        return false;
    int status = 0;
    // Retries the wait when interrupted; a child killed by a signal fails the WIFEXITED check
    // below.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// Each line splits at its first space into key and value. Unknown keys are ignored, later lines
// replace single-valued keys, and "entry" and "route" lines accumulate. The reset gives every
// missing key its default.
bool read_settings(simulated_settings* settings)
{
    std::ifstream in(library_directory() + "rasapi32.sim");
    if (!in)
        return false;
    *settings = simulated_settings {};
    std::string line;
    while (std::getline(in, line)) {
        size_t space = line.find(' ');
        std::string key = line.substr(0, space);
        std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "state_dir")
            settings->state_dir = value.empty() || value.back() == '/' ? value : value + "/";
        else if (key == "entry")
            settings->entries.push_back(value);
        else if (key == "link")
            settings->link = value;
        else if (key == "address")
            settings->address = value;
        else if (key == "route")
            settings->routes.push_back(value);
        else if (key == "delay_ms")
            settings->delay_ms = static_cast<unsigned>(strtoul(value.c_str(), nullptr, 10));
        else if (key == "fail_code")
            settings->fail_code = static_cast<uint32_t>(strtoul(value.c_str(), nullptr, 10));
        else if (key == "fail_text")
            settings->fail_text = value;
        else if (key == "service_running")
            settings->service_running = value != "0";
    }
    return !settings->state_dir.empty();
}

// The state file: "<phase> <handle> <by hand> <entry>".
simulated_state read_state(const simulated_settings& settings)
{
    state_lock lock(settings);
    std::istringstream in(read_whole(settings.state_dir + "link"));
    simulated_state state;
    std::string phase;
    int by_hand = 0;
    // A missing or malformed state file reads as the default state: down, handle 0, no entry.
    if (!(in >> phase >> state.handle >> by_hand))
        return simulated_state {};
    // Skips the one separator so that the entry, which may hold spaces, is the rest of the line.
    in.get();
    std::getline(in, state.entry);
    state.by_hand = by_hand != 0;
    // An unknown phase word reads as down.
    state.phase = phase == "connected" ? link_phase::connected
                  : phase == "connecting" ? link_phase::connecting
                                          : link_phase::down;
    return state;
}

bool write_state(const simulated_settings& settings, const simulated_state& state)
{
    state_lock lock(settings);
    const char* phase = state.phase == link_phase::connected ? "connected"
                        : state.phase == link_phase::connecting ? "connecting"
                                                                : "down";
    // E.g. connected, handle 7, by hand, entry "Office" is written as "connected 7 1 Office".
    std::string text = std::string(phase) + " " + std::to_string(state.handle) + " " + (state.by_hand ? "1" : "0")
                       + " " + state.entry + "\n";
    return write_whole(settings.state_dir + "link", text);
}

uint32_t take_handle(const simulated_settings& settings)
{
    state_lock lock(settings);
    // The counter file holds the next handle to give; a missing, empty or zero value starts at 1.
    // E.g. a file holding "5" returns 5 and leaves "6".
    uint32_t next = static_cast<uint32_t>(strtoul(read_whole(settings.state_dir + "next_handle").c_str(), nullptr, 10));
    if (next == 0)
        next = 1;
    write_whole(settings.state_dir + "next_handle", std::to_string(next + 1) + "\n");
    return next;
}

// Going up, the address is set as /32 on the link and each route is sent over the link from that
// address; going down, each route becomes unreachable before the address is removed. Every route
// is tried even after a failure, because run_ip is evaluated before "&& done".
bool bring_link(const simulated_settings& settings, bool up)
{
    bool done = true;
    if (up) {
        done = run_ip({"address", "replace", settings.address + "/32", "dev", settings.link});
        for (const std::string& route : settings.routes)
            done = run_ip({"route", "replace", route, "dev", settings.link, "src", settings.address}) && done;
    } else {
        for (const std::string& route : settings.routes)
            done = run_ip({"route", "replace", "unreachable", route}) && done;
        // The result of removing the address does not count toward the return value.
        run_ip({"address", "del", settings.address + "/32", "dev", settings.link});
    }
    return done;
}

void log_call(const simulated_settings& settings, const std::string& line)
{
    // Appends under the lock so that lines from concurrent processes never interleave.
    state_lock lock(settings);
    std::ofstream out(settings.state_dir + "calls", std::ios::app);
    out << line << "\n";
}
