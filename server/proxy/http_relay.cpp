// process_http: the request goes to the origin in origin form, the response
// comes back unchanged.
//
// The client's headers are forwarded as sent, except the hop-by-hop ones:
// one request is served per connection, so the origin is told
// "Connection: close" and ends the response by closing, which is also how the
// relay knows that the response is complete.
#include "server/proxy/http_relay.h"

#include "server/cache/cache_copy.h"
#include "server/cache/object_store.h"
#include "server/core/log.h"
#include "server/core/socket_io.h"
#include "server/core/text.h"
#include "server/http/request.h"

#include "platform/error_codes.h"
#include "platform/threads.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t post_read = 2048;

bool is_hop_by_hop(const http_request* request, const char* name)
{
    if (equals_no_case(name, "Connection") || equals_no_case(name, "Proxy-Connection")
        || equals_no_case(name, "Keep-Alive"))
        return true;
    // Headers that a Connection header names belong to this hop as well.
    size_t name_length = strlen(name);
    for (int i = 0; i < request->header_count; ++i) {
        if (!equals_no_case(request->headers[i].name, "Connection"))
            continue;
        const char* token = request->headers[i].value;
        while (*token != 0) {
            while (*token == ' ' || *token == '\t' || *token == ',')
                ++token;
            const char* end = token;
            while (*end != 0 && *end != ',' && *end != ' ' && *end != '\t')
                ++end;
            if (static_cast<size_t>(end - token) == name_length
                && strncasecmp(token, name, name_length) == 0)
                return true;
            token = end;
        }
    }
    return false;
}

// The request head in origin form, in one piece.
bool send_request_head(http_request* request)
{
    connection_record& connection = request->connection;
    char* head = request->work_buffer;
    size_t size = sizeof request->work_buffer;
    int length = snprintf(head, size, "%s %s %s\r\n", request->method, request->path,
                          request->version);
    for (int i = 0; i < request->header_count && length > 0 && static_cast<size_t>(length) < size; ++i) {
        if (is_hop_by_hop(request, request->headers[i].name))
            continue;
        length += snprintf(head + length, size - static_cast<size_t>(length), "%s: %s\r\n",
                           request->headers[i].name, request->headers[i].value);
    }
    if (length > 0 && static_cast<size_t>(length) < size)
        length += snprintf(head + length, size - static_cast<size_t>(length), "Connection: close\r\n\r\n");
    if (length <= 0 || static_cast<size_t>(length) >= size) {
        // The head held at most 1024 bytes; it cannot grow past the buffer.
        return false;
    }
    if (!socket_send(connection.origin_socket, head, static_cast<size_t>(length))) {
        connection.error_code = static_cast<uint32_t>(socket_last_error());
        return false;
    }
    return true;
}

// A Content-Length: a decimal number and nothing else, or -1.
long long content_length(const char* text)
{
    if (text == nullptr)
        return -1;
    while (*text == ' ' || *text == '\t')
        ++text;
    if (!isdigit(static_cast<unsigned char>(*text)))
        return -1;
    long long n = 0;
    for (; isdigit(static_cast<unsigned char>(*text)); ++text) {
        if (n > (1LL << 50))
            return -1;
        n = n * 10 + (*text - '0');
    }
    while (*text == ' ' || *text == '\t')
        ++text;
    return *text == 0 ? n : -1;
}

// Copies length bytes of body from the client to the origin.
bool pass_body(http_request* request, long long length)
{
    connection_record& connection = request->connection;
    char* buffer = request->work_buffer;
    long long passed = 0;
    while (passed < length) {
        long n = socket_recv(connection.client_socket, buffer, post_read);
        if (n <= 0 || !socket_send(connection.origin_socket, buffer, static_cast<size_t>(n))) {
            connection.error_code = static_cast<uint32_t>(socket_last_error());
            return false;
        }
        passed += n;
    }
    return true;
}

bool send_request_body(http_request* request)
{
    connection_record& connection = request->connection;
    long long length = content_length(find_header(request, "Content-Length"));
    if (length > 0)
        return pass_body(request, length);
    if (!equals_no_case(request->method, "POST"))
        return true;
    // A POST that does not say how long its body is: whatever has arrived
    // after a second is taken for the body, and nothing is waited for beyond
    // it (an empty body never comes).
    connection.error_code = error_post_length;
    sleep_ms(1000);
    long n = socket_recv_waiting(connection.client_socket, request->work_buffer, post_read);
    if (n > 0 && !socket_send(connection.origin_socket, request->work_buffer, static_cast<size_t>(n))) {
        connection.error_code = static_cast<uint32_t>(socket_last_error());
        return false;
    }
    return true;
}

// The status code after the first blank of the status line; -1 when no such
// blank exists or only blanks follow it, 0 when no digit follows.
int read_status_code(const char* line)
{
    const char* blank = strchr(line, ' ');
    if (blank == nullptr)
        return -1;
    const char* p = blank;
    while (*p != 0 && isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == 0)
        return -1;
    int code = 0;
    for (int digits = 0; digits < 9 && isdigit(static_cast<unsigned char>(*p)); ++digits, ++p)
        code = code * 10 + (*p - '0');
    return code;
}

void report_relay_failure(connection_record& connection)
{
    if (connection.error_code != WSAECONNRESET && connection.error_code != WSAETIMEDOUT)
        write_error(&connection, "! Error; process_http() : Error receiving or sending data : error code %d\n",
                    static_cast<int>(connection.error_code));
}

void report_client_gone(connection_record& connection)
{
    if (connection.error_code != WSAECONNRESET && connection.error_code != WSAETIMEDOUT)
        write_error(&connection, "! Error; process_http() : Error sending data to client");
}

}  // namespace

void process_http(http_request* request)
{
    connection_record& connection = request->connection;
    if (!send_request_head(request) || !send_request_body(request)) {
        report_relay_failure(connection);
        return;
    }

    // The status line is read alone, so that the decision to cache is taken
    // before any other byte of the response has been consumed.
    char* line = request->work_buffer;
    size_t length = receive_raw_line(connection.origin_socket, line, post_read + 1);
    if (length == 0) {
        connection.error_code = static_cast<uint32_t>(socket_last_error());
        report_relay_failure(connection);
        return;
    }
    line[length] = 0;

    request->status_code = read_status_code(line);
    if (request->status_code < 0) {
        request->status_code = 0;
        connection.error_code = error_status_line;
        line[strcspn(line, "\r\n")] = 0;
        write_error(&connection,
                    "! Error; process_http() : Error reading response from server,\n! Error;  status line is : %s\n",
                    line);
        report_relay_failure(connection);
        return;
    }
    cache_handle& cache = request->cache;
    if (request->status_code != 200)
        cache.cacheable = 0;
    if (cache.cacheable && !cache_new(cache))
        cache.cacheable = 0;
    if (!relay_to_client(request, length)) {
        report_client_gone(connection);
        return;
    }

    switch (relay_from_origin(cache)) {
    case relay_end::origin_closed:
        return;
    case relay_end::receive_failed:
        report_relay_failure(connection);
        return;
    case relay_end::send_failed:
        report_client_gone(connection);
        return;
    }
}
