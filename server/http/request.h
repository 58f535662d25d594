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

// What a head may hold, counted as the client sent it: today's clients send
// long URLs and many cookies, and common servers accept this much.
constexpr int request_line_limit = 8190;   // bytes of the request line, without its CR LF
constexpr int header_line_limit = 8190;    // bytes of one header line, without its CR LF
constexpr int max_request_headers = 100;
constexpr int request_head_limit = 32768;  // the whole head, line ends and blank line included
// The read inserts up to two bytes into the request line ("/ "); one more
// for the terminator.
constexpr int request_head_capacity = request_head_limit + 3;
// Most heads fit the record itself; only a longer one costs heap memory, so
// an idle connection costs no more than a small head needs.
constexpr int head_inline_size = 1025;
constexpr int inline_headers = 50;
constexpr int work_buffer_size = 2051;     // 2048-byte reads and a little room
constexpr int host_name_limit = 214;       // so that host + ".dns/" + 36 fit a path of 260

struct header_pair {
    char* name;
    char* value;
};

// Why a head was refused; the router answers each with its page.
enum class request_fault : uint8_t {
    none,
    malformed,              // not a request line and header lines, or a zero byte
    bare_line_end,          // a CR or an LF alone
    folded_line,            // a header line that begins with a blank or tab continues the one before
    blank_before_colon,     // "Name : value"
    bad_content_length,     // not plain digits, or values that differ
    transfer_encoding,      // a body in a coding that the relay does not decode, or coded in HTTP/1.0
    length_and_coding,      // both a Content-Length and a Transfer-Encoding
    bad_url,                // a scheme or host that names no place in the cache
    request_line_too_long,  // over request_line_limit
    headers_too_large,      // over header_line_limit, max_request_headers or request_head_limit
};

// Allocated zero-filled for each accepted proxy connection, owned by its
// thread, passed to every handler of the request (router, relay, gateways,
// administration pages) and freed only by end_connection. All text pointers
// point into request_head; only parse_request sets them.
// The validators of a stale stored copy that the request asks the origin
// about, as the copy's head has them; "" for none.
struct stored_validators {
    char etag[256];
    char last_modified[64];
};

struct http_request {
    connection_record connection;          // sockets, addresses, error_code, via_dial_up
    char* request_head;                    // head_inline, or the heap once the head outgrew it
    int32_t head_capacity;                 // bytes request_head holds, its terminator included
    header_pair* headers;                  // headers_inline, or the heap for more lines; in the order received
    int32_t header_count;
    request_fault fault;                   // why the head was refused, for the answer
    int64_t content_length;                // of the request's body; -1 when it has none
    int32_t chunked_body;                  // the body comes in chunks, passed on as they come
    protocol_id protocol;                  // by the scheme: http, ftp, gopher
    char* method;                          // as received
    char* scheme;                          // as received; compared without regard to case
    char* host;                            // from the URL, without port
    char* url_user;                        // user before the host, or nullptr
    char* url_password;                    // password before the host, or nullptr
    char* path;                            // begins with "/"
    char* version;                         // protocol version of the request line
    uint16_t port;                         // from the URL, or the protocol's default port
    int32_t refresh_requested;             // the URL carried ";refresh"
    int32_t status_code;                   // status code of the origin's response
    int16_t split_at;                      // where reading inserted bytes into the request line
    int16_t split_length;                  // how many (0: none), so that it can be shown as sent
    cache_handle cache;                    // cacheable, the object path and the open object
    int32_t revalidating;                  // the cache holds a stale copy that the origin may confirm
    stored_validators validators;          // of that copy
    request_details details;               // what the logs name: the texts above, once parsed
    char work_buffer[work_buffer_size];    // relay reads, log and page texts, URLs
    char head_inline[head_inline_size];
    header_pair headers_inline[inline_headers];
};

// A new record with its parts tied together (the connection names its
// request, the cache handle its connection, the head its inline buffers);
// nullptr when memory is short. Freed with delete_http_request.
http_request* new_http_request();
void delete_http_request(http_request* request);
// The record whose connection this is.
http_request* request_of(connection_record* connection);

// State of reading one head, byte by byte.
struct head_reader {
    int length;        // bytes stored in the head
    int sent;          // bytes read: the stored ones without those the split inserted
    int line_length;   // bytes of the current line before its line end
    int lines;         // lines ended so far; 0 while on the request line
    bool after_cr;     // the last byte was a CR, so an LF must follow
    int spaces;        // blanks seen on the request line
    int slashes;       // slashes seen on the request line
    bool split_done;   // the URL was split, or needs no split
    bool after_method; // the last byte was the first blank
    int split_at;      // where the split inserted bytes into the head
    int split_length;  // how many; 0 before the split or without one
};

// more: the head goes on; complete: it ended with its blank line and is
// terminated; refused: request->fault says why; out_of_memory: a head that
// outgrew the record found no heap memory.
enum class head_progress { more, complete, refused, out_of_memory };

// Stores one byte of the head into request->request_head, rewriting the URL
// on the way and moving the head to the heap when it outgrows the record.
// Every line ends in CR LF: a CR or LF alone is refused at once, so that a
// head is never read one way here and another way by the origin.
head_progress feed_request_head(head_reader& reader, http_request* request, char byte);

// Reads the head from the client; no byte after its blank line is taken from
// the socket, so that a POST body stays there. False when the connection
// closed or failed (request->fault stays none: nothing can be answered), or
// when the head was refused (request->fault says why).
bool read_request_head(http_request* request);

// Cuts the head into method, URL parts, version and headers; false when the
// head is refused, with request->fault saying why. A folded header line, a
// blank before a colon, a Transfer-Encoding and a Content-Length that is not
// one plain number (equal values repeated are one) are refused: the origin
// might read any of them otherwise than the relay does. A request in origin form ("GET /admin HTTP/1.0", from a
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

// An https:// URL, which the proxy fetches over TLS; its objects are HTTP's
// in the cache, known apart by the scheme in their key.
bool is_https(const http_request* request);
// The port that a URL of the request's scheme means when it names none.
uint16_t default_port_of(const http_request* request);

// Value of the first request header with that name (case does not count), or nullptr.
const char* find_header(const http_request* request, const char* name);

// Sends the first length bytes of the request's work_buffer to the client
// (and to the cache object while the response is being cached); false when
// the transfer is not to go on.
bool relay_to_client(http_request* request, size_t length);
