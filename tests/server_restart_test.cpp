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
#include <string>
#include <thread>
#include <utility>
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
// stop is tried on all of them; each TCP service's port is listed here, with
// what it says to a client before the client says anything. The tunnels to
// mail and news find their servers at 127.0.0.1, which is themselves, and
// refuse to go there.
struct service_port {
    uint16_t port;
    const char* greeting;
};
const std::string telnet_prompt = "\xff\xfb\x01\xff\xfb\x03\r\nEnter : <host> [port] : ";
const service_port service_ports[] = {
    {proxy_port, ""},
    {smtp_port, ""},
    {nntp_port, ""},
    {telnet_port, telnet_prompt.c_str()},
    {pop3_port, "+OK Brimlode pop3 tunnel ready\r\n"},
    {socks_port, ""},
};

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
        std::vector<std::pair<int, std::string>> clients;
        for (const service_port& service : service_ports)
            for (int i = 0; i < 5; ++i) {
                int client = connect_to("127.0.0.1", service.port);
                ASSERT_GE(client, 0) << "port " << service.port;
                clients.emplace_back(client, service.greeting);
            }

        stop_server();
        EXPECT_EQ(0u, open_socket_count());
        EXPECT_TRUE(threads_come_back_to(threads_before)) << thread_count(getpid()) << " threads";
        // The stop may come before a greeting went out, or cut it.
        for (auto& [client, greeting] : clients) {
            std::string got = receive_until_close(client);
            EXPECT_TRUE(got.size() <= greeting.size() && greeting.compare(0, got.size(), got) == 0) << got;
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
