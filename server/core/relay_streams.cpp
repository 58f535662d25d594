#include "server/core/relay_streams.h"

#include "platform/error_codes.h"
#include "server/core/server_state.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <new>

namespace {

using relay_clock = std::chrono::steady_clock;

// A bulk transfer takes few passes per megabyte. Measured on loopback TCP,
// copying through buffers of this size beat splicing through a pipe, and
// halving it cost a tenth of the throughput.
constexpr size_t relay_buffer_size = 128 * 1024;

// One way of the relay: bytes received from one socket and not yet sent on.
struct relay_direction {
    socket_t from;
    socket_t to;
    char* buffer;
    size_t start;                   // first byte of the buffer not yet sent
    size_t end;                     // end of the bytes received
    unsigned stall_limit_ms;        // send time-out of to; 0: none
    relay_clock::time_point last_progress;
    bool broken;                    // its send failed: what it holds is lost
};

bool pending(const relay_direction& d)
{
    return !d.broken && d.start < d.end;
}

// Sends what the receiver takes now; false when the send failed.
bool send_pending(relay_direction& d)
{
    while (pending(d)) {
        long n = socket_send_waiting(d.to, d.buffer + d.start, d.end - d.start);
        if (n < 0) {
            if (socket_last_error() == WSAEWOULDBLOCK)
                return true;
            d.broken = true;
            return false;
        }
        if (n == 0)
            return true;
        d.start += static_cast<size_t>(n);
        d.last_progress = relay_clock::now();
    }
    d.start = d.end = 0;
    return true;
}

enum class receive_result { data, nothing, ended, failed };

receive_result receive_some(relay_direction& d)
{
    long n = socket_recv_waiting(d.from, d.buffer, relay_buffer_size);
    if (n > 0) {
        d.start = 0;
        d.end = static_cast<size_t>(n);
        d.last_progress = relay_clock::now();
        return receive_result::data;
    }
    if (n == 0)
        return receive_result::ended;
    return socket_last_error() == WSAEWOULDBLOCK ? receive_result::nothing : receive_result::failed;
}

// How long poll may wait before a pending send stalls: -1 for ever, 0 when
// one has stalled already.
int wait_ms(const relay_direction (&ways)[2])
{
    long long shortest = -1;
    relay_clock::time_point now = relay_clock::now();
    for (const relay_direction& d : ways) {
        if (!pending(d) || d.stall_limit_ms == 0)
            continue;
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - d.last_progress).count();
        long long left = static_cast<long long>(d.stall_limit_ms) - waited;
        if (left < 0)
            left = 0;
        if (shortest < 0 || left < shortest)
            shortest = left;
    }
    return static_cast<int>(shortest);
}

bool has_stalled(const relay_direction (&ways)[2])
{
    relay_clock::time_point now = relay_clock::now();
    for (const relay_direction& d : ways)
        if (pending(d) && d.stall_limit_ms != 0
            && now - d.last_progress >= std::chrono::milliseconds(d.stall_limit_ms))
            return true;
    return false;
}

// After one side ended: hands on what is still held, as far as the
// receivers take it, then answers how the relay ended.
relay_end deliver_rest(relay_direction (&ways)[2], relay_end reason)
{
    for (;;) {
        if (server_stopping())
            return relay_end::stopping;
        if (has_stalled(ways))
            return relay_end::stalled;
        pollfd fds[2];
        nfds_t count = 0;
        relay_direction* waiting[2];
        for (relay_direction& d : ways)
            if (pending(d)) {
                fds[count] = {d.to, POLLOUT, 0};
                waiting[count++] = &d;
            }
        if (count == 0)
            return reason;
        int n = poll(fds, count, wait_ms(ways));
        if (n < 0 && errno != EINTR)
            return relay_end::failed;
        for (nfds_t i = 0; n > 0 && i < count; ++i)
            if (fds[i].revents != 0)
                send_pending(*waiting[i]);
    }
}

relay_end relay_loop(relay_direction (&ways)[2], socket_t client, socket_t other)
{
    // fds[0] is the client, fds[1] the other side; way i reads fds[i] and
    // writes fds[1 - i].
    for (;;) {
        if (server_stopping())
            return relay_end::stopping;
        if (has_stalled(ways))
            return relay_end::stalled;
        pollfd fds[2] = {{client, 0, 0}, {other, 0, 0}};
        for (int i = 0; i < 2; ++i) {
            if (pending(ways[i]))
                fds[1 - i].events |= POLLOUT;
            else
                fds[i].events |= POLLIN;
        }
        int n = poll(fds, 2, wait_ms(ways));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return relay_end::failed;
        }
        if (n == 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            relay_direction& d = ways[i];
            short from_events = fds[i].revents;
            short to_events = fds[1 - i].revents;
            if (pending(d)) {
                if ((to_events & (POLLOUT | POLLERR | POLLHUP)) != 0 && !send_pending(d))
                    return deliver_rest(ways, relay_end::failed);
                // A side that hangs up while its bytes wait to go on can
                // send no more; deliver what it sent.
                if ((from_events & (POLLERR | POLLHUP)) != 0 && (from_events & POLLIN) == 0)
                    return deliver_rest(ways, relay_end::closed);
                continue;
            }
            if ((from_events & (POLLIN | POLLERR | POLLHUP)) == 0)
                continue;
            switch (receive_some(d)) {
            case receive_result::data:
                // Most often the receiver takes it at once; saves a pass.
                if (!send_pending(d))
                    return deliver_rest(ways, relay_end::failed);
                break;
            case receive_result::nothing:
                break;
            case receive_result::ended:
                return deliver_rest(ways, relay_end::closed);
            case receive_result::failed:
                return deliver_rest(ways, relay_end::failed);
            }
        }
    }
}

}  // namespace

relay_end relay_streams(socket_t client, socket_t other)
{
    std::unique_ptr<char[]> buffers(new (std::nothrow) char[2 * relay_buffer_size]);
    if (!buffers)
        return relay_end::failed;
    relay_clock::time_point now = relay_clock::now();
    relay_direction ways[2] = {
        {client, other, buffers.get(), 0, 0, socket_send_timeout_ms(other), now, false},
        {other, client, buffers.get() + relay_buffer_size, 0, 0, socket_send_timeout_ms(client), now, false},
    };
    return relay_loop(ways, client, other);
}
