// Console mode on a terminal: Ctrl+C asks before stopping while connections
// are active; SIGTERM never asks.
#include "tests/support/net_client.h"
#include "tests/support/network_test.h"
#include "tests/support/test_ports.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

class ConsoleOnTerminal : public NetworkTest {
protected:
    void TearDown() override
    {
        if (terminal >= 0)
            close(terminal);
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        NetworkTest::TearDown();
    }

    // Runs the server with a new pseudo terminal as its controlling terminal,
    // so that Ctrl+C typed there reaches it as SIGINT.
    void start_on_terminal()
    {
        std::string program = server.directory + "brimlode";
        if (terminal >= 0)
            close(terminal);
        child = forkpty(&terminal, nullptr, nullptr, nullptr);
        ASSERT_GE(child, 0);
        if (child == 0) {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_TRUE(wait_for_output("Brimlode is running")) << output;
    }

    // Reads the terminal until text has appeared after the last match.
    bool wait_for_output(const std::string& text)
    {
        auto deadline = clock_type::now() + std::chrono::seconds(20);
        while (clock_type::now() < deadline) {
            size_t found = output.find(text, seen);
            if (found != std::string::npos) {
                seen = found + text.size();
                return true;
            }
            pollfd p{terminal, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buffer[512];
                ssize_t n = read(terminal, buffer, sizeof buffer);
                if (n <= 0)
                    return false;
                output.append(buffer, static_cast<size_t>(n));
            }
        }
        return false;
    }

    void drain()
    {
        pollfd p{terminal, POLLIN, 0};
        char buffer[512];
        ssize_t n = poll(&p, 1, 100) > 0 ? read(terminal, buffer, sizeof buffer) : 0;
        if (n > 0)
            output.append(buffer, static_cast<size_t>(n));
    }

    void type(const std::string& keys)
    {
        ASSERT_EQ(static_cast<ssize_t>(keys.size()), write(terminal, keys.data(), keys.size()));
    }

    int exit_status()
    {
        int status = 0;
        auto deadline = clock_type::now() + std::chrono::seconds(20);
        while (clock_type::now() < deadline) {
            if (waitpid(child, &status, WNOHANG) == child) {
                child = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            // Keep the terminal drained so that the server never blocks writing to it.
            drain();
        }
        return -1;
    }

    // A client that has sent half a request head keeps its connection active.
    int hold_a_connection()
    {
        int client = connect_to("127.0.0.1", proxy_port);
        EXPECT_GE(client, 0);
        EXPECT_TRUE(send_all(client, "GET http://"));
        // The connection thread counts itself as it starts; the status page
        // tells when it has (without counting the page's own connection).
        bool counted = false;
        for (int i = 0; i < 500 && !counted; ++i) {
            int page = connect_to("127.0.0.1", proxy_port);
            send_all(page, "GET /admin/status HTTP/1.0\r\nHost: 127.0.0.1:3128\r\n\r\n");
            counted = receive_all(page).find("Total Connections : <B>1</B>") != std::string::npos;
            close(page);
            if (!counted)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(counted);
        return client;
    }

    pid_t child = -1;
    int terminal = -1;
    std::string output;
    size_t seen = 0;
};

TEST_F(ConsoleOnTerminal, CtrlCAsksWhileConnectionsAreActive)
{
    start_on_terminal();
    int client = hold_a_connection();

    type("\x03");
    ASSERT_TRUE(wait_for_output("There are still active connections.")) << output;
    ASSERT_TRUE(wait_for_output("Do you really want to exit?")) << output;
    type("n\n");
    // Ctrl+C flushes what the server has not read yet; the answer must be in.
    ASSERT_TRUE(wait_for_output("Brimlode is running")) << output;

    // Still serving.
    int other = connect_to("127.0.0.1", proxy_port);
    ASSERT_GE(other, 0);
    ASSERT_TRUE(send_all(other, "GET / HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(0u, receive_all(other).rfind("HTTP/1.0 400", 0));
    close(other);

    type("\x03");
    ASSERT_TRUE(wait_for_output("Do you really want to exit?")) << output;
    type("y\n");
    EXPECT_TRUE(wait_for_output("Brimlode is going down, Please wait ...")) << output;
    EXPECT_TRUE(wait_for_output("Brimlode is stopped.")) << output;
    EXPECT_EQ(0, exit_status());
    EXPECT_TRUE(closed_without_data(client));
    close(client);
}

TEST_F(ConsoleOnTerminal, CtrlCWithoutConnectionsAndSigtermNeverAsk)
{
    start_on_terminal();
    type("\x03");
    EXPECT_TRUE(wait_for_output("Brimlode is stopped.")) << output;
    EXPECT_EQ(0, exit_status());

    output.clear();
    seen = 0;
    start_on_terminal();
    int client = hold_a_connection();
    kill(child, SIGTERM);
    EXPECT_TRUE(wait_for_output("Brimlode is stopped.")) << output;
    EXPECT_EQ(0, exit_status());
    EXPECT_EQ(std::string::npos, output.find("active connections")) << output;
    close(client);
}

}  // namespace
