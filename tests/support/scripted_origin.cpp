#include "tests/support/scripted_origin.h"

#include "tests/support/net_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

// A safety limit only: a proxy that sends too little must not hang a test.
constexpr int read_timeout_ms = 10000;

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

void serve(scripted_origin& origin, int s)
{
    std::string received = serve_one(s, next_reply(origin));
    close(s);
    std::lock_guard<std::mutex> guard(origin.lock);
    origin.requests.push_back(received);
    origin.changed.notify_all();
}

}  // namespace

bool start_origin(scripted_origin& origin)
{
    origin.default_reply = reply_of("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello");
    return start_serving(origin.listener, origin.port, origin.thread, [&origin](int s) { serve(origin, s); });
}

void stop_origin(scripted_origin& origin)
{
    stop_serving(origin.listener, origin.thread);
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
