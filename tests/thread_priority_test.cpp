// Only the proxy's accept thread runs above normal priority, so that new
// clients are taken at once however busy the server is; the threads it
// starts for its clients, and every other thread, run at normal priority.
// On Linux a thread's priority is its nice value, which a new thread
// inherits from the thread that creates it.
#include "tests/support/net_client.h"
#include "tests/support/network_test.h"
#include "tests/support/test_ports.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct thread_state {
    std::string tid;
    std::string name;
    int nice = 0;
};

std::vector<thread_state> threads_of(pid_t pid)
{
    std::vector<thread_state> threads;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator(tasks, ignored); it != std::filesystem::directory_iterator();
         it.increment(ignored)) {
        thread_state t;
        t.tid = it->path().filename();
        t.name = read_file(tasks + t.tid + "/comm");
        if (!t.name.empty() && t.name.back() == '\n')
            t.name.pop_back();
        // The name in parentheses may hold blanks; field 19, the nice
        // value, is the 17th after it.
        std::string stat = read_file(tasks + t.tid + "/stat");
        size_t end = stat.rfind(')');
        if (end == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(end + 1));
        std::string field;
        for (int i = 3; i <= 19 && fields >> field; ++i) {
        }
        t.nice = atoi(field.c_str());
        threads.push_back(t);
    }
    return threads;
}

std::string shown(const std::vector<thread_state>& threads)
{
    std::string text;
    for (const thread_state& t : threads)
        text += "  " + t.tid + " \"" + t.name + "\" nice " + std::to_string(t.nice) + "\n";
    return text;
}

bool has_thread(const std::vector<thread_state>& threads, const std::string& name)
{
    for (const thread_state& t : threads)
        if (t.name == name)
            return true;
    return false;
}

// Whether this process may raise a thread's priority (CAP_SYS_NICE): tried
// on a thread of its own, which then ends.
bool may_raise_priority()
{
    bool raised = false;
    std::thread probe([&raised] {
        id_t self = static_cast<id_t>(syscall(SYS_gettid));
        int nice = getpriority(PRIO_PROCESS, self);
        raised = nice > -20 && setpriority(PRIO_PROCESS, self, nice - 1) == 0;
    });
    probe.join();
    return raised;
}

class ThreadPriorities : public NetworkTest {};

TEST_F(ThreadPriorities, OnlyTheAcceptThreadRunsAboveNormal)
{
    if (!may_raise_priority())
        GTEST_SKIP() << "raising a thread's priority needs CAP_SYS_NICE (run as root)";
    ASSERT_TRUE(start_server_process(server)) << server_errors(server);
    int client = connect_to("127.0.0.1", proxy_port);
    ASSERT_GE(client, 0);

    std::vector<thread_state> threads = threads_of(server.pid);
    for (int i = 0; i < 500 && !has_thread(threads, "proxy-client"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        threads = threads_of(server.pid);
    }
    close(client);
    ASSERT_TRUE(has_thread(threads, "proxy-accept")) << shown(threads);
    ASSERT_TRUE(has_thread(threads, "proxy-client")) << shown(threads);

    // The main thread runs at the nice value the process was started with.
    int normal = getpriority(PRIO_PROCESS, static_cast<id_t>(server.pid));
    for (const thread_state& t : threads) {
        SCOPED_TRACE(t.name);
        if (t.name == "proxy-accept")
            EXPECT_LT(t.nice, normal) << shown(threads);
        else
            EXPECT_EQ(normal, t.nice) << shown(threads);
    }
}

}  // namespace
