// Plain blocking sockets for tests, with time-outs so that a test that waits
// in vain fails instead of hanging: the clients, and the accept loop of the
// scripted peers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// Connects to address:port, from the local address source when one is
// given; a descriptor or -1. Receive and send time-out 10 s.
int connect_to(const char* address, uint16_t port, const char* source = nullptr);
// A listening socket on address:port (port 0: any), or -1.
int listen_on(const char* address, uint16_t port);
uint16_t local_port(int s);
bool send_all(int s, const std::string& data);
// True when bytes (or the peer's close) came within timeout_ms.
bool wait_readable(int s, int timeout_ms = 10000);
// Appends what arrives within timeout_ms; false when the peer closed,
// failed or stayed silent.
bool receive_more(int s, std::string& data, int timeout_ms = 10000);
// Everything until the peer closes or the time-out runs out.
std::string receive_all(int s, int timeout_ms = 10000);
// Everything until the peer closes; "<still open>" is appended when it did
// not close within 10 s, so that a hanging connection fails the comparison.
std::string receive_until_close(int s);
// The answer to request on a new connection to 127.0.0.1:port: what
// receive_until_close gives, or receive_all without mark_still_open;
// "<no connection>" or "<not sent>" when it failed before.
std::string reply_to(uint16_t port, const std::string& request, bool mark_still_open = true);
// True when the peer closed (or reset) the connection within timeout_ms
// without sending anything.
bool closed_without_data(int s, int timeout_ms = 10000);

// Listens on 127.0.0.1 at a port of the system's choice and starts thread,
// which hands the connections, one after another, to serve (which closes
// each); false when it cannot listen.
bool start_serving(int& listener, uint16_t& port, std::thread& thread, std::function<void(int s)> serve);
// Shuts the listener down, so that the thread's accept fails and it ends.
void stop_serving(int& listener, std::thread& thread);
