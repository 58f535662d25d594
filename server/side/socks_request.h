// The request of a SOCKS 4 client, and of its 4a form that leaves the name
// look-up to the server, as it comes off the wire.
#pragma once

#include "platform/sockets.h"

#include <cstdint>

constexpr uint8_t socks_version = 4;
constexpr uint8_t socks_command_connect = 1;
constexpr uint8_t socks_command_bind = 2;
// The USERID and the 4a host name each end in a NUL within this many bytes.
constexpr size_t socks_field_size = 256;

struct socks_request {
    uint8_t command;
    uint16_t port;                  // DSTPORT, network order
    uint32_t address;               // DSTIP, network order
    char user_id[socks_field_size]; // read and not used
    char host[socks_field_size];    // 4a: the name to look up; empty otherwise
};

// Whether DSTIP (network order) marks the 4a form: 0.0.0.x with x not 0.
bool socks4a_address(uint32_t address);

// Reads the request from the client at s into request; false, with the
// reason in the error log, when it is not one this server takes. A client
// whose request fails gets no reply.
bool parse_socks_request(socket_t s, socks_request& request);
