// The record of one HTTP proxy request, and reading and taking apart its
// head.
//
// Browsers send a proxy an absolute URL: "GET http://host/path HTTP/1.0".
// While the head is read, the URL is split into "http://host /path" so that
// the parser finds the end of the host at a blank; the parser then cuts the
// head in place into the record's text pointers.
#pragma once

#include "server/cache/object_store.h"
#include "server/cache/protocols.h"
#include "server/core/connection.h"

#include <cstddef>
#include <cstdint>

constexpr int request_head_limit = 1024;  // bytes stored, inserted ones included
constexpr int request_head_size = request_head_limit + 1;
constexpr int work_buffer_size = 2051;    // 2048-byte reads and a little room
constexpr int max_request_headers = 50;
constexpr int host_name_limit = 214;      // so that host + ".dns/" + 36 fit a path of 260

struct header_pair {
    char* name;
    char* value;
};

// Allocated zero-filled for each accepted proxy connection, owned by its
// thread, passed to every handler of the request (router, relay, gateways,
// administration pages) and freed only by end_connection. All text pointers
// point into request_head; only parse_request sets them.
struct http_request {
    connection_record connection;          // sockets, addresses, error_code, via_dial_up
    char request_head[request_head_size];  // request line and headers, rewritten by the parser
    char work_buffer[work_buffer_size];    // relay reads, log and page texts, URLs
    protocol_id protocol;                  // by the scheme: http, ftp, gopher
    char* method;                          // as received
    char* scheme;                          // as received; compared without regard to case
    char* host;                            // from the URL, without port
    char* url_user;                        // user before the host, or nullptr
    char* url_password;                    // password before the host, or nullptr
    char* path;                            // begins with "/"
    char* version;                         // protocol version of the request line
    header_pair headers[max_request_headers];  // in the order received
    int32_t header_count;
    uint16_t port;                         // from the URL, or the protocol's default port
    int32_t refresh_requested;             // the URL carried ";refresh"
    int32_t status_code;                   // status code of the origin's response
    int16_t split_at;                      // where reading inserted bytes into the request line
    int16_t split_length;                  // how many (0: none), so that it can be shown as sent
    cache_handle cache;                    // cacheable, the object path and the open object
    request_details details;               // what the logs name: the texts above, once parsed
};

// A new record with its parts tied together (the connection names its
// request, the cache handle its connection); nullptr when memory is short.
// Freed with delete.
http_request* new_http_request();
// The record whose connection this is.
http_request* request_of(connection_record* connection);

// State of reading one head, byte by byte.
struct head_reader {
    int length;        // bytes stored in the head
    int spaces;        // blanks seen
    int slashes;       // slashes seen
    bool split_done;   // the URL was split, or needs no split
    bool after_method; // the last byte was the first blank
    int split_at;      // where the split inserted bytes into the head
    int split_length;  // how many; 0 before the split or without one
};

enum class head_progress { more, complete, too_long, malformed };

// Stores one byte of the head into head (request_head_size bytes), rewriting
// the URL on the way; says whether the head is complete.
head_progress feed_request_head(head_reader& reader, char* head, char byte);

// Reads the head from the client; no byte after its blank line is taken from
// the socket, so that a POST body stays there. False when the connection
// closed, failed, or sent a head that is too long (error_code 100) or holds
// a zero byte.
bool read_request_head(http_request* request);

// Cuts the head into method, URL parts, version and headers; false when the
// head is malformed. A request in origin form ("GET /admin HTTP/1.0", from a
// browser that takes the proxy for a web server) gets the scheme "http" and
// the host "localhost". A scheme or host that is empty, "." or "..", or holds
// a blank, a control character or "/" names no place in the cache: such a
// request is refused with error_code error_bad_url before anything is cut,
// so that its request line can be shown as it came.
bool parse_request(http_request* request);

// The request line as the client sent it (without the split inserted while
// reading, control characters shown as "?"), into out; before parse_request
// cut it, or after it refused a URL.
void request_line_as_sent(const http_request* request, char* out, size_t size);

// True for a request in origin form; see parse_request.
bool is_origin_form(const http_request* request);

// Value of the first request header with that name (case does not count), or nullptr.
const char* find_header(const http_request* request, const char* name);

// Sends the first length bytes of the request's work_buffer to the client
// (and to the cache object while the response is being cached); false when
// the transfer is not to go on.
bool relay_to_client(http_request* request, size_t length);
