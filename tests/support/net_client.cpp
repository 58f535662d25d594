/*
 * Wraps blocking IPv4 TCP sockets for tests: connecting, listening, sending everything, and
 * reading with poll-based time-outs. The readers share one pattern: wait_readable polls for input
 * and receive_once does a single recv. A silent peer therefore costs at most the time-out, and a
 * closed peer ends the read at once. start_serving runs an accept loop on its own thread over the
 * listener it hands back. stop_serving must later be called with the same variables: it shuts the
 * listener down, joins the thread and only then closes the descriptor.
 */
#include "tests/support/net_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace {

sockaddr_in address_of(const char* address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

bool bind_to(int s, const char* source)
{
    // Port 0 leaves the local port to the system, so only the source address is fixed.
    sockaddr_in a = address_of(source, 0);
    return bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// One receive, appended; false when the peer closed or failed.
bool receive_once(int s, std::string& data)
{
    char buffer[65536];
    ssize_t n = recv(s, buffer, sizeof buffer, 0);
    // Zero means an orderly close and a negative value an error; both end the callers' reading
    // loops.
    if (n <= 0)
        return false;
    data.append(buffer, static_cast<size_t>(n));
    return true;
}

// Reads until the peer closes or stays silent for timeout_ms; false when
// it stayed silent.
bool read_to_close(int s, std::string& data, int timeout_ms)
{
    for (;;) {
        if (!wait_readable(s, timeout_ms))
            return false;
        // Readable but nothing received means the peer closed or failed, which counts as reaching
        // the close.
        if (!receive_once(s, data))
            return true;
    }
}

}  // namespace

int connect_to(const char* address, uint16_t port, const char* source)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    // These time-outs bound the blocking send and recv calls made directly on this socket, such as
    // those in send_all.
    timeval t{10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    sockaddr_in a = address_of(address, port);
    if ((source != nullptr && !bind_to(s, source))
        || connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

int listen_on(const char* address, uint16_t port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    int on = 1;
    // SO_REUSEADDR lets a fixed port be bound again while earlier connections on it are still in
    // TIME_WAIT.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = address_of(address, port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 64) != 0) {
        close(s);
        return -1;
    }
    return s;
}

uint16_t local_port(int s)
{
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

bool send_all(int s, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE;
        // partial sends loop until every byte is out.
        ssize_t n = send(s, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool wait_readable(int s, int timeout_ms)
{
    pollfd p{s, POLLIN, 0};
    // A closed peer or an error also makes poll report the descriptor; 0 is a time-out and a
    // negative value a failure.
    return poll(&p, 1, timeout_ms) > 0;
}

bool receive_more(int s, std::string& data, int timeout_ms)
{
    return wait_readable(s, timeout_ms) && receive_once(s, data);
}

std::string receive_all(int s, int timeout_ms)
{
    std::string data;
    // Whether the peer closed or went silent, whatever arrived is returned.
    read_to_close(s, data, timeout_ms);
    return data;
}

std::string receive_until_close(int s)
{
    std::string data;
    // With mark_still_open false, reply_to uses receive_all instead, which returns the same bytes
    // without this marker.
    if (!read_to_close(s, data, 10000))
        data += "<still open>";
    return data;
}

std::string reply_to(uint16_t port, const std::string& request, bool mark_still_open)
{
    int s = connect_to("127.0.0.1", port);
    if (s < 0)
        return "<no connection>";
    std::string reply = "<not sent>";
    if (send_all(s, request))
        reply = mark_still_open ? receive_until_close(s) : receive_all(s);
    close(s);
    return reply;
}

bool closed_without_data(int s, int timeout_ms)
{
    if (!wait_readable(s, timeout_ms))
        return false;
    char c;
    ssize_t n = recv(s, &c, 1, 0);
    // Only a zero-byte read or a reset counts; a received byte means data came first, and other
    // errors count as not closed.
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

bool start_serving(int& listener, uint16_t& port, std::thread& thread, std::function<void(int s)> serve)
{
    listener = listen_on("127.0.0.1", 0);
    if (listener < 0)
        return false;
    port = local_port(listener);
    // The descriptor and serve are captured by value, so the thread does not read the caller's
    // variables, which stop_serving later resets.
    thread = std::thread([s = listener, serve] {
        for (;;) {
            int connection = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return;  // stop_serving shut the listener down
            serve(connection);
        }
    });
    return true;
}

void stop_serving(int& listener, std::thread& thread)
{
    if (listener < 0)
        return;
    // Shutting down makes the blocked accept4 fail and the thread end; closing only after the join
    // keeps the thread from using a closed or reused descriptor.
    shutdown(listener, SHUT_RDWR);
    if (thread.joinable())
        thread.join();
    close(listener);
    listener = -1;
}
