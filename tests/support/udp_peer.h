// A UDP peer for the DNS forwarder's tests: bound to an address and port (53
// in the far network, through a socket made there), it answers each datagram
// with the next scripted answer (fixed bytes, the query's own ID in front of
// fixed bytes, the datagram itself, a large answer, or silence), from the
// address the datagram was sent to, and records every datagram with the
// address it came from.
//
// Also the client side: a bound UDP socket and one question with its answer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct udp_answer {
    bool silent = false;   // no answer at all
    bool echo = false;     // the datagram itself
    bool same_id = false;  // the datagram's first two bytes (a DNS ID) replace those of bytes
    std::string bytes;     // the answer, unless echo
    int pause_ms = 0;      // before answering: a slow server
};

udp_answer udp_fixed(const std::string& bytes);
udp_answer udp_with_id(const std::string& bytes);
udp_answer udp_echo();
udp_answer udp_silence();
// size bytes (more than the 512 of a plain DNS answer when size says so),
// beginning with the query's ID.
udp_answer udp_large(size_t size);

struct udp_datagram {
    std::string bytes;
    std::string from;  // "a.b.c.d:port"
    std::string to;    // the local address it was sent to, "a.b.c.d:port"
};

struct udp_peer {
    udp_answer default_answer = udp_echo();  // when no answer is queued; set before the start
    // Answers are held until this many are due, then all go out in turn: a
    // server that answers only once queries came in parallel. Set before the start.
    size_t gather = 1;

    int socket = -1;
    uint16_t port = 0;
    std::thread thread;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<udp_answer> script;
    std::vector<udp_datagram> received;
    bool stopping = false;
};

// Binds address:port (0: a port of the system's choice, then in port); false
// when it cannot.
bool start_udp_peer(udp_peer& peer, const char* address = "127.0.0.1", uint16_t port = 0);
// The same on a socket bound elsewhere (in the far network), which the peer
// takes over.
bool start_udp_peer_on(udp_peer& peer, int socket);
void stop_udp_peer(udp_peer& peer);

// The answer to the next datagram that finds none queued before it.
void queue_answer(udp_peer& peer, const udp_answer& answer);
// Waits (timeout_ms at most) for datagram index (from 0); empty from when it
// never came.
udp_datagram udp_received(udp_peer& peer, size_t index, int timeout_ms = 10000);
size_t udp_datagrams(udp_peer& peer);

// A UDP socket bound to address:port (0: any port), or -1. Made in the
// calling thread's network namespace.
int udp_bind(const char* address, uint16_t port = 0);
// Sends bytes from s to address:port and waits (timeout_ms at most) for one
// datagram; "" when none came. from, when given, receives its sender.
std::string udp_ask(int s, const char* address, uint16_t port, const std::string& bytes,
                    int timeout_ms = 10000, std::string* from = nullptr);
