// The record of one HTTP proxy connection.
//
// Allocated zero-filled by the accept loop, owned by the connection thread,
// passed to every handler of the request and freed only by end_connection().
// All text pointers point into request_head, which the parser cuts in place.
#pragma once

#include "platform/sockets.h"

#include <cstdint>

constexpr int request_head_size = 1025;   // 1024 bytes of head and a terminator
constexpr int work_buffer_size = 2051;    // 2048-byte reads and a little room
constexpr int max_request_headers = 50;

struct header_pair {
    char* name;
    char* value;
};

struct connection_context {
    char request_head[request_head_size];  // request line and headers, rewritten by the parser
    char work_buffer[work_buffer_size];    // relay reads, log and page texts, URLs
    int32_t protocol;                      // 0 http, 1 ftp, 2 gopher
    char* method;                          // as received
    char* scheme;                          // as received; compared without regard to case
    char* host;                            // from the URL, without port
    char* url_user;                        // user before the host, or nullptr
    char* url_password;                    // password before the host, or nullptr
    char* path;                            // begins with "/"
    char* version;                         // protocol version of the request line
    header_pair headers[max_request_headers];  // in the order received
    int32_t header_count;
    uint16_t port;                         // from the URL, or 80, 21, 70 by protocol
    char origin_address[18];               // dotted address of the origin, once connected
    char client_address[20];               // dotted address of the client
    socket_t origin_socket = no_socket;    // connection to the origin server
    socket_t client_socket = no_socket;    // the accepted connection
    int32_t cacheable;                     // the response goes to the cache as well
    int32_t refresh_requested;             // the URL carried ";refresh"
    int32_t via_dial_up;                   // the origin connection runs over the dial-up link
    char cache_file_name[260];             // object path of the request in the cache
    int cache_file = -1;                   // open cache object file
    int32_t cache_slot = -1;               // index in the cache's table of objects in use
    int32_t cache_created;                 // a new cache object was created for this connection
    int32_t status_code;                   // status code of the origin's response
    uint32_t error_code;                   // last error: a Windows code, or one of the codes below
};

// error_code values of the server's own, beside Windows codes.
constexpr uint32_t error_out_of_memory = 1;
constexpr uint32_t error_post_length = 3;       // POST without a usable Content-Length
constexpr uint32_t error_status_line = 4;       // unreadable status line
constexpr uint32_t error_bad_answer = 5;        // a gateway's server closed or broke its protocol
constexpr uint32_t error_head_too_long = 100;   // request head over 1024 bytes
