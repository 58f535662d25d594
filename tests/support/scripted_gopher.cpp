#include "tests/support/scripted_gopher.h"

#include "tests/support/net_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

// A safety limit only: a proxy that sends too little must not hang a test.
constexpr int read_timeout_ms = 10000;

std::string serve_one(scripted_gopher& gopher, int s)
{
    std::string received;
    while (received.find('\n') == std::string::npos)
        if (!receive_more(s, received))
            return received;
    std::string reply;
    {
        std::lock_guard<std::mutex> guard(gopher.lock);
        ++gopher.answered;
        auto found = gopher.replies.find(received.substr(0, received.find('\n') + 1));
        if (found != gopher.replies.end())
            reply = found->second;
    }
    if (send_all(s, reply)) {
        shutdown(s, SHUT_WR);
        while (receive_more(s, received)) {
        }
    }
    return received;
}

void serve(scripted_gopher& gopher, int s)
{
    std::string received = serve_one(gopher, s);
    close(s);
    std::lock_guard<std::mutex> guard(gopher.lock);
    gopher.requests.push_back(received);
    gopher.changed.notify_all();
}

}  // namespace

bool start_gopher(scripted_gopher& gopher)
{
    return start_serving(gopher.listener, gopher.port, gopher.thread, [&gopher](int s) { serve(gopher, s); });
}

void stop_gopher(scripted_gopher& gopher)
{
    stop_serving(gopher.listener, gopher.thread);
}

void script_reply(scripted_gopher& gopher, const std::string& request_line, const std::string& reply)
{
    std::lock_guard<std::mutex> guard(gopher.lock);
    gopher.replies[request_line] = reply;
}

std::string gopher_received(scripted_gopher& gopher, size_t index)
{
    std::unique_lock<std::mutex> guard(gopher.lock);
    gopher.changed.wait_for(guard, std::chrono::milliseconds(read_timeout_ms),
                            [&] { return gopher.requests.size() > index; });
    return gopher.requests.size() > index ? gopher.requests[index] : "<never came>";
}

size_t gopher_answered(scripted_gopher& gopher)
{
    std::lock_guard<std::mutex> guard(gopher.lock);
    return gopher.answered;
}
