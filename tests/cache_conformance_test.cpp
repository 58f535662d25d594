// The public HTTP cache test suite (npm's http-cache-tests, installed by
// tools/install-deps --tests) through the real server as a forward proxy,
// against the suite's own origin server. cache_conformance/run_suite.mjs runs
// the suite and holds its outcome against cache_conformance/passing.txt, the
// required tests that pass; this test starts the servers, runs it, and fails
// with its report when a listed test fails or when the proxy did not live
// through the suite.
//
// CACHE_CONFORMANCE_RESULTS=FILE keeps a copy of the suite's results there,
// for cache_conformance/figures.mjs.
#include "tests/support/net_client.h"
#include "tests/support/network_test.h"
#include "tests/support/test_ports.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

const std::string suite_directory = CACHE_CONFORMANCE_DIR "/";

// Safety limits, never measures of speed: the run takes well under a minute
// normally, and run_suite.mjs gives up on itself after four.
constexpr int origin_start_ms = 20000;
constexpr int suite_run_ms = 280000;

// Starts argv[0] (a path) with environment added to this process's, its
// output and errors into the file output; -1 when it could not start.
pid_t start_program(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                    const std::string& output)
{
    std::vector<char*> arguments;
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    int log = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log < 0)
        _exit(127);
    dup2(log, 1);
    dup2(log, 2);
    for (const std::string& setting : environment)
        putenv(const_cast<char*>(setting.c_str()));
    execv(arguments[0], arguments.data());
    _exit(127);
}

// Its exit status once it ended within timeout_ms, else -1 after killing it.
int wait_program(pid_t pid, int timeout_ms)
{
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (clock_type::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

void stop_program(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    if (wait_program(pid, 5000) < 0)
        ADD_FAILURE() << "a program of the test had to be killed";
    pid = -1;
}

bool accepts(uint16_t port, int timeout_ms)
{
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (clock_type::now() < deadline) {
        int s = connect_to("127.0.0.1", port);
        if (s >= 0) {
            close(s);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class CacheConformance : public NetworkTest {
protected:
    void TearDown() override
    {
        stop_program(origin);
        NetworkTest::TearDown();
    }

    pid_t origin = -1;
};

TEST_F(CacheConformance, ListedRequiredTestsPassThroughTheProxy)
{
    std::string node = find_program("node");
    ASSERT_FALSE(node.empty()) << "node is missing: run tools/install-deps --tests";
    ASSERT_TRUE(file_exists(suite_directory + "node_modules/http-cache-tests/package.json"))
        << "the suite is missing: run tools/install-deps --tests";

    // The defaults: the cache on, every HTTP object kept for 7 days.
    write_config(server.directory, default_config());
    ASSERT_TRUE(start_server_process(server)) << server_errors(server);

    uint16_t origin_port = free_port();
    ASSERT_NE(0, origin_port);
    std::string origin_output = server.directory + "origin.out";
    origin = start_program(
        {node, suite_directory + "node_modules/http-cache-tests/server/server.mjs"},
        {"npm_config_protocol=http", "npm_config_port=" + std::to_string(origin_port),
         "npm_config_pidfile=" + server.directory + "origin.pid"},
        origin_output);
    ASSERT_GT(origin, 0);
    ASSERT_TRUE(accepts(origin_port, origin_start_ms)) << read_file(origin_output);

    std::string results = server.directory + "results.json";
    std::string suite_output = server.directory + "suite.out";
    pid_t suite = start_program(
        {node, suite_directory + "run_suite.mjs", "--proxy", "http://127.0.0.1:" + std::to_string(proxy_port),
         "--origin", "http://127.0.0.1:" + std::to_string(origin_port), "--results", results,
         "--passing", suite_directory + "passing.txt"},
        {}, suite_output);
    ASSERT_GT(suite, 0);
    int status = wait_program(suite, suite_run_ms);
    std::string report = read_file(suite_output);
    std::cout << report;
    EXPECT_EQ(0, status) << (status < 0 ? "the suite did not finish in time" : "the suite's report is above");

    const char* keep = std::getenv("CACHE_CONFORMANCE_RESULTS");
    if (keep != nullptr && *keep != '\0' && file_exists(results))
        write_file(keep, read_file(results));

    // A crash or a hang of the proxy shows here, whatever the suite said.
    EXPECT_EQ(0, stop_server_process(server)) << server_errors(server);
}

}  // namespace
