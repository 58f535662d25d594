// A TCP peer that follows a list of steps, for the servers and clients that a
// real program cannot play: one that misbehaves on purpose, answers slowly,
// speaks first (SMTP, POP3 and NNTP servers greet their client), closes half
// way, or must show exactly which bytes came.
//
// As a server it listens on any address and port (fixed ones such as 25 or
// 110 too, and in the far network of tests/support/far_network.h through a
// listening socket made there), takes the next queued script for each
// connection in the order they arrive, and records per connection everything
// received. Every wait has a time-out, so a silent or stuck partner fails the
// test instead of hanging it; a failed expectation is recorded and ends that
// connection's script.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct peer_connection;

enum class step_kind {
    expect_bytes,  // count bytes
    expect_until,  // everything up to and including marker ("\n": a line)
    expect_close,  // the partner closes; what comes before is recorded
    send,          // text, with one send
    send_made,     // what make answers for the conversation so far
    pause,         // ms
    half_close,    // our sending side only; we go on receiving
    close,         // both sides; the script ends here
    reset,         // close with a reset instead of a FIN; the script ends here
};

struct peer_step {
    step_kind kind = step_kind::pause;
    std::string text;    // send: the bytes; expect_*: what must come ("" accepts anything)
    std::string marker;  // expect_until
    size_t count = 0;    // expect_bytes
    int ms = 0;          // pause; for expect_*, the time-out (0: 10 s)
    std::function<std::string(const peer_connection& so_far)> make;  // send_made
};

// Steps by name. An expect step with text fails unless exactly that came.
peer_step expect_line(const std::string& line = "");  // through the next line feed
peer_step expect_until(const std::string& marker, const std::string& text = "");
peer_step expect_bytes(size_t count);
peer_step expect_exactly(const std::string& bytes);
peer_step expect_close(const std::string& text = "");
peer_step send_text(const std::string& bytes);
peer_step send_made(std::function<std::string(const peer_connection& so_far)> make);
peer_step pause_for(int ms);
peer_step half_close();
peer_step close_now();
peer_step reset_now();
// Gives an expect step its own time-out.
peer_step within(int ms, peer_step step);

using peer_script = std::vector<peer_step>;

// What one connection brought.
struct peer_connection {
    std::string from;                // the partner's address and port, "a.b.c.d:p"
    std::string to;                  // our address and port on it
    std::string received;            // every byte received, in order
    std::vector<std::string> came;   // what each expect step took, in order
    std::string failure;             // the first expectation not met; "" when all were
    bool partner_closed = false;     // a receive saw the partner's close
    bool ended = false;              // the script is over and the socket closed
};

// Runs steps on the connected socket s (a server's or a client's). Bytes
// received beyond what the expect steps took are recorded too. s is closed and
// set to -1 when a step closes it; otherwise it stays open for the caller.
peer_connection run_script(int& s, const peer_script& steps);

struct scripted_peer {
    // Set before the start.
    bool parallel = false;         // each connection on a thread of its own; else one after another
    peer_script default_script;    // for connections that find no script queued (empty: closed at once)

    int listener = -1;
    uint16_t port = 0;

    std::thread acceptor;
    std::vector<std::thread> workers;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<peer_script> scripts;
    std::vector<peer_connection> connections;  // in the order they arrived
    std::vector<int> open_sockets;
    bool stopping = false;
};

// Listens on address:port (0: a port of the system's choice, then in port);
// false when it cannot.
bool start_peer(scripted_peer& peer, const char* address = "127.0.0.1", uint16_t port = 0);
// The same on a listening socket made elsewhere (in the far network), which
// the peer takes over.
bool start_peer_on(scripted_peer& peer, int listener);
// Stops listening, cuts the connections still running and waits for their threads.
void stop_peer(scripted_peer& peer);

// The script of the next connection that finds none queued before it.
void queue_script(scripted_peer& peer, const peer_script& steps);

// Waits (timeout_ms at most) until connection index (from 0) has ended; its
// record, or one whose failure says that it never came or never ended.
peer_connection peer_record(scripted_peer& peer, size_t index, int timeout_ms = 10000);
// Connections that have ended so far.
size_t peer_connections_ended(scripted_peer& peer);
