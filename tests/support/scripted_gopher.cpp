#include "tests/support/scripted_gopher.h"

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
    char buffer[4096];
    ssize_t n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0)
        return false;
    data.append(buffer, static_cast<size_t>(n));
    return true;
}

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

void serve(scripted_gopher* gopher)
{
    for (;;) {
        int s = accept4(gopher->listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0)
            return;  // stop_gopher shut the listener down
        std::string received = serve_one(*gopher, s);
        close(s);
        std::lock_guard<std::mutex> guard(gopher->lock);
        gopher->requests.push_back(received);
        gopher->changed.notify_all();
    }
}

}  // namespace

bool start_gopher(scripted_gopher& gopher)
{
    gopher.listener = listen_on("127.0.0.1", 0);
    if (gopher.listener < 0)
        return false;
    gopher.port = local_port(gopher.listener);
    gopher.thread = std::thread(serve, &gopher);
    return true;
}

void stop_gopher(scripted_gopher& gopher)
{
    if (gopher.listener < 0)
        return;
    shutdown(gopher.listener, SHUT_RDWR);
    if (gopher.thread.joinable())
        gopher.thread.join();
    close(gopher.listener);
    gopher.listener = -1;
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
