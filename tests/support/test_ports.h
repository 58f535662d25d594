// The ports the tests use. The server's services listen on fixed ports by
// default; they are named here once. Anything else a test listens on takes a
// free port of the system's choice.
#pragma once

#include <sys/socket.h>

#include <cstdint>

constexpr uint16_t proxy_port = 3128;
constexpr uint16_t socks_port = 1080;
constexpr uint16_t smtp_port = 25;
constexpr uint16_t pop3_port = 110;
constexpr uint16_t nntp_port = 119;
constexpr uint16_t telnet_port = 23;
constexpr uint16_t dns_port = 53;

// A port on address that nothing uses at this moment, for a peer started
// after the call or for a port where nobody listens; 0 when none could be
// had. type is SOCK_STREAM or SOCK_DGRAM. The namespace is the calling
// thread's.
uint16_t free_port(const char* address = "127.0.0.1", int type = SOCK_STREAM);
