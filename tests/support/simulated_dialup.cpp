/*
 * Sets up and inspects the simulated dial-up library that the server loads from its program
 * directory. Installing copies the built library there, writes its settings file beside it,
 * removes the link state file and makes each far route unreachable with the ip tool, so dials
 * start from a down link. The settings file can be rewritten between dials. The link's state and
 * its call log are read back from the "link" and "calls" files in state_dir. A by-hand toggle
 * loads the program directory's copy into the test and calls its own entry point.
 */
#include "tests/support/simulated_dialup.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

// The spawned ip command gets the test's own environment, so it is found through the same PATH.
extern char** environ;

namespace {

// An empty directory stays empty, so the names built from it are relative to the working
// directory.
std::string with_slash(const std::string& dir)
{
    return dir.empty() || dir.back() == '/' ? dir : dir + "/";
}

std::string library_copy(const simulated_dialup& d)
{
    return with_slash(d.program_dir) + "rasapi32.so";
}

// Takes the words by value because posix_spawnp needs non-const char pointers into them; the
// result is true only when ip ran and exited with status 0.
bool run_ip(std::vector<std::string> words)
{
    words.insert(words.begin(), "ip");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "ip", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    // A wait cut short by a signal (EINTR) is retried; any other failure counts as a failed
    // command.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool update_simulated_dialup(const simulated_dialup& d)
{
    // Truncated on each write, so every call rewrites every setting, not only the ones a test
    // changed.
    std::ofstream out(with_slash(d.program_dir) + "rasapi32.sim", std::ios::trunc);
    out << "state_dir " << with_slash(d.state_dir) << "\n";
    for (const std::string& entry : d.entries)
        out << "entry " << entry << "\n";
    out << "link " << d.link << "\naddress " << d.address << "\n";
    for (const std::string& route : d.routes)
        out << "route " << route << "\n";
    out << "delay_ms " << d.delay_ms << "\nfail_code " << d.fail_code << "\nfail_text " << d.fail_text << "\n"
        << "service_running " << (d.service_running ? 1 : 0) << "\n";
    // The flush reports whether any write failed, so the file's outcome is known before it closes
    // at the end of the scope.
    return static_cast<bool>(out.flush());
}

bool install_simulated_dialup(const simulated_dialup& d)
{
    std::error_code failed;
    // The error_code overload reports failure instead of throwing; overwriting lets a test install
    // again over an earlier copy.
    std::filesystem::copy_file(SIMULATED_RASAPI_LIBRARY, library_copy(d),
                               std::filesystem::copy_options::overwrite_existing, failed);
    if (failed || !update_simulated_dialup(d))
        return false;
    std::filesystem::create_directories(d.state_dir, failed);
    // Without this file simulated_link_up reads an empty text, so the link counts as down.
    std::filesystem::remove(with_slash(d.state_dir) + "link", failed);
    for (const std::string& route : d.routes)
        if (!run_ip({"route", "replace", "unreachable", route}))
            return false;
    return true;
}

bool simulated_link_by_hand(const simulated_dialup& d, const std::string& entry, bool up)
{
    // The library's own code does it, in a copy loaded into the test.
    void* library = dlopen(library_copy(d).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    // The entry point takes the entry name and 1 for up or 0 for down; a non-zero return means the
    // change was made.
    auto by_hand = reinterpret_cast<int (*)(const char*, int)>(dlsym(library, "RasSimulatedLinkByHand"));
    bool done = by_hand != nullptr && by_hand(entry.c_str(), up ? 1 : 0) != 0;
    dlclose(library);
    return done;
}

bool simulated_link_up(const simulated_dialup& d)
{
    // rfind at position 0 is a prefix test; a missing file reads as empty, which counts as down.
    return read_text(with_slash(d.state_dir) + "link").rfind("connected ", 0) == 0;
}

std::vector<std::string> simulated_calls(const simulated_dialup& d)
{
    std::vector<std::string> calls;
    std::istringstream in(read_text(with_slash(d.state_dir) + "calls"));
    std::string line;
    // One call per line; a missing log gives an empty list.
    while (std::getline(in, line))
        calls.push_back(line);
    return calls;
}

int simulated_dial_count(const simulated_dialup& d)
{
    int dials = 0;
    for (const std::string& call : simulated_calls(d))
        dials += call.rfind("RasDialA ", 0) == 0;
    return dials;
}
