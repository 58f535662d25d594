// Reading and taking apart a proxy request head.
//
// Browsers send a proxy an absolute URL: "GET http://host/path HTTP/1.0".
// While the head is read, the URL is split into "http://host /path" so that
// the parser finds the end of the host at a blank; the parser then cuts the
// head in place into the connection's text pointers.
#pragma once

#include <cstdint>

struct connection_context;

constexpr int request_head_limit = 1024;  // bytes stored, inserted ones included
constexpr int host_name_limit = 214;      // so that host + ".dns/" + 36 fit a path of 260

// State of reading one head, byte by byte.
struct head_reader {
    int length;        // bytes stored in the head
    int spaces;        // blanks seen
    int slashes;       // slashes seen
    bool split_done;   // the URL was split, or needs no split
    bool after_method; // the last byte was the first blank
};

enum class head_progress { more, complete, too_long, malformed };

// Stores one byte of the head into head (request_head_size bytes), rewriting
// the URL on the way; says whether the head is complete.
head_progress feed_request_head(head_reader& reader, char* head, char byte);

// Reads the head from the client; no byte after its blank line is taken from
// the socket, so that a POST body stays there. False when the connection
// closed, failed, or sent a head that is too long (error_code 100) or holds
// a zero byte.
bool read_request_head(connection_context* connection);

// Cuts the head into method, URL parts, version and headers; false when the
// head is malformed. A request in origin form ("GET /admin HTTP/1.0", from a
// browser that takes the proxy for a web server) gets the scheme "http" and
// the host "localhost".
bool parse_request(connection_context* connection);

// 80, 21 or 70 for protocol 0 (http), 1 (ftp) or 2 (gopher).
uint16_t default_port(int protocol);

// True for a request in origin form; see parse_request.
bool is_origin_form(const connection_context* connection);

// Whether the response to the request may be stored in the cache.
bool is_cacheable(connection_context* connection);

// Value of the first request header with that name (case does not count), or nullptr.
const char* find_header(const connection_context* connection, const char* name);
