/*
 * Runs scripts of expect, send, pause and close steps over TCP, either on a socket the caller
 * already holds (run_script) or on each connection a listener thread accepts. Under the peer's
 * lock, the acceptor reserves a record, registers the socket in open_sockets and takes the next
 * queued script or the default. serve then runs the steps, unregisters and closes the socket,
 * stores the finished record and wakes peer_record waiters through changed. Received bytes go both
 * into the record and into a pending buffer that expect steps consume from the front. stop_peer
 * shuts down every registered socket and the listener so that blocked calls return and every
 * thread can be joined.
 */
#include "tests/support/scripted_peer.h"

#include "tests/support/net_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace {

using clock_type = std::chrono::steady_clock;

// A safety limit only: a partner that stays silent must not hang a test.
constexpr int default_wait_ms = 10000;

// Tells what one receive_some call saw: bytes, the partner's close (a receive error also counts as
// a close), or nothing before the deadline.
enum class arrival { data, closed, silent };

// How a script left its socket.
enum class ending { open, close, reset };

std::string address_text(const sockaddr_in& a)
{
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    // The port is converted from network byte order before it is printed.
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

// Bytes as a C string literal would show them, cut short: for failure texts.
std::string shown(const std::string& bytes)
{
    std::string out;
    // CR and LF become \r and \n, quote and backslash get a backslash, and other bytes outside
    // 32..126 become \xNN. Only the first 200 bytes are shown, with ... added when more came.
    for (size_t i = 0; i < bytes.size() && i < 200; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + static_cast<char>(c);
        else if (c < 32 || c > 126) {
            char code[8];
            snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else
            out += static_cast<char>(c);
    }
    if (bytes.size() > 200)
        out += "...";
    return "\"" + out + "\"";
}

const char* kind_name(step_kind kind)
{
    switch (kind) {
    case step_kind::expect_bytes: return "expect bytes";
    case step_kind::expect_until: return "expect until";
    case step_kind::expect_close: return "expect close";
    case step_kind::send: return "send";
    case step_kind::send_made: return "send made";
    case step_kind::pause: return "pause";
    case step_kind::half_close: return "half close";
    case step_kind::close: return "close";
    case step_kind::reset: return "reset";
    }
    return "?";
}

// Holds the state of one running script. pending exists because one recv can bring bytes for
// several expect steps, or for only part of one.
struct conversation {
    int s;
    peer_connection record;
    std::string pending;  // received, not yet taken by an expect step
};

// The remaining time is clamped at 0 so that a passed deadline makes poll return at once, instead
// of passing a negative value that poll would read as waiting for ever.
int left_ms(clock_type::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

arrival receive_some(conversation& c, clock_type::time_point deadline)
{
    pollfd p{c.s, POLLIN, 0};
    if (poll(&p, 1, left_ms(deadline)) <= 0)
        return arrival::silent;
    char buffer[65536];
    ssize_t n = recv(c.s, buffer, sizeof buffer, 0);
    // Zero is the orderly close and a negative result is a receive error; both mark partner_closed
    // and end the waiting.
    if (n <= 0) {
        c.record.partner_closed = true;
        return arrival::closed;
    }
    // received keeps every byte for the test, while pending keeps only what no expect step has
    // taken yet.
    c.record.received.append(buffer, static_cast<size_t>(n));
    c.pending.append(buffer, static_cast<size_t>(n));
    return arrival::data;
}

// Where the step's bytes end in pending, or npos while they have not all come.
size_t step_end(const peer_step& step, const std::string& pending)
{
    // For count 5, pending "abcdefg" gives 5 and pending "abc" gives npos. For marker "\n",
    // pending "GET x\nrest" gives 6, so the step takes "GET x\n".
    if (step.kind == step_kind::expect_bytes)
        return pending.size() >= step.count ? step.count : std::string::npos;
    size_t at = pending.find(step.marker);
    return at == std::string::npos ? at : at + step.marker.size();
}

// One expect step; false (with the failure recorded) when it was not met.
bool expect(conversation& c, const peer_step& step, size_t number)
{
    // A step's own ms (set by within) replaces the 10 s default, and the deadline covers the whole
    // step, not each receive.
    auto deadline = clock_type::now() + std::chrono::milliseconds(step.ms > 0 ? step.ms : default_wait_ms);
    std::string where = "step " + std::to_string(number) + " (" + kind_name(step.kind) + "): ";
    std::string took;
    if (step.kind == step_kind::expect_close) {
        arrival a;
        // Keeps receiving until the partner closes or time runs out; bytes that arrive in between
        // are kept.
        while ((a = receive_some(c, deadline)) == arrival::data) {
        }
        if (a == arrival::silent) {
            c.record.failure = where + "the partner did not close within the time-out; had " + shown(c.pending);
            return false;
        }
        // Everything still pending, possibly nothing, is what this step took, and pending is left
        // empty.
        took.swap(c.pending);
    } else {
        size_t end;
        // The loop receives only while pending lacks the step's end, so bytes left over from an
        // earlier step are used first without waiting.
        while ((end = step_end(step, c.pending)) == std::string::npos) {
            arrival a = receive_some(c, deadline);
            if (a != arrival::data) {
                c.record.failure = where
                                   + (a == arrival::closed ? "the partner closed" : "nothing more within the time-out")
                                   + "; had " + shown(c.pending);
                return false;
            }
        }
        // Anything after the end stays pending for the next expect step.
        took = c.pending.substr(0, end);
        c.pending.erase(0, end);
    }
    // What came is recorded even when the check below fails, so the record shows what actually
    // arrived.
    c.record.came.push_back(took);
    // An empty text accepts any bytes.
    if (!step.text.empty() && took != step.text) {
        c.record.failure = where + "expected " + shown(step.text) + ", came " + shown(took);
        return false;
    }
    return true;
}

bool send_step(conversation& c, const std::string& bytes, size_t number)
{
    if (send_all(c.s, bytes))
        return true;
    // The failure text gives errno and how many bytes had been received by then.
    c.record.failure = "step " + std::to_string(number) + " (send): failed with error "
                       + std::to_string(errno) + " after " + std::to_string(c.record.received.size())
                       + " bytes received";
    return false;
}

// Runs the steps but leaves closing to the caller.
ending run_steps(conversation& c, const peer_script& steps)
{
    for (size_t i = 0; i < steps.size(); ++i) {
        const peer_step& step = steps[i];
        size_t number = i + 1;
        switch (step.kind) {
        case step_kind::expect_bytes:
        case step_kind::expect_until:
        case step_kind::expect_close:
            if (!expect(c, step, number))
                return ending::close;
            break;
        case step_kind::send:
            if (!send_step(c, step.text, number))
                return ending::close;
            break;
        case step_kind::send_made:
            // A send_made without make sends an empty string. make sees the record so far, so it
            // can answer with what earlier expect steps took.
            if (!send_step(c, step.make ? step.make(c.record) : "", number))
                return ending::close;
            break;
        case step_kind::pause:
            std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
            break;
        case step_kind::half_close:
            // Only our sending side is shut down: the partner sees end of stream, while later
            // expect steps can still receive.
            shutdown(c.s, SHUT_WR);
            break;
        case step_kind::close:
            return ending::close;
        case step_kind::reset:
            return ending::reset;
        }
    }
    // When the steps run out, the socket stays open; run_script leaves it to its caller, and serve
    // closes it anyway.
    return ending::open;
}

void close_as(int s, ending how)
{
    if (how == ending::reset) {
        // Linger on with a time of 0 makes close drop unsent data and send an RST instead of a
        // FIN.
        linger now{1, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    close(s);
}

peer_script script_for_next(scripted_peer& peer)
{
    // The caller holds peer.lock. Queued scripts are used one per connection in queue order, and
    // the default is copied each time, so it serves any number of connections.
    if (peer.scripts.empty())
        return peer.default_script;
    peer_script steps = peer.scripts.front();
    peer.scripts.pop_front();
    return steps;
}

void serve(scripted_peer* peer, int s, size_t index, peer_script steps)
{
    // The addresses are recorded before any step runs, so even a connection whose script fails at
    // once shows its endpoints.
    conversation c{s, {}, {}};
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        c.record.from = address_text(a);
    length = sizeof a;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        c.record.to = address_text(a);
    // The steps run without the lock held, so tests can queue scripts and read other records
    // meanwhile.
    ending how = run_steps(c, steps);
    std::lock_guard<std::mutex> guard(peer->lock);
    // Taken off the list before the close, so that stop_peer never shuts
    // down a descriptor number that has been reused.
    peer->open_sockets.erase(std::find(peer->open_sockets.begin(), peer->open_sockets.end(), s));
    // An open ending is closed here as well, so every connection served by the listener ends
    // closed.
    close_as(s, how == ending::reset ? ending::reset : ending::close);
    c.record.ended = true;
    // The index was reserved by the acceptor. It stays valid even if the vector has grown since,
    // because records are only ever appended.
    peer->connections[index] = c.record;
    peer->changed.notify_all();
}

void accept_connections(scripted_peer* peer)
{
    for (;;) {
        // SOCK_CLOEXEC keeps the accepted socket out of programs the tests start with exec.
        int s = accept4(peer->listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;  // stop_peer shut the listener down
        }
        // A partner that never reads must not block a send for ever.
        timeval t{default_wait_ms / 1000, 0};
        // A send that cannot finish within 10 s fails instead of blocking; receives have their own
        // deadlines through poll.
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
        size_t index;
        peer_script steps;
        {
            std::lock_guard<std::mutex> guard(peer->lock);
            // A connection accepted while stop_peer runs is closed without a record, and the
            // acceptor ends.
            if (peer->stopping) {
                close(s);
                return;
            }
            // The record's position is fixed at arrival, so parallel connections that finish out
            // of order still keep arrival order.
            index = peer->connections.size();
            peer->connections.emplace_back();
            peer->open_sockets.push_back(s);
            steps = script_for_next(*peer);
            // In parallel mode the worker thread starts under the lock and the loop goes on
            // accepting. Otherwise serve runs on this thread after the lock is released, and no
            // further connection is accepted until it returns.
            if (peer->parallel) {
                peer->workers.emplace_back(serve, peer, s, index, steps);
                continue;
            }
        }
        serve(peer, s, index, steps);
    }
}

}  // namespace

peer_step expect_line(const std::string& line)
{
    // An empty line accepts any line.
    return expect_until("\n", line);
}

peer_step expect_until(const std::string& marker, const std::string& text)
{
    peer_step step;
    step.kind = step_kind::expect_until;
    step.marker = marker;
    step.text = text;
    return step;
}

peer_step expect_bytes(size_t count)
{
    peer_step step;
    step.kind = step_kind::expect_bytes;
    step.count = count;
    return step;
}

peer_step expect_exactly(const std::string& bytes)
{
    // The count comes from the bytes, so the step takes exactly as many bytes as it compares.
    peer_step step = expect_bytes(bytes.size());
    step.text = bytes;
    return step;
}

peer_step expect_close(const std::string& text)
{
    peer_step step;
    step.kind = step_kind::expect_close;
    step.text = text;
    return step;
}

peer_step send_text(const std::string& bytes)
{
    peer_step step;
    step.kind = step_kind::send;
    step.text = bytes;
    return step;
}

peer_step send_made(std::function<std::string(const peer_connection& so_far)> make)
{
    peer_step step;
    step.kind = step_kind::send_made;
    step.make = std::move(make);
    return step;
}

peer_step pause_for(int ms)
{
    peer_step step;
    step.kind = step_kind::pause;
    step.ms = ms;
    return step;
}

peer_step half_close()
{
    peer_step step;
    step.kind = step_kind::half_close;
    return step;
}

peer_step close_now()
{
    peer_step step;
    step.kind = step_kind::close;
    return step;
}

peer_step reset_now()
{
    peer_step step;
    step.kind = step_kind::reset;
    return step;
}

peer_step within(int ms, peer_step step)
{
    // This works on any step; on a pause it changes the sleep length.
    step.ms = ms;
    return step;
}

peer_connection run_script(int& s, const peer_script& steps)
{
    conversation c{s, {}, {}};
    ending how = run_steps(c, steps);
    // A failed step also ends as close, so s is closed after any failure and set to -1 so the
    // caller does not close it again.
    if (how != ending::open) {
        close_as(s, how);
        s = -1;
    }
    // Here ended means only that the script is over, even when s stays open.
    c.record.ended = true;
    return c.record;
}

bool start_peer(scripted_peer& peer, const char* address, uint16_t port)
{
    int s = listen_on(address, port);
    // A failed listen_on fails the start without starting a thread.
    return s >= 0 && start_peer_on(peer, s);
}

bool start_peer_on(scripted_peer& peer, int listener)
{
    if (listener < 0)
        return false;
    peer.listener = listener;
    // The port is read back from the socket, so asking for port 0 yields the system's choice.
    peer.port = local_port(listener);
    peer.stopping = false;
    // The thread keeps the peer's address, so the peer must stay where it is until stop_peer has
    // joined it.
    peer.acceptor = std::thread(accept_connections, &peer);
    return true;
}

void stop_peer(scripted_peer& peer)
{
    // A peer that was never started, or is already stopped, has listener -1, so the call returns
    // at once.
    if (peer.listener < 0)
        return;
    {
        std::lock_guard<std::mutex> guard(peer.lock);
        // stopping is set before the shutdowns so that the acceptor closes any socket it takes
        // after this point. Shutting down the running sockets makes their polls return and their
        // receives read a close.
        peer.stopping = true;
        for (int s : peer.open_sockets)
            shutdown(s, SHUT_RDWR);
    }
    // This makes a blocked accept4 fail, which ends the acceptor loop.
    shutdown(peer.listener, SHUT_RDWR);
    if (peer.acceptor.joinable())
        peer.acceptor.join();
    // Only the acceptor adds workers, and it has ended.
    for (std::thread& worker : peer.workers)
        worker.join();
    // Records and queued scripts are kept, so records can still be read after the stop.
    peer.workers.clear();
    close(peer.listener);
    peer.listener = -1;
}

void queue_script(scripted_peer& peer, const peer_script& steps)
{
    std::lock_guard<std::mutex> guard(peer.lock);
    peer.scripts.push_back(steps);
}

peer_connection peer_record(scripted_peer& peer, size_t index, int timeout_ms)
{
    std::unique_lock<std::mutex> guard(peer.lock);
    // This waits on changed, which serve signals after storing each record. The predicate also
    // catches a record that ended before the wait began.
    auto ended = [&] { return peer.connections.size() > index && peer.connections[index].ended; };
    if (peer.changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), ended))
        return peer.connections[index];
    peer_connection none;
    // The text tells whether the acceptor had reserved a record at all ("never came") or whether
    // its script was still running ("did not end").
    none.failure = "connection " + std::to_string(index)
                   + (peer.connections.size() > index ? " did not end" : " never came");
    return none;
}

size_t peer_connections_ended(scripted_peer& peer)
{
    std::lock_guard<std::mutex> guard(peer.lock);
    // Only ended connections are counted; ones still running are not.
    return static_cast<size_t>(std::count_if(peer.connections.begin(), peer.connections.end(),
                                             [](const peer_connection& c) { return c.ended; }));
}
