// Plain blocking client sockets for tests, with time-outs so that a test
// that waits in vain fails instead of hanging.
#pragma once

#include <cstdint>
#include <string>

// Connects to address:port; a descriptor or -1. Receive time-out 10 s.
int connect_to(const char* address, uint16_t port);
// A listening socket on address:port (port 0: any), or -1.
int listen_on(const char* address, uint16_t port);
uint16_t local_port(int s);
bool send_all(int s, const std::string& data);
// Everything until the peer closes or the time-out runs out.
std::string receive_all(int s, int timeout_ms = 10000);
// True when the peer closed (or reset) the connection within timeout_ms
// without sending anything.
bool closed_without_data(int s, int timeout_ms = 10000);
