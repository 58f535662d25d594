// The two-way relay over loopback connections: bytes pass both ways whole,
// either side's close or reset ends it without losing what that side sent,
// a receiver that takes nothing ends it after the send time-out, and the
// stop of the server ends it.
#include "platform/sockets.h"
#include "server/core/server_state.h"
#include "server/core/relay_streams.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

namespace {

// A loopback connection: near is the relay's end (a registered socket of
// the server), far the end a test plays the peer with.
struct connection_pair {
    socket_t near = no_socket;
    int far = -1;
};

connection_pair connect_pair()
{
    connection_pair pair;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0
        || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        close(listener);
        return pair;
    }
    pair.near = socket_tcp();
    if (pair.near != no_socket && socket_connect(pair.near, a.sin_addr.s_addr, ntohs(a.sin_port)))
        pair.far = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    return pair;
}

std::string pattern(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xff);
    return bytes;
}

bool send_all(int s, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(s, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Everything until the peer closes (or fails).
std::string receive_all(int s)
{
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0)
            return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

std::string receive_exactly(int s, size_t size)
{
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < size) {
        ssize_t n = recv(s, buffer, std::min(sizeof buffer, size - bytes.size()), 0);
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

void reset(int s)
{
    linger l{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(s);
}

class RelayTest : public testing::Test {
protected:
    void SetUp() override
    {
        sockets_startup();
        set_server_stopping(false);
        client = connect_pair();
        other = connect_pair();
        ASSERT_GE(client.far, 0);
        ASSERT_GE(other.far, 0);
    }

    void TearDown() override
    {
        socket_close(client.near);
        socket_close(other.near);
        if (client.far >= 0)
            close(client.far);
        if (other.far >= 0)
            close(other.far);
        set_server_stopping(false);
    }

    std::future<relay_end> start_relay()
    {
        return std::async(std::launch::async, [this] { return relay_streams(client.near, other.near); });
    }

    connection_pair client;
    connection_pair other;
};

TEST_F(RelayTest, MovesBytesBothWaysAtOnceAndEndsWhenAClientCloses)
{
    std::future<relay_end> relay = start_relay();
    const std::string up = pattern(3 << 20, 1);
    const std::string down = pattern(5 << 20, 2);
    // Both directions at the same time, each read as it comes, so that a
    // relay that serves one way at a time would stall here.
    std::thread client_sends([&] { send_all(client.far, up); });
    std::thread other_sends([&] { send_all(other.far, down); });
    std::future<std::string> at_other = std::async(std::launch::async, [&] { return receive_exactly(other.far, up.size()); });
    std::string at_client = receive_exactly(client.far, down.size());
    client_sends.join();
    other_sends.join();
    EXPECT_TRUE(at_client == down);
    EXPECT_TRUE(at_other.get() == up);

    close(client.far);
    client.far = -1;
    EXPECT_EQ(relay.get(), relay_end::closed);
}

// The side that ends sends a last burst and goes at once; the receiver reads
// only afterwards, so the bytes are still in the relay's hands when the end
// is seen. A reset is a failure, and its bytes may be lost by the system, but
// what the other side sent still arrives.
TEST_F(RelayTest, WhatASideSentBeforeItClosedIsDeliveredBeforeTheRelayEnds)
{
    struct ending {
        const char* name;
        bool client_ends;
    };
    for (const ending& e : {ending{"the client closes", true}, ending{"the other side closes", false}}) {
        SCOPED_TRACE(e.name);
        if (client.far < 0 || other.far < 0) {
            TearDown();
            SetUp();
        }
        int& ender = e.client_ends ? client.far : other.far;
        int& receiver = e.client_ends ? other.far : client.far;
        std::future<relay_end> relay = start_relay();
        const std::string last = pattern(4 << 20, 3);
        std::thread sends([&] {
            send_all(ender, last);
            shutdown(ender, SHUT_WR);
        });
        sleep(1);
        std::string got = receive_exactly(receiver, last.size());
        sends.join();
        EXPECT_EQ(got.size(), last.size());
        EXPECT_TRUE(got == last);
        EXPECT_EQ(relay.get(), relay_end::closed);
        // Nothing more than what was sent, once the caller closes.
        socket_close(client.near);
        socket_close(other.near);
        EXPECT_EQ(receive_all(receiver), "");
        TearDown();
        client.far = other.far = -1;
        client.near = other.near = no_socket;
    }
}

TEST_F(RelayTest, AResetEndsTheRelayAndTheOtherSideStillGetsWhatCameFromIt)
{
    std::future<relay_end> relay = start_relay();
    const std::string answer = pattern(100000, 4);
    ASSERT_TRUE(send_all(other.far, answer));
    EXPECT_TRUE(receive_exactly(client.far, answer.size()) == answer);
    reset(other.far);
    other.far = -1;
    relay_end end = relay.get();
    EXPECT_TRUE(end == relay_end::failed || end == relay_end::closed);
    // The client sees the end too, once the caller closes its socket.
    socket_close(client.near);
    client.near = no_socket;
    EXPECT_EQ(receive_all(client.far), "");
}

TEST_F(RelayTest, AReceiverThatTakesNothingEndsTheRelayAfterTheSendTimeOut)
{
    // Small buffers, so that the kernel soon holds no more.
    int small = 4096;
    setsockopt(other.near, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(other.far, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(socket_set_timeouts(other.near, 300));
    std::future<relay_end> relay = start_relay();
    std::thread sends([&] { send_all(client.far, pattern(16 << 20, 5)); });
    EXPECT_EQ(relay.get(), relay_end::stalled);
    // The caller closes; the client's pending send fails then.
    socket_close(client.near);
    client.near = no_socket;
    sends.join();
}

TEST_F(RelayTest, TheStopOfTheServerEndsAnIdleRelayAndABusyOne)
{
    for (bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "busy" : "idle");
        if (client.far < 0)
            SetUp();
        std::future<relay_end> relay = start_relay();
        std::thread sends;
        if (busy) {
            // Nobody reads at the other end: the relay waits to send.
            sends = std::thread([fd = client.far] { send_all(fd, pattern(16 << 20, 6)); });
        }
        // The relay is waiting now, in either state; the stop wakes it.
        EXPECT_EQ(relay.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        set_server_stopping(true);
        sockets_cleanup();
        EXPECT_EQ(relay.get(), relay_end::stopping);
        shutdown(client.far, SHUT_RDWR);
        if (sends.joinable())
            sends.join();
        close(client.far);
        close(other.far);
        socket_close(client.near);
        socket_close(other.near);
        client = other = connection_pair{};
        set_server_stopping(false);
    }
}

}  // namespace
