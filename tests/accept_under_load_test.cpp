// The listener under load: running out of descriptors is a passing state.
// With the hard open-file limit lowered, a burst of idle clients beyond it
// makes accept fail for a while, or leaves a request no socket for its
// origin; once they are gone, the next client is served as if nothing had
// happened.
#include "tests/support/made_head.h"
#include "tests/support/net_client.h"
#include "tests/support/passed_on.h"
#include "tests/support/network_test.h"
#include "tests/support/scripted_origin.h"
#include "tests/support/test_ports.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr rlim_t open_file_limit = 64;
constexpr int burst = 100;

int open_descriptors(pid_t pid)
{
    int count = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored))
        ++count;
    return count;
}

// Waits (10 s at most) until process pid holds at least count descriptors.
bool holds_descriptors(pid_t pid, int count)
{
    for (int i = 0; i < 1000 && open_descriptors(pid) < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return open_descriptors(pid) >= count;
}

class ListenerUnderLoad : public NetworkTest {
protected:
    void TearDown() override
    {
        for (int s : clients)
            close(s);
        NetworkTest::TearDown();
        stop_origin(origin);
    }

    scripted_origin origin;
    std::vector<int> clients;
};

TEST_F(ListenerUnderLoad, ServesTheNextClientAfterABurstBeyondTheOpenFileLimit)
{
    ASSERT_TRUE(start_origin(origin));
    server.limits.push_back({RLIMIT_NOFILE, open_file_limit, open_file_limit});
    ASSERT_TRUE(start_server_process(server)) << server_errors(server);

    // The kernel completes the handshakes of the backlog whether or not the
    // server can accept them, so every client gets connected.
    for (int i = 0; i < burst; ++i) {
        int s = connect_to("127.0.0.1", proxy_port);
        if (s >= 0)
            clients.push_back(s);
    }
    EXPECT_EQ(static_cast<size_t>(burst), clients.size());
    // The premise: the server really ran out of descriptors (a listener it
    // closed on the failure leaves one free).
    ASSERT_TRUE(holds_descriptors(server.pid, static_cast<int>(open_file_limit) - 1))
        << open_descriptors(server.pid) << " descriptors open";

    for (int s : clients)
        close(s);
    clients.clear();

    const std::string request = "GET http://127.0.0.1:" + std::to_string(origin.port) + "/ HTTP/1.0\r\n\r\n";
    EXPECT_EQ("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello", as_origin_sent(reply_to(proxy_port, request)))
        << server_errors(server) << read_file(cache_file("error.log"));
}

TEST_F(ListenerUnderLoad, RequestThatFindsNoDescriptorForItsOriginGetsThe503Page)
{
    ASSERT_TRUE(start_origin(origin));
    server.limits.push_back({RLIMIT_NOFILE, open_file_limit, open_file_limit});
    ASSERT_TRUE(start_server_process(server)) << server_errors(server);

    const std::string request = "GET http://127.0.0.1:" + std::to_string(origin.port) + "/ HTTP/1.0\r\n\r\n";
    const std::string hello = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello";
    const std::string no_socket_page =
        "HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/html\r\n\r\n"
        "<H1><font COLOR=\"#FF0000\">Error :</font></H1><P>Brimlode can't create socket :<BR>no more file "
        "descriptors or buffer space available.<BR> Try again later.";
    // One more idle client at a time, until a request finds a descriptor for
    // its own connection but none for its origin's. (The server opens files
    // now and then, so counting its descriptors could not tell when.)
    std::string answer = hello;
    for (rlim_t i = 0; i < open_file_limit && as_origin_sent(answer) == hello; ++i) {
        int s = connect_to("127.0.0.1", proxy_port);
        ASSERT_GE(s, 0);
        clients.push_back(s);
        answer = reply_to(proxy_port, request);
    }
    EXPECT_EQ(no_socket_page, without_made_fields(answer));
    EXPECT_NE(std::string::npos,
              read_file(cache_file("error.log")).find("! Error; proxy_process_request() : socket() failed. Error code : 10024\n"))
        << read_file(cache_file("error.log"));

    // A passing shortage: once the idle clients are gone, the next is served.
    for (int s : clients)
        close(s);
    clients.clear();
    EXPECT_EQ(hello, as_origin_sent(reply_to(proxy_port, request)));
}

}  // namespace
