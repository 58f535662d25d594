// The HTTP proxy's listening socket, its accept loop and the life of a
// connection thread.
#pragma once

#include <cstdint>

struct connection_context;

// 1 when the socket listens on proxy_port and the accept thread runs, else 0
// (the reason is in the error log).
int proxy_start();
// Sets the stopping flag and closes the listening socket; whether that worked.
int proxy_stop();

// Whether clients that arrive on this local address (network order) are
// served: always when secure_interfaces is empty or the address is
// 127.0.0.1, else when its dotted text occurs anywhere in secure_interfaces.
bool is_secure_interface(uint32_t address);

// Counts the connection off, closes its sockets, lets the cache finish its
// object, frees the record and ends the calling thread.
[[noreturn]] void end_connection(connection_context* connection);
