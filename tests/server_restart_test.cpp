// Start and stop inside one process, as the desktop window does when it
// retries a failed start: a stop must leave no socket open and no thread
// blocked, and the next start must work.
#include "platform/sockets.h"
#include "server/app/server.h"
#include "tests/support/net_client.h"
#include "tests/support/network_test.h"
#include "tests/support/test_ports.h"
#include "platform/program_path.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Threads end a moment after their sockets fail; give them that moment.
bool threads_come_back_to(int expected)
{
    for (int i = 0; i < 300 && thread_count(getpid()) != expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return thread_count(getpid()) == expected;
}

// Every service of the server's table is configured to run, so that the
// stop is tried on all of them; each TCP service's port is listed here.
constexpr uint16_t service_ports[] = {proxy_port, socks_port};

class ServerInProcess : public NetworkTest {
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        if (IsSkipped())
            return;
        config_record config = default_config();
        config.log_access = 1;
        config.use_socks = 1;
        config.telnet_enabled = 1;
        snprintf(config.dns_server, sizeof config.dns_server, "127.0.0.1");
        snprintf(config.mail_server, sizeof config.mail_server, "127.0.0.1");
        snprintf(config.news_server, sizeof config.news_server, "127.0.0.1");
        write_config(server.directory, config);
        set_executable_path_for_tests((server.directory + "brimlode").c_str());
    }

    void TearDown() override
    {
        set_executable_path_for_tests(nullptr);
        NetworkTest::TearDown();
    }
};

TEST_F(ServerInProcess, StopLeavesNoSocketOrThreadAndTheNextStartWorks)
{
    // Some runtimes (ThreadSanitizer's) start a thread of their own with the
    // first thread of the process: let that happen before counting.
    std::thread([] {}).join();
    int threads_before = thread_count(getpid());
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run");
        ASSERT_EQ(start_result::started, start_server());
        std::vector<int> clients;
        for (uint16_t port : service_ports)
            for (int i = 0; i < 5; ++i) {
                int client = connect_to("127.0.0.1", port);
                ASSERT_GE(client, 0) << "port " << port;
                clients.push_back(client);
            }

        stop_server();
        EXPECT_EQ(0u, open_socket_count());
        EXPECT_TRUE(threads_come_back_to(threads_before)) << thread_count(getpid()) << " threads";
        for (int client : clients) {
            EXPECT_TRUE(closed_without_data(client));
            close(client);
        }
    }
}

TEST_F(ServerInProcess, StartThatFoundThePortBusySucceedsOnceItIsFree)
{
    int holder = listen_on("0.0.0.0", proxy_port);
    ASSERT_GE(holder, 0);
    EXPECT_EQ(start_result::failed, start_server());
    EXPECT_EQ(0u, open_socket_count());

    close(holder);
    ASSERT_EQ(start_result::started, start_server());
    int client = connect_to("127.0.0.1", proxy_port);
    EXPECT_GE(client, 0);
    close(client);
    stop_server();
}

}  // namespace
