/*
 * Builds a second network namespace joined to the calling thread's one by a veth pair, and runs ip
 * commands, programs and socket work inside it. make_far_network creates the namespace on a
 * throwaway thread and keeps only its descriptor in net.ns. Far-side work reaches it by setns,
 * either on a fresh thread in run_in_far or in a forked child in spawn. Each link, address or
 * route change is one ip run whose exit status becomes the bool result, and remove_far_network,
 * which closes ns, comes last.
 */
#include "tests/support/far_network.h"

#include "tests/support/net_client.h"
#include "tests/support/server_process.h"
#include "tests/support/udp_peer.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

// Interface names are per namespace and the test process has its own, so a
// counter is enough to keep a pair left behind by a failed test out of the way.
std::atomic<int> pairs_made{0};

// The pointers point into the strings' own buffers and end with nullptr as execve expects, so
// words must stay alive and unchanged while they are used.
std::vector<char*> pointers_to(std::vector<std::string>& words)
{
    std::vector<char*> pointers;
    for (std::string& word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Forks a child that joins ns (unless -1) and runs program; everything it
// needs is made before the fork, where only async-signal-safe calls are
// allowed after it.
pid_t spawn(int ns, std::vector<std::string> argv, const std::string& output_path,
            const std::vector<std::string>& environment, bool die_with_parent)
{
    if (argv.empty())
        return -1;
    std::string program = argv[0].find('/') == std::string::npos ? find_program(argv[0]) : argv[0];
    if (program.empty())
        return -1;
    std::vector<std::string> settings;
    for (char** e = environ; *e != nullptr; ++e)
        settings.push_back(*e);
    for (const std::string& setting : environment) {
        // Each override first drops inherited entries that start with its NAME=, so "LANG=C" drops
        // "LANG=en_US.UTF-8" and is then appended. A setting without '=' gives npos + 1 = 0, an
        // empty name, and so drops every inherited entry.
        std::string name = setting.substr(0, setting.find('=') + 1);
        settings.erase(std::remove_if(settings.begin(), settings.end(),
                                      [&](const std::string& s) { return s.rfind(name, 0) == 0; }),
                       settings.end());
        settings.push_back(setting);
    }
    std::vector<char*> args = pointers_to(argv);
    std::vector<char*> envp = pointers_to(settings);
    pid_t parent = getpid();

    pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (die_with_parent) {
        // SIGKILL arrives when the forking thread ends, not only when the whole process does.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent's pid was saved before the fork; if the parent ended before prctl took
        // effect, no signal would ever come, so a changed parent means exiting at once.
        if (getppid() != parent)
            _exit(126);
    }
    // Exit 126 marks a failed setup and 127 a failed exec, as a shell does.
    if (ns >= 0 && setns(ns, CLONE_NEWNET) != 0)
        _exit(126);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    if (!output_path.empty()) {
        int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(out, 1);
        dup2(out, 2);
    }
    execve(program.c_str(), args.data(), envp.data());
    _exit(127);
}

// Retries on EINTR. A death by signal gives 128 plus its number (137 for SIGKILL), and a failed
// waitpid gives -1.
int wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const std::string& link_of(const far_network& net, net_side side)
{
    return side == net_side::near ? net.near_link : net.far_link;
}

// The local column ends in a hex port after its last colon, so ":0035" is port 53. A null state
// accepts any state.
bool port_in_table(const std::string& path, uint16_t port, const char* state)
{
    std::ifstream table(path);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, st;
        if (!(fields >> slot >> local >> remote >> st))
            continue;
        size_t colon = local.rfind(':');
        if (colon == std::string::npos)
            continue;
        if (strtoul(local.c_str() + colon + 1, nullptr, 16) == port && (state == nullptr || st == state))
            return true;
    }
    return false;
}

// The thread-self tables show only the calling thread's namespace, which is why wait_bound calls
// this inside run_in_far for the far side.
bool bound_here(int type, uint16_t port)
{
    // State 0A is LISTEN; a UDP socket is bound in whatever state.
    if (type == SOCK_STREAM)
        return port_in_table("/proc/thread-self/net/tcp", port, "0A")
               || port_in_table("/proc/thread-self/net/tcp6", port, "0A");
    return port_in_table("/proc/thread-self/net/udp", port, nullptr)
           || port_in_table("/proc/thread-self/net/udp6", port, nullptr);
}

}  // namespace

bool make_far_network(far_network& net)
{
    // unshare on a helper thread moves only that thread, so the caller stays in its own namespace.
    // The open descriptor keeps the new namespace alive after the thread ends.
    std::thread maker([&net] {
        if (unshare(CLONE_NEWNET) == 0)
            net.ns = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    });
    maker.join();
    if (net.ns < 0)
        return false;
    int n = pairs_made++;
    net.near_link = "uplink" + std::to_string(n);
    net.far_link = "office" + std::to_string(n);
    // ip opens the namespace through our descriptor table.
    std::string far_namespace = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(net.ns);
    // The peer end is created directly in the far namespace. Any failing step ends the chain, and
    // remove_far_network then tries to delete the pair and closes ns.
    if (run_ip(net, net_side::near,
               {"link", "add", net.near_link, "type", "veth", "peer", "name", net.far_link, "netns", far_namespace})
        && run_ip(net, net_side::far, {"link", "set", "lo", "up"}) && set_link(net, net_side::near, true)
        && set_link(net, net_side::far, true))
        return true;
    remove_far_network(net);
    return false;
}

// A failing address or route returns false with the network still in place, so the caller must
// still call remove_far_network.
bool make_far_network(far_network& net, const far_layout& layout)
{
    if (!make_far_network(net))
        return false;
    for (const std::string& cidr : layout.near)
        if (!add_address(net, net_side::near, cidr))
            return false;
    for (const std::string& cidr : layout.far)
        if (!add_address(net, net_side::far, cidr))
            return false;
    for (const std::string& destination : layout.routes)
        if (!add_route(net, net_side::near, destination))
            return false;
    return true;
}

void remove_far_network(far_network& net)
{
    // ns is -1 after the first call, so a second call does nothing.
    if (net.ns < 0)
        return;
    // Either end takes the other with it; the namespace goes with its last user.
    run_ip(net, net_side::near, {"link", "del", net.near_link});
    close(net.ns);
    net.ns = -1;
}

// Near-side runs stay in this namespace. The result is true only when ip was forked and exited
// with 0.
bool run_ip(const far_network& net, net_side side, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Not tied to this thread's life: ip ends by itself at once.
    pid_t pid = spawn(side == net_side::far ? net.ns : -1, argv, "", {}, false);
    return pid > 0 && wait_for(pid) == 0;
}

bool add_address(const far_network& net, net_side side, const std::string& cidr)
{
    return run_ip(net, side, {"address", "add", cidr, "dev", link_of(net, side)});
}

bool add_route(const far_network& net, net_side side, const std::string& destination)
{
    return run_ip(net, side, {"route", "replace", destination, "dev", link_of(net, side)});
}

bool make_unreachable(const far_network& net, net_side side, const std::string& destination)
{
    return run_ip(net, side, {"route", "replace", "unreachable", destination});
}

bool set_link(const far_network& net, net_side side, bool up)
{
    return run_ip(net, side, {"link", "set", link_of(net, side), up ? "up" : "down"});
}

// The namespace switch happens on a fresh thread, so the caller's own namespace never changes;
// joined is read only after join.
bool run_in_far(const far_network& net, const std::function<void()>& work)
{
    bool joined = false;
    std::thread inside([&] {
        joined = setns(net.ns, CLONE_NEWNET) == 0;
        if (joined)
            work();
    });
    inside.join();
    return joined;
}

int listen_in_far(const far_network& net, const char* address, uint16_t port)
{
    int s = -1;
    // The descriptor outlives the thread that made it, and s stays -1 when the thread could not
    // join.
    run_in_far(net, [&] { s = listen_on(address, port); });
    return s;
}

int udp_bind_in_far(const far_network& net, const char* address, uint16_t port)
{
    int s = -1;
    run_in_far(net, [&] { s = udp_bind(address, port); });
    return s;
}

int connect_from_far(const far_network& net, const char* address, uint16_t port, const char* source)
{
    int s = -1;
    run_in_far(net, [&] { s = connect_to(address, port, source); });
    return s;
}

pid_t start_program_in(const far_network* net, const std::vector<std::string>& argv, const std::string& output_path,
                       const std::vector<std::string>& environment)
{
    return spawn(net != nullptr ? net->ns : -1, argv, output_path, environment, true);
}

int run_program_in(const far_network* net, const std::vector<std::string>& argv, const std::string& output_path,
                   int timeout_ms, const std::vector<std::string>& environment)
{
    pid_t pid = start_program_in(net, argv, output_path, environment);
    if (pid <= 0)
        return -1;
    // Polls every 10 ms so that the deadline holds. Past it, the child is killed, reaped so that
    // no zombie remains, and -1 is returned.
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    while (clock_type::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// A death by the SIGTERM itself gives 143. No exit within timeout_ms means SIGKILL, reaping and
// -1. pid becomes -1 either way, so another call returns -1 at once.
int stop_program(pid_t& pid, int timeout_ms)
{
    if (pid <= 0)
        return -1;
    kill(pid, SIGTERM);
    int status = 0;
    int result = -1;
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (clock_type::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (result < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    pid = -1;
    return result;
}

bool wait_bound(const far_network* net, int type, uint16_t port, int timeout_ms)
{
    // One check always happens before the clock is read, even with timeout_ms 0, and then a
    // recheck follows every 20 ms.
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        bool bound = false;
        if (net != nullptr)
            run_in_far(*net, [&] { bound = bound_here(type, port); });
        else
            bound = bound_here(type, port);
        if (bound)
            return true;
        if (clock_type::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
