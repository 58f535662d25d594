// The request head: read with the URL split on the fly, then cut in place.
//
// The head lives in the record while it fits there and moves to the heap
// only when it grows past it, before any text pointer is set. Every search
// of the parser is bounded by the line it belongs to, so a malformed head
// can only fail the parse, never lead a pointer into the next line or past
// the head.
#include "server/http/request.h"

#include "config/config.h"
#include "server/cache/cache_copy.h"
#include "server/cache/object_name.h"
#include "server/core/text.h"
#include "server/http/cache_rules.h"
#include "server/http/field_values.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace {

// Scheme and host of a request in origin form. Nothing writes through the
// request's text pointers, so they may point here.
char origin_form_scheme[] = "http";
constexpr uint16_t https_default_port = 443;
char origin_form_host[] = "localhost";

// Moves the head to a larger heap buffer: twice the size, up to what the
// longest head needs. The text pointers are not set yet, so nothing points
// into the old buffer.
bool grow_head(http_request* request)
{
    if (request->head_capacity >= request_head_capacity)
        return false;
    int capacity = request->head_capacity * 2;
    if (capacity > request_head_capacity)
        capacity = request_head_capacity;
    bool inline_head = request->request_head == request->head_inline;
    char* grown = static_cast<char*>(inline_head ? malloc(static_cast<size_t>(capacity))
                                                 : realloc(request->request_head, static_cast<size_t>(capacity)));
    if (grown == nullptr)
        return false;
    if (inline_head)
        memcpy(grown, request->head_inline, static_cast<size_t>(request->head_capacity));
    request->request_head = grown;
    request->head_capacity = capacity;
    return true;
}

// Stores a byte, with room left for the terminator.
bool store(head_reader& reader, http_request* request, char byte)
{
    if (reader.length + 1 >= request->head_capacity && !grow_head(request))
        return false;
    request->request_head[reader.length++] = byte;
    return true;
}

head_progress refuse(http_request* request, request_fault fault)
{
    request->fault = fault;
    return head_progress::refused;
}

char* find_in(char* from, const char* end, char c)
{
    return static_cast<char*>(memchr(from, c, static_cast<size_t>(end - from)));
}

// A scheme or a host becomes part of an object path: the host names a
// directory of the cache. Nothing that could lead elsewhere, or be two
// words, gets that far.
bool names_a_place(const char* from, const char* end)
{
    size_t length = static_cast<size_t>(end - from);
    if (length == 0 || (length == 1 && from[0] == '.') || (length == 2 && from[0] == '.' && from[1] == '.'))
        return false;
    for (const char* p = from; p < end; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c <= ' ' || c == 0x7f || c == '/')
            return false;
    }
    return true;
}

// A port must be a decimal number that fits 16 bits, and nothing else.
bool parse_port(const char* text, uint16_t* port)
{
    if (*text == 0 || strlen(text) > 5)
        return false;
    unsigned value = 0;
    for (const char* p = text; *p != 0; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(*p - '0');
    }
    if (value > 65535)
        return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

// A header name is a token: no blank, no control byte, not empty.
request_fault check_header_name(const char* name, const char* end)
{
    if (name == end)
        return request_fault::malformed;
    if (end[-1] == ' ' || end[-1] == '\t')
        return request_fault::blank_before_colon;
    for (const char* p = name; p < end; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c <= ' ' || c == 0x7f)
            return request_fault::malformed;
    }
    return request_fault::none;
}

// Room for every header line a head may hold, once the record's own is
// full; freed with the record.
bool grow_headers(http_request* request)
{
    header_pair* grown = static_cast<header_pair*>(malloc(sizeof(header_pair) * max_request_headers));
    if (grown == nullptr)
        return false;
    memcpy(grown, request->headers_inline, sizeof request->headers_inline);
    request->headers = grown;
    return true;
}

// The header lines from line on, up to the blank line.
bool parse_headers(http_request* request, char* line)
{
    int count = 0;
    for (;;) {
        char* carriage_return = strchr(line, '\r');
        if (carriage_return == nullptr || carriage_return[1] != '\n')
            return false;
        if (carriage_return == line)
            break;
        // A bare line feed inside would hide a line without its carriage return.
        if (count == max_request_headers || find_in(line, carriage_return, '\n') != nullptr)
            return false;
        // A line that begins with a blank continues the one before: the
        // origin might join it to a header that the relay never saw.
        if (*line == ' ' || *line == '\t') {
            request->fault = request_fault::folded_line;
            return false;
        }
        char* colon = find_in(line, carriage_return, ':');
        if (colon == nullptr)
            return false;
        request_fault fault = check_header_name(line, colon);
        if (fault != request_fault::none) {
            request->fault = fault;
            return false;
        }
        if (count == inline_headers && request->headers == request->headers_inline && !grow_headers(request)) {
            request->connection.error_code = error_out_of_memory;
            return false;
        }
        *colon = 0;
        *carriage_return = 0;
        char* value = colon + 1;
        // One blank separates name and value; a client that sent none loses
        // no character of its value.
        if (*value == ' ')
            ++value;
        request->headers[count].name = line;
        request->headers[count].value = value;
        ++count;
        line = carriage_return + 2;
    }
    request->header_count = count;
    return true;
}

// Whether the Transfer-Encoding fields end in chunked, once: the one coding
// whose end the relay can follow without decoding the body.
bool chunked_last(const http_request* request)
{
    bool chunked = false;
    for (int i = 0; i < request->header_count; ++i) {
        const header_pair& h = request->headers[i];
        if (!equals_no_case(h.name, "Transfer-Encoding"))
            continue;
        text_span rest = span_of(h.value);
        text_span item;
        bool any = false;
        while (next_list_item(rest, &item)) {
            if (chunked)
                return false;  // a coding after chunked, or chunked twice
            chunked = span_equals_no_case(item, "chunked");
            any = true;
        }
        if (!any)
            return false;
    }
    return chunked;
}

// The body's framing, the one the relay passes on: every Content-Length
// value (repeated headers, or a list in one) is plain digits, and all are
// the same number; or the body comes in chunks, in HTTP/1.1. Both at once
// would let the origin and the proxy read two different bodies.
bool check_body_framing(http_request* request)
{
    constexpr int64_t longest_body = 1000000000000000000;
    request->content_length = -1;
    if (find_header(request, "Transfer-Encoding") != nullptr) {
        if (find_header(request, "Content-Length") != nullptr) {
            request->fault = request_fault::length_and_coding;
            return false;
        }
        if (strcmp(request->version, "HTTP/1.1") != 0 || !chunked_last(request)) {
            request->fault = request_fault::transfer_encoding;
            return false;
        }
        request->chunked_body = 1;
        return true;
    }
    for (int i = 0; i < request->header_count; ++i) {
        const header_pair& h = request->headers[i];
        if (!equals_no_case(h.name, "Content-Length"))
            continue;
        text_span rest = span_of(h.value);
        text_span item;
        bool any = false;
        while (next_list_item(rest, &item)) {
            int64_t value = 0;
            if (!parse_decimal(item, longest_body, &value) || value >= longest_body
                || (request->content_length >= 0 && value != request->content_length)) {
                request->fault = request_fault::bad_content_length;
                return false;
            }
            request->content_length = value;
            any = true;
        }
        if (!any) {
            request->fault = request_fault::bad_content_length;
            return false;
        }
    }
    return true;
}

// The texts that the logs name, once the head is cut; the last User-Agent
// is the one an error entry shows.
void note_details(http_request* request)
{
    request_details& d = request->details;
    d.method = request->method;
    d.scheme = request->scheme;
    d.host = request->host;
    d.path = request->path;
    d.user_agent = nullptr;
    for (int i = 0; i < request->header_count; ++i)
        if (equals_no_case(request->headers[i].name, "User-Agent"))
            d.user_agent = request->headers[i].value;
}

}  // namespace

http_request* new_http_request()
{
    http_request* request = new (std::nothrow) http_request();
    if (request == nullptr)
        return nullptr;
    request->connection.request = &request->details;
    request->cache.connection = &request->connection;
    request->request_head = request->head_inline;
    request->head_capacity = head_inline_size;
    request->headers = request->headers_inline;
    request->content_length = -1;
    return request;
}

void delete_http_request(http_request* request)
{
    if (request == nullptr)
        return;
    if (request->request_head != request->head_inline)
        free(request->request_head);
    if (request->headers != request->headers_inline)
        free(request->headers);
    delete request;
}

http_request* request_of(connection_record* connection)
{
    static_assert(std::is_standard_layout_v<http_request> && offsetof(http_request, connection) == 0);
    return reinterpret_cast<http_request*>(connection);
}

head_progress feed_request_head(head_reader& reader, http_request* request, char byte)
{
    if (byte == 0)
        return refuse(request, request_fault::malformed);
    if (reader.after_cr != (byte == '\n'))
        return refuse(request, request_fault::bare_line_end);
    if (++reader.sent > request_head_limit)
        return refuse(request, request_fault::headers_too_large);

    if (byte == '\r' || byte == '\n') {
        reader.after_cr = byte == '\r';
        if (!store(reader, request, byte))
            return head_progress::out_of_memory;
        if (byte == '\r')
            return head_progress::more;
        if (reader.line_length == 0) {
            if (reader.lines == 0)
                return refuse(request, request_fault::malformed);
            request->request_head[reader.length] = 0;
            return head_progress::complete;
        }
        ++reader.lines;
        reader.line_length = 0;
        return head_progress::more;
    }

    // A header line begins: there may be max_request_headers of them.
    if (reader.line_length == 0 && reader.lines > max_request_headers)
        return refuse(request, request_fault::headers_too_large);
    ++reader.line_length;
    if (reader.lines == 0 && reader.line_length > request_line_limit)
        return refuse(request, request_fault::request_line_too_long);
    if (reader.lines > 0 && reader.line_length > header_line_limit)
        return refuse(request, request_fault::headers_too_large);
    if (!store(reader, request, byte))
        return head_progress::out_of_memory;
    if (reader.lines > 0)
        return head_progress::more;

    if (byte == ' ')
        ++reader.spaces;
    else if (byte == '/')
        ++reader.slashes;

    if (reader.after_method) {
        reader.after_method = false;
        // Origin form ("GET /path"): there is no host to split off.
        if (byte == '/')
            reader.split_done = true;
    }
    if (byte == ' ' && reader.spaces == 1)
        reader.after_method = true;

    if (!reader.split_done) {
        if (byte == '/' && reader.slashes == 3) {
            // "http://host/path" becomes "http://host /path".
            request->request_head[reader.length - 1] = ' ';
            if (!store(reader, request, '/'))
                return head_progress::out_of_memory;
            reader.split_done = true;
            reader.split_at = reader.length - 2;
            reader.split_length = 1;
        } else if (byte == ' ' && reader.spaces == 2) {
            // No path: "http://host HTTP/1.0" becomes "http://host / HTTP/1.0".
            if (!store(reader, request, '/') || !store(reader, request, ' '))
                return head_progress::out_of_memory;
            reader.split_done = true;
            reader.split_at = reader.length - 2;
            reader.split_length = 2;
        }
    }
    return head_progress::more;
}

bool read_request_head(http_request* request)
{
    // Whole chunks are peeked and only the bytes of the head are then taken.
    connection_record& connection = request->connection;
    head_reader reader{};
    char* chunk = request->work_buffer;
    for (;;) {
        long seen = socket_peek(connection.client_socket, chunk, work_buffer_size - 3);
        if (seen <= 0) {
            connection.error_code = static_cast<uint32_t>(socket_last_error());
            return false;
        }
        head_progress progress = head_progress::more;
        long used = 0;
        while (used < seen && progress == head_progress::more)
            progress = feed_request_head(reader, request, chunk[used++]);
        if (socket_recv(connection.client_socket, chunk, static_cast<size_t>(used)) != used) {
            connection.error_code = static_cast<uint32_t>(socket_last_error());
            request->fault = request_fault::none;
            return false;
        }
        switch (progress) {
        case head_progress::more:
            continue;
        case head_progress::complete:
            request->split_at = static_cast<int16_t>(reader.split_at);
            request->split_length = static_cast<int16_t>(reader.split_length);
            return true;
        case head_progress::refused:
            connection.error_code = request->fault == request_fault::request_line_too_long
                                            || request->fault == request_fault::headers_too_large
                                        ? error_head_too_long
                                        : error_bad_request;
            return false;
        case head_progress::out_of_memory:
            connection.error_code = error_out_of_memory;
            return false;
        }
    }
}

namespace {

// parse_request without the fault of a plain malformed head.
bool cut_request(http_request* request)
{
    char* head = request->request_head;
    char* line_end = strchr(head, '\r');
    // A bare line feed would smuggle a line of its own past the parser.
    if (line_end == nullptr || line_end[1] != '\n' || find_in(head, line_end, '\n') != nullptr)
        return false;

    char* blank = find_in(head, line_end, ' ');
    if (blank == nullptr)
        return false;
    char* url = blank + 1;

    if (*url == '/') {
        request->scheme = origin_form_scheme;
        request->host = origin_form_host;
        request->path = url;
    } else {
        char* colon = find_in(url, line_end, ':');
        if (colon == nullptr || line_end - colon < 3 || colon[1] != '/' || colon[2] != '/')
            return false;
        char* authority = colon + 3;
        // The host ends at the blank inserted while reading.
        char* host_end = find_in(authority, line_end, ' ');
        if (host_end == nullptr)
            return false;
        char* at = find_in(authority, host_end, '@');
        char* host = at != nullptr ? at + 1 : authority;
        char* port_colon = find_in(host, host_end, ':');
        if (!names_a_place(url, colon) || !names_a_place(host, port_colon != nullptr ? port_colon : host_end)) {
            request->connection.error_code = error_bad_url;
            request->fault = request_fault::bad_url;
            return false;
        }
        *colon = 0;
        request->scheme = url;
        *host_end = 0;
        if (at != nullptr) {
            *at = 0;
            request->url_user = authority;
            char* separator = strchr(authority, ':');
            if (separator != nullptr) {
                *separator = 0;
                request->url_password = separator + 1;
            }
            request->host = at + 1;
        } else {
            request->host = authority;
        }
        request->path = host_end + 1;
    }
    *blank = 0;
    request->method = head;

    char* path_end = find_in(request->path, line_end, ' ');
    if (path_end == nullptr)
        return false;
    *path_end = 0;
    request->version = path_end + 1;
    *line_end = 0;

    char* refresh = strstr(request->path, ";refresh");
    if (refresh != nullptr) {
        request->refresh_requested = 1;
        *refresh = 0;
    }

    if (!parse_headers(request, line_end + 2) || !check_body_framing(request))
        return false;

    const protocol_row& protocol = protocol_of_scheme(request->scheme);
    request->protocol = protocol.id;

    char* port = strchr(request->host, ':');
    if (port != nullptr) {
        *port = 0;
        if (!parse_port(port + 1, &request->port))
            return false;
    } else {
        request->port = default_port_of(request);
    }
    if (strlen(request->host) > host_name_limit)
        return false;
    note_details(request);

    if (is_origin_form(request))
        return true;  // never fetched, so never cached
    const char* pragma = find_header(request, "Pragma");
    request->cache.key = {&protocol, request->scheme, request->host, request->path, request->port,
                          pragma != nullptr && equals_no_case(pragma, "no-cache"), request->refresh_requested != 0};
    // Only a kept object needs a path; a URL too long for one is relayed uncached.
    request->cache.cacheable = is_cacheable(request)
                                       && make_object_path(request->method, request->scheme, request->host,
                                                           request->port, request->path, request->work_buffer,
                                                           sizeof request->work_buffer, request->cache.file_name,
                                                           sizeof request->cache.file_name)
                                   ? 1
                                   : 0;
    return true;
}

}  // namespace

bool parse_request(http_request* request)
{
    if (cut_request(request))
        return true;
    // Memory that could not be had is no fault of the request's.
    if (request->fault == request_fault::none && request->connection.error_code != error_out_of_memory)
        request->fault = request_fault::malformed;
    if (request->connection.error_code == 0)
        request->connection.error_code = error_bad_request;
    return false;
}

void request_line_as_sent(const http_request* request, char* out, size_t size)
{
    const char* head = request->request_head;
    size_t length = strcspn(head, "\r");
    size_t at = static_cast<size_t>(request->split_at);
    size_t inserted = static_cast<size_t>(request->split_length);
    if (request->split_length <= 0 || request->split_at < 0 || at + inserted > length)
        at = inserted = 0;
    snprintf(out, size, "%.*s%.*s", static_cast<int>(at), head, static_cast<int>(length - at - inserted),
             head + at + inserted);
    for (char* c = out; *c != 0; ++c)
        if (static_cast<unsigned char>(*c) < ' ' || *c == 0x7f)
            *c = '?';
}

bool is_origin_form(const http_request* request)
{
    return request->scheme == origin_form_scheme;
}

bool is_https(const http_request* request)
{
    return request->scheme != nullptr && equals_no_case(request->scheme, "https");
}

uint16_t default_port_of(const http_request* request)
{
    return is_https(request) ? https_default_port : protocol_row_of(request->protocol).default_port;
}

const char* find_header(const http_request* request, const char* name)
{
    for (int i = 0; i < request->header_count; ++i)
        if (equals_no_case(request->headers[i].name, name))
            return request->headers[i].value;
    return nullptr;
}

bool relay_to_client(http_request* request, size_t length)
{
    return relay_data(request->cache, request->work_buffer, length);
}
