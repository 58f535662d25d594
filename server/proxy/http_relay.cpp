// process_http: the request goes to the origin in origin form, the response
// comes back with the head an intermediary passes on (response_rewrite.h)
// and the body unchanged.
//
// The client's headers are forwarded as sent, except the hop-by-hop ones,
// Host and Content-Length (and Max-Forwards of an OPTIONS or TRACE, one
// less), with our Via after them: the origin is asked for the host that the
// URL names, which is the host whose object the cache stores, and gets the
// body that one length or its chunks frame, no byte more. One request is
// served per connection, so the origin is told "Connection: close" and ends
// the response by closing.
//
// The response's head is read whole before anything is relayed, so that the
// decision to store it is taken on what it says; its body is then followed
// by its framing while it is relayed, and the cache keeps only a body that
// came whole.
//
// Every wait for the origin is bounded by its time-out, and watches the
// client: one that goes away ends the exchange at once, unless the object
// loads on for the cache. An origin silent before its head came whole gets
// the client the time-out page, one that closes or fails before its status
// line, or whose Content-Length cannot be true, the page of an origin
// without an answer; later, the body can only end short.
#include "server/proxy/http_relay.h"

#include "server/proxy/invalidation.h"
#include "server/proxy/max_forwards.h"
#include "server/proxy/stored_answer.h"

#include "server/cache/cache_copy.h"
#include "server/cache/object_store.h"
#include "server/core/log.h"
#include "server/core/origin_io.h"
#include "server/core/socket_io.h"
#include "server/core/text.h"
#include "server/http/body_framing.h"
#include "server/http/cache_rules.h"
#include "server/http/field_values.h"
#include "server/http/request.h"
#include "server/http/response_head.h"
#include "server/http/response_rewrite.h"
#include "server/http/timeout_page.h"
#include "server/http/variant.h"

#include "platform/error_codes.h"
#include "platform/threads.h"

#include <strings.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

namespace {

constexpr size_t post_read = 2048;

// Headers of this hop alone: the origin is not told how the client talks
// to the proxy, nor the credentials it has for it, nor asked to switch
// protocols.
constexpr const char* hop_by_hop_headers[] = {
    "Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authorization", "TE", "Upgrade",
};

// Never dropped when Connection names them: the origin needs the host, and
// the body's length or coding frames what follows the head.
constexpr const char* end_to_end_headers[] = {"Host", "Content-Length", "Transfer-Encoding"};

bool named_in(const char* name, const char* const* names, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (equals_no_case(name, names[i]))
            return true;
    return false;
}

bool is_hop_by_hop(const http_request* request, const char* name)
{
    if (named_in(name, hop_by_hop_headers, std::size(hop_by_hop_headers)))
        return true;
    if (named_in(name, end_to_end_headers, std::size(end_to_end_headers)))
        return false;
    // Headers that a Connection header names belong to this hop as well.
    text_span wanted = span_of(name);
    for (int i = 0; i < request->header_count; ++i) {
        if (!equals_no_case(request->headers[i].name, "Connection"))
            continue;
        text_span rest = span_of(request->headers[i].value);
        text_span token;
        while (next_list_item(rest, &token))
            if (token.length == wanted.length && span_equals_no_case(token, name))
                return true;
    }
    return false;
}

// Appends to a text being built; length becomes -1 for good once it does
// not fit.
void append(char* text, size_t size, long& length, const char* format, ...) __attribute__((format(printf, 4, 5)));

void append(char* text, size_t size, long& length, const char* format, ...)
{
    if (length < 0)
        return;
    va_list arguments;
    va_start(arguments, format);
    int n = vsnprintf(text + length, size - static_cast<size_t>(length), format, arguments);
    va_end(arguments);
    length = n < 0 || static_cast<size_t>(n) >= size - static_cast<size_t>(length) ? -1 : length + n;
}

// The Host field of the URL: its port only when it is not the scheme's own.
void append_host(char* text, size_t size, long& length, const http_request* request)
{
    if (request->port == default_port_of(request))
        append(text, size, length, "Host: %s\r\n", request->host);
    else
        append(text, size, length, "Host: %s:%u\r\n", request->host, static_cast<unsigned>(request->port));
}

// The protocol of our Via: "1.1" for a client that spoke HTTP/1.1 or later,
// else "1.0".
const char* via_version(const char* version)
{
    return strcmp(version, "HTTP/1.0") == 0 || strncasecmp(version, "HTTP/0.", 7) == 0 ? "1.0" : "1.1";
}

// The request head in origin form into head (size bytes): its length, or -1
// when it does not fit. The Host goes where the client put its own, or
// first when it sent none; the body's length goes where the first
// Content-Length stood, once, however the client repeated it.
long format_request_head(const http_request* request, char* head, size_t size)
{
    long length = 0;
    // An OPTIONS of a URL without a path asks about the server as a whole.
    bool whole_server = strcmp(request->method, "OPTIONS") == 0 && request->split_length == 2;
    append(head, size, length, "%s %s %s\r\n", request->method, whole_server ? "*" : request->path,
           request->version);
    bool client_sent_host = find_header(request, "Host") != nullptr;
    if (!client_sent_host)
        append_host(head, size, length, request);
    bool host_written = !client_sent_host;
    bool length_written = false;
    for (int i = 0; i < request->header_count; ++i) {
        const header_pair& h = request->headers[i];
        if (equals_no_case(h.name, "Host")) {
            if (!host_written)
                append_host(head, size, length, request);
            host_written = true;
            continue;
        }
        if (equals_no_case(h.name, "Content-Length")) {
            if (!length_written)
                append(head, size, length, "Content-Length: %lld\r\n", static_cast<long long>(request->content_length));
            length_written = true;
            continue;
        }
        if (is_hop_by_hop(request, h.name))
            continue;
        int64_t forwards = 0;
        if (equals_no_case(h.name, "Max-Forwards") && counts_forwards(request) && max_forwards(request, &forwards)) {
            append(head, size, length, "Max-Forwards: %lld\r\n", static_cast<long long>(forwards - 1));
            continue;
        }
        append(head, size, length, "%s: %s\r\n", h.name, h.value);
    }
    // The stale copy's validators: the origin may confirm it instead of
    // sending it again.
    if (request->revalidating) {
        if (request->validators.etag[0] != 0)
            append(head, size, length, "If-None-Match: %s\r\n", request->validators.etag);
        if (request->validators.last_modified[0] != 0)
            append(head, size, length, "If-Modified-Since: %s\r\n", request->validators.last_modified);
    }
    append(head, size, length, "Via: %s brimlode\r\nConnection: close\r\n\r\n", via_version(request->version));
    return length;
}

// The request head in one piece: in the work buffer when it fits, else in
// one of the size of the client's head and the lines the relay adds.
bool send_request_head(http_request* request)
{
    connection_record& connection = request->connection;
    char* head = request->work_buffer;
    long length = format_request_head(request, head, sizeof request->work_buffer);
    char* grown = nullptr;
    if (length < 0) {
        size_t size = static_cast<size_t>(request->head_capacity) + 512;
        grown = static_cast<char*>(malloc(size));
        if (grown == nullptr) {
            connection.error_code = error_out_of_memory;
            return false;
        }
        head = grown;
        length = format_request_head(request, head, size);
    }
    bool sent = length >= 0 && origin_send(connection, head, static_cast<size_t>(length));
    if (!sent)
        connection.error_code = length < 0 ? error_out_of_memory : static_cast<uint32_t>(socket_last_error());
    free(grown);
    return sent;
}

// Copies length bytes of body from the client to the origin, and not one
// more: what follows the body (a pipelined request) is not the origin's.
bool pass_body(http_request* request, int64_t length)
{
    connection_record& connection = request->connection;
    char* buffer = request->work_buffer;
    int64_t passed = 0;
    while (passed < length) {
        size_t wanted = length - passed < static_cast<int64_t>(post_read) ? static_cast<size_t>(length - passed) : post_read;
        long n = socket_recv(connection.client_socket, buffer, wanted);
        if (n <= 0 || !origin_send(connection, buffer, static_cast<size_t>(n))) {
            connection.error_code = static_cast<uint32_t>(socket_last_error());
            return false;
        }
        passed += n;
    }
    return true;
}

// Copies a chunked body from the client to the origin as it comes, up to the
// end of its trailer and not one byte more. A body whose chunks break off is
// not the client's to finish: the origin gets no more of it.
bool pass_chunked_body(http_request* request)
{
    connection_record& connection = request->connection;
    char* buffer = request->work_buffer;
    body_framing framing = chunked_framing();
    while (!framing.complete) {
        long n = socket_recv(connection.client_socket, buffer, sizeof request->work_buffer);
        if (n <= 0) {
            connection.error_code = static_cast<uint32_t>(socket_last_error());
            return false;
        }
        size_t body = follow_body(framing, buffer, static_cast<size_t>(n));
        if (framing.broken) {
            connection.error_code = error_post_length;
            return false;
        }
        if (!origin_send(connection, buffer, body)) {
            connection.error_code = static_cast<uint32_t>(socket_last_error());
            return false;
        }
    }
    return true;
}

bool send_request_body(http_request* request)
{
    connection_record& connection = request->connection;
    if (request->chunked_body)
        return pass_chunked_body(request);
    if (request->content_length > 0)
        return pass_body(request, request->content_length);
    if (request->content_length == 0 || !equals_no_case(request->method, "POST"))
        return true;
    // A POST that does not say how long its body is: whatever has arrived
    // after a second is taken for the body, and nothing is waited for beyond
    // it (an empty body never comes).
    connection.error_code = error_post_length;
    sleep_ms(1000);
    long n = socket_recv_waiting(connection.client_socket, request->work_buffer, post_read);
    if (n > 0 && !origin_send(connection, request->work_buffer, static_cast<size_t>(n))) {
        connection.error_code = static_cast<uint32_t>(socket_last_error());
        return false;
    }
    return true;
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

// How reading the response head ended.
enum class head_end { whole, closed, failed, too_long };

// How the next bytes of a head came.
enum class head_receive { more, partial_head, failed };

// Receives the next bytes of the head after the have bytes in buffer.
// partial_head when the origin closed or failed after the status line (end
// says which); failed when it did so before, or kept silent, or the client
// went away (the client has been answered where it is still there).
head_receive receive_head_bytes(http_request* request, char* buffer, size_t& have, bool status_read, head_end& end)
{
    connection_record& connection = request->connection;
    switch (wait_for_origin(request->cache, connection.origin_socket)) {
    case origin_wait::readable:
        break;
    case origin_wait::timed_out:
        send_origin_timeout_page(request);
        return head_receive::failed;
    case origin_wait::client_gone:
        return head_receive::failed;
    case origin_wait::failed:
        report_relay_failure(connection);
        send_origin_no_answer_page(request);
        return head_receive::failed;
    }
    long n = origin_recv(connection, buffer + have, response_head_limit - have);
    if (n <= 0) {
        connection.error_code = static_cast<uint32_t>(socket_last_error());
        end = n == 0 ? head_end::closed : head_end::failed;
        if (status_read)
            return head_receive::partial_head;
        report_relay_failure(connection);
        send_origin_no_answer_page(request);
        return head_receive::failed;
    }
    have += static_cast<size_t>(n);
    return head_receive::more;
}

// Reads until the head has come whole into buffer (response_head_limit
// bytes), after the have bytes already there: have is then the count of
// bytes read, head bytes and the body bytes that came with them. False when
// the origin closed or failed before a status line, or sent one that was
// unreadable or never ended (the failure is reported, the client got the
// page of an origin without an answer), when the origin kept silent past
// its time-out before the head was whole (the client got the time-out
// page), or when the client went away.
bool read_response_head(http_request* request, char* buffer, size_t& have, size_t& head_length, head_end& end)
{
    connection_record& connection = request->connection;
    bool status_read = false;
    head_length = 0;
    size_t searched = 0;
    // Bytes that came after an interim answer are read first.
    bool bytes_waiting = have > 0;
    for (;;) {
        if (bytes_waiting) {
            bytes_waiting = false;
        } else {
            searched = have;
            head_receive received = receive_head_bytes(request, buffer, have, status_read, end);
            if (received != head_receive::more)
                return received == head_receive::partial_head;
        }
        if (!status_read) {
            size_t line_end = status_line_limit < have ? status_line_limit : have;
            const char* line_feed = static_cast<const char*>(memchr(buffer, '\n', line_end));
            if (line_feed == nullptr) {
                if (have < status_line_limit)
                    continue;
                report_relay_failure(connection);
                send_origin_no_answer_page(request);
                return false;
            }
            size_t line_length = static_cast<size_t>(line_feed - buffer) + 1;
            request->status_code = read_status_code(buffer, line_length);
            if (request->status_code < 0) {
                request->status_code = 0;
                connection.error_code = error_status_line;
                char line[status_line_limit + 1];
                memcpy(line, buffer, line_length);
                line[strcspn(line, "\r\n")] = 0;
                char shown[sizeof line * 4];
                escape_log_text(line, shown, sizeof shown);
                write_error(&connection,
                            "! Error; process_http() : Error reading response from server,\n! Error;  status line is : %s\n",
                            shown);
                report_relay_failure(connection);
                send_origin_no_answer_page(request);
                return false;
            }
            status_read = true;
        }
        head_length = find_response_head_end(buffer, have, searched);
        if (head_length > 0) {
            end = head_end::whole;
            return true;
        }
        if (have == response_head_limit) {
            end = head_end::too_long;
            return true;
        }
    }
}

// The head as an intermediary passes it on, then the body bytes that came
// with it; a head that is passed on as it came (see rewrite_response_head)
// goes with them unchanged. A stored variant's head holds its key as well
// (variant, when not null); without it, the copy is never served.
bool relay_first_bytes(cache_handle& cache, const char* buffer, size_t have, const response_head* head,
                       int64_t now, const char* variant)
{
    if (head == nullptr)
        return relay_data(cache, buffer, have);
    size_t capacity = head->length + rewrite_growth_limit(*head);
    size_t keyed_capacity = capacity + sizeof variant_field + variant_key_size + 4;
    char* passed = static_cast<char*>(malloc(capacity + keyed_capacity));
    size_t length = passed != nullptr ? rewrite_response_head(buffer, *head, now, passed, capacity) : 0;
    char* keyed = passed + capacity;
    size_t keyed_length = length > 0 && variant != nullptr && cache.cacheable
                              ? with_variant_line(passed, length, variant, keyed, keyed_capacity)
                              : 0;
    bool relayed = false;
    if (length == 0) {
        relayed = relay_data(cache, buffer, have);
    } else {
        relayed = keyed_length > 0 ? relay_data_stored_as(cache, passed, length, keyed, keyed_length)
                                   : relay_data(cache, passed, length);
        relayed = relayed && (have == head->length || relay_data(cache, buffer + head->length, have - head->length));
    }
    free(passed);
    return relayed;
}

// Relays the response from the origin to the client, and into the cache
// when it may be stored; the cache gets the body's completeness from its
// framing. request_time is when the request went out (seconds since 1970),
// for the answer's age.
void relay_response(http_request* request, int64_t request_time)
{
    connection_record& connection = request->connection;
    cache_handle& cache = request->cache;
    char buffer[response_head_limit];
    size_t have = 0;
    size_t head_length = 0;
    int64_t received_at = 0;
    head_end end = head_end::whole;
    for (;;) {
        if (!read_response_head(request, buffer, have, head_length, end))
            return;
        // An interim answer (100 Continue, 103 Early Hints) is the origin's
        // word to this hop, which sent the whole request already: the final
        // answer follows it.
        int status = request->status_code;
        if (end != head_end::whole || status < 100 || status > 199 || status == 101)
            break;
        memmove(buffer, buffer + head_length, have - head_length);
        have -= head_length;
    }

    // A head that did not end, or ended the connection, is relayed as it
    // came and never stored.
    response_head head;
    body_framing framing{};
    char variant[variant_key_size];
    bool keyed = false;
    if (end == head_end::whole) {
        parse_response_head(buffer, head_length, &head);
        framing = framing_of(head, equals_no_case(request->method, "HEAD"));
        // Where such a body ends cannot be known, and a client that believed
        // one of the lengths could take the rest for another answer.
        if (framing.bad_length) {
            send_origin_no_answer_page(request);
            return;
        }
        received_at = static_cast<int64_t>(time(nullptr));
        invalidate_after_change(request, head);
        if (request->revalidating) {
            if (head.status_code == 304) {
                serve_confirmed_copy(request, head, request_time);
                return;
            }
            // Any other answer replaces the copy, or passes it by.
            cache_end(cache);
            request->revalidating = 0;
        }
        if (cache.cacheable) {
            answer_decision decision = answer_storable(head, framing, request_time, received_at);
            cache.cacheable = decision.store && cache_new(cache, decision.expires) ? 1 : 0;
            keyed = cache.cacheable && answer_varies(head);
            if (keyed)
                variant_key(request, head, variant);
        }
    } else {
        cache.cacheable = 0;
    }

    // Whatever ends the relay, the object is whole when its framing says so.
    // Bytes after a body that its framing ended are nobody's: not passed on,
    // and the origin is not waited for any longer.
    bool framed = end == head_end::whole;
    size_t passed = have;
    if (framed) {
        passed = head_length + follow_body(framing, buffer + head_length, have - head_length);
        cache.body_complete = framing.complete;
    }
    if (!relay_first_bytes(cache, buffer, passed, framed ? &head : nullptr, received_at, keyed ? variant : nullptr)) {
        report_client_gone(connection);
        return;
    }
    if (end == head_end::closed || (framed && framing.complete))
        return;
    if (end == head_end::failed) {
        report_relay_failure(connection);
        return;
    }

    for (;;) {
        switch (wait_for_origin(cache, connection.origin_socket)) {
        case origin_wait::readable:
            break;
        case origin_wait::client_gone:
            return;
        case origin_wait::timed_out:
        case origin_wait::failed:
            // Past the header nothing else can be said: the body ends short.
            report_relay_failure(connection);
            return;
        }
        long n = origin_recv(connection, buffer, sizeof buffer);
        if (n < 0) {
            connection.error_code = static_cast<uint32_t>(socket_last_error());
            report_relay_failure(connection);
            return;
        }
        if (n == 0)
            break;
        size_t body = static_cast<size_t>(n);
        if (framed) {
            body = follow_body(framing, buffer, body);
            cache.body_complete = framing.complete;
        }
        if (body > 0 && !relay_data(cache, buffer, body)) {
            report_client_gone(connection);
            return;
        }
        if (framed && framing.complete)
            return;
    }
    if (framed) {
        body_closed(framing);
        cache.body_complete = framing.complete;
    }
}

}  // namespace

void process_http(http_request* request)
{
    int64_t request_time = static_cast<int64_t>(time(nullptr));
    if (!send_request_head(request) || !send_request_body(request)) {
        report_relay_failure(request->connection);
        return;
    }
    relay_response(request, request_time);
}
