// The generic UDP service: answers leave from the address that was asked,
// datagrams pass whole, the in-flight limit drops the surplus, a taken port
// fails the start, and the secure-interface rule applies per datagram.
#include "config/config.h"
#include "platform/sockets.h"
#include "server/core/udp_service.h"
#include "tests/support/far_network.h"
#include "tests/support/network_test.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

// The echo service's port, reached only inside the private network namespace.
constexpr uint16_t service_port = 5353;

// One format per failure kind, each taking a single %d.
constexpr udp_service_texts texts = {
    "socket %d\n", "bind %d\n", "thread %d\n", "memory %d\n", "receive %d\n", "query thread %d\n", "busy %d\n",
};

// What the echo service's datagrams wait for before they answer.
std::mutex gate_lock;
// Notified after gate_open is set true under gate_lock, so waiting handlers recheck the flag.
std::condition_variable gate_changed;
bool gate_open = true;
// Counts datagrams that got past the gate, whether or not their answer reached the client.
std::atomic<int> served{0};

// The handler blocks while the gate is closed, then answers with the same bytes. The lock is
// released before answering.
void echo(udp_datagram* datagram)
{
    {
        std::unique_lock<std::mutex> wait(gate_lock);
        gate_changed.wait(wait, [] { return gate_open; });
    }
    ++served;
    udp_service_answer(*datagram, datagram->data, datagram->length);
}

// Its in_flight and max_in_flight members are read back by the limit test.
udp_service echo_service = {"echo", &texts, 4, echo, nullptr};

sockaddr_in address_of(const char* text, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, text, &a.sin_addr);
    return a;
}

int client_socket(const char* source)
{
    // Binding to port 0 lets the system pick the client's port on the given source address.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = address_of(source, 0);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return s;
}

// The answer and the address it came from; "" when none came within timeout_ms.
std::string answer(int s, std::string* from = nullptr, int timeout_ms = 2000)
{
    // Polling first makes a missing answer return "" after timeout_ms instead of blocking in
    // recvfrom.
    pollfd wait{s, POLLIN, 0};
    if (poll(&wait, 1, timeout_ms) != 1)
        return "";
    // 65536 bytes holds any UDP datagram whole.
    std::string data(65536, 0);
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    ssize_t n = recvfrom(s, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sender), &length);
    if (n < 0)
        return "";
    if (from != nullptr) {
        char text[16];
        inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
        *from = std::string(text) + ":" + std::to_string(ntohs(sender.sin_port));
    }
    data.resize(static_cast<size_t>(n));
    return data;
}

void send_to(int s, const char* address, const std::string& data)
{
    sockaddr_in to = address_of(address, service_port);
    sendto(s, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

class UdpService : public testing::Test {
protected:
    void SetUp() override
    {
        if (!enter_private_network())
            GTEST_SKIP() << "needs a private network namespace (run as root)";
        // A path that does not exist gives load_config_file no file to read.
        load_config_file("/nonexistent/Brimlode.cfg", "/nonexistent/");
        sockets_startup();
        // The gate and counter are globals, reset so no test sees another's state.
        gate_open = true;
        served = 0;
    }

    void TearDown() override
    {
        // Runs even for tests that already stopped the service themselves.
        udp_service_stop(echo_service);
        sockets_cleanup();
    }
};

TEST_F(UdpService, AnswersFromTheAddressAskedAndWhole)
{
    ASSERT_TRUE(udp_service_start(echo_service, service_port));
    int client = client_socket("127.0.0.1");
    for (const char* asked : {"127.0.0.1", "127.0.0.2", "127.0.0.9"}) {
        SCOPED_TRACE(asked);
        std::string from;
        send_to(client, asked, "ping");
        EXPECT_EQ("ping", answer(client, &from));
        EXPECT_EQ(std::string(asked) + ":" + std::to_string(service_port), from);
    }
    // Larger than any fixed receive buffer but the datagram limit.
    std::string large(60000, 0);
    // The i*7 pattern makes lost, reordered or truncated bytes show in the comparison.
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 7);
    send_to(client, "127.0.0.1", large);
    EXPECT_EQ(large, answer(client));
    close(client);
}

TEST_F(UdpService, DatagramsBeyondTheLimitInFlightAreDropped)
{
    ASSERT_TRUE(udp_service_start(echo_service, service_port));
    {
        std::lock_guard<std::mutex> guard(gate_lock);
        gate_open = false;
    }
    int client = client_socket("127.0.0.1");
    for (int i = 0; i < echo_service.max_in_flight + 3; ++i)
        send_to(client, "127.0.0.1", std::to_string(i));
    // Let the receive thread take them all before the gate opens.
    for (int i = 0; i < 200 && echo_service.in_flight < echo_service.max_in_flight; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The extra pause gives the surplus datagrams time to reach the receive thread and be dropped
    // while the gate is still closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        std::lock_guard<std::mutex> guard(gate_lock);
        gate_open = true;
    }
    gate_changed.notify_all();
    int answers = 0;
    // Counts answers until a full second passes without one.
    while (!answer(client, nullptr, 1000).empty())
        ++answers;
    // Exactly max_in_flight answers arrive. The surplus was dropped, not queued for later.
    EXPECT_EQ(echo_service.max_in_flight, answers);
    EXPECT_EQ(echo_service.max_in_flight, served.load());

    // Once they are done, new datagrams are served again.
    send_to(client, "127.0.0.1", "again");
    EXPECT_EQ("again", answer(client));
    close(client);
}

TEST_F(UdpService, TakenPortFailsAndAStopLetsTheNextStartBind)
{
    sockaddr_in a = address_of("0.0.0.0", service_port);
    int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The holder keeps the service port on the any-address, so the service's bind must fail.
    ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a));
    EXPECT_FALSE(udp_service_start(echo_service, service_port));
    close(holder);

    // Two start and stop rounds show that a stop releases the port for the next start.
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(udp_service_start(echo_service, service_port));
        int client = client_socket("127.0.0.1");
        send_to(client, "127.0.0.1", "run");
        EXPECT_EQ("run", answer(client));
        close(client);
        udp_service_stop(echo_service);
    }
}

TEST_F(UdpService, SecureInterfacesApplyToTheAddressAsked)
{
    snprintf(get_config().secure_interfaces, sizeof get_config().secure_interfaces, "127.0.0.2");
    ASSERT_TRUE(udp_service_start(echo_service, service_port));
    int client = client_socket("127.0.0.1");
    send_to(client, "127.0.0.3", "refused");
    EXPECT_EQ("", answer(client, nullptr, 500));
    send_to(client, "127.0.0.2", "served");
    EXPECT_EQ("served", answer(client));
    close(client);
}

// Without secure interfaces, as TCP: the office's own networks only, never a
// client at a public address (an open resolver for the whole Internet).
TEST_F(UdpService, WithoutSecureInterfacesOnlyLocalNetworkClientsAreServed)
{
    far_network net;
    ASSERT_TRUE(make_far_network(net));
    ASSERT_TRUE(add_address(net, net_side::near, "10.1.0.1/24"));
    ASSERT_TRUE(add_address(net, net_side::far, "10.1.0.2/24"));
    ASSERT_TRUE(add_address(net, net_side::far, "192.0.2.10/32"));
    ASSERT_TRUE(add_route(net, net_side::near, "192.0.2.0/24"));
    ASSERT_TRUE(udp_service_start(echo_service, service_port));

    int stranger = udp_bind_in_far(net, "192.0.2.10", 0);
    int neighbour = udp_bind_in_far(net, "10.1.0.2", 0);
    ASSERT_GE(stranger, 0);
    ASSERT_GE(neighbour, 0);
    // The stranger's datagram goes first: once the neighbour has its answer,
    // the stranger's has long been taken and dropped.
    send_to(stranger, "10.1.0.1", "stranger");
    send_to(neighbour, "10.1.0.1", "neighbour");
    EXPECT_EQ("neighbour", answer(neighbour));
    EXPECT_EQ("", answer(stranger, nullptr, 300));
    // served staying at 1 shows the stranger's datagram was dropped before the handler ran, not
    // merely left unanswered.
    EXPECT_EQ(1, served.load());
    close(stranger);
    close(neighbour);
    // The service is stopped before the far network is removed.
    udp_service_stop(echo_service);
    remove_far_network(net);
}

}  // namespace
