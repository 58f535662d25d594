#include "tests/support/scripted_origin.h"

#include "tests/support/net_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

// A safety limit only: a proxy that sends too little must not hang a test.
constexpr int read_timeout_ms = 10000;

// Appends what arrives within the time-out; false when the peer closed,
// failed or stayed silent.
bool receive_more(int s, std::string& data)
{
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, read_timeout_ms) <= 0)
        return false;
    char buffer[65536];
    ssize_t n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0)
        return false;
    data.append(buffer, static_cast<size_t>(n));
    return true;
}

bool request_complete(const std::string& data, size_t body_bytes)
{
    size_t head_end = data.find("\r\n\r\n");
    return head_end != std::string::npos && data.size() >= head_end + 4 + body_bytes;
}

origin_reply next_reply(scripted_origin& origin)
{
    std::lock_guard<std::mutex> guard(origin.lock);
    if (origin.script.empty())
        return origin.default_reply;
    origin_reply reply = origin.script.front();
    origin.script.pop_front();
    return reply;
}

std::string serve_one(int s, const origin_reply& reply)
{
    std::string received;
    while (!request_complete(received, reply.body_bytes))
        if (!receive_more(s, received))
            return received;
    for (const std::string& piece : reply.pieces) {
        if (reply.pause_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(reply.pause_ms));
        if (!send_all(s, piece))
            return received;
    }
    shutdown(s, SHUT_WR);
    while (receive_more(s, received)) {
    }
    return received;
}

void serve(scripted_origin* origin)
{
    for (;;) {
        int s = accept4(origin->listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0)
            return;  // stop_origin shut the listener down
        std::string received = serve_one(s, next_reply(*origin));
        close(s);
        std::lock_guard<std::mutex> guard(origin->lock);
        origin->requests.push_back(received);
        origin->changed.notify_all();
    }
}

}  // namespace

bool start_origin(scripted_origin& origin)
{
    origin.listener = listen_on("127.0.0.1", 0);
    if (origin.listener < 0)
        return false;
    origin.port = local_port(origin.listener);
    origin.default_reply = reply_of("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello");
    origin.thread = std::thread(serve, &origin);
    return true;
}

void stop_origin(scripted_origin& origin)
{
    if (origin.listener < 0)
        return;
    shutdown(origin.listener, SHUT_RDWR);
    if (origin.thread.joinable())
        origin.thread.join();
    close(origin.listener);
    origin.listener = -1;
}

void queue_reply(scripted_origin& origin, const origin_reply& reply)
{
    std::lock_guard<std::mutex> guard(origin.lock);
    origin.script.push_back(reply);
}

origin_reply reply_of(const std::string& bytes)
{
    origin_reply reply;
    reply.pieces.push_back(bytes);
    return reply;
}

std::string origin_request(scripted_origin& origin, size_t index)
{
    std::unique_lock<std::mutex> guard(origin.lock);
    origin.changed.wait_for(guard, std::chrono::milliseconds(read_timeout_ms),
                            [&] { return origin.requests.size() > index; });
    return origin.requests.size() > index ? origin.requests[index] : "";
}

size_t origin_connections(scripted_origin& origin)
{
    std::lock_guard<std::mutex> guard(origin.lock);
    return origin.requests.size();
}
