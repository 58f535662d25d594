// The connection record: what every connection of every service has.
//
// A service's own record contains one: the HTTP request (server/http), and
// the side servers' clients. The generic TCP service (tcp_service.h) fills
// the client's socket and address; the service fills the rest as it goes.
#pragma once

#include "platform/sockets.h"
#include "platform/tls.h"

#include <cstdint>

struct tcp_service;

// What error entries and the access log name of an HTTP request: texts of
// its head, set once the head has been parsed.
struct request_details {
    const char* method;
    const char* scheme;
    const char* host;       // nullptr until the head has been parsed
    const char* path;
    const char* user_agent; // the last "User-Agent" header, or nullptr
};

struct connection_record {
    socket_t client_socket = no_socket;   // the accepted connection
    socket_t origin_socket = no_socket;   // the destination: origin server, SOCKS or tunnel peer
    tls_session* origin_tls = nullptr;    // TLS over origin_socket (https://); close_connection frees it
    char client_address[20] = {};         // dotted address of the client
    char origin_address[18] = {};         // dotted address of the destination, once connected
    uint32_t error_code = 0;              // last error: a Windows code, or one of the codes below
    int32_t via_dial_up = 0;              // the destination connection runs over the dial-up link
    int32_t counted = 0;                  // count_connection_on was done; close_connection undoes it
    const request_details* request = nullptr;  // the HTTP request it carries; none for other services
    tcp_service* service = nullptr;       // the service that accepted it
};

// error_code values of the server's own, beside Windows codes.
constexpr uint32_t error_out_of_memory = 1;
constexpr uint32_t error_post_length = 3;       // a request body without usable framing
constexpr uint32_t error_status_line = 4;       // unreadable status line
constexpr uint32_t error_bad_answer = 5;        // a gateway's server closed or broke its protocol
constexpr uint32_t error_head_too_long = 100;   // request line or headers over their limits
constexpr uint32_t error_bad_url = 101;         // a scheme or host that names no place in the cache
constexpr uint32_t error_bad_request = 102;     // a request head refused as malformed
constexpr uint32_t error_destination_refused = 103;  // a destination kept from this client
constexpr uint32_t error_secure_connection = 104;    // no TLS session with an https:// origin

// Counts the connection as active (and the dial-up change of via_dial_up).
void count_connection_on(connection_record& connection);
// Counts off what count_connection_on counted, ends the origin's TLS session
// and closes both sockets.
void close_connection(connection_record& connection);
