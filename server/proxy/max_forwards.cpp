/*
 * Handles Max-Forwards for OPTIONS and TRACE. answer_last_hop checks the method, reads the field
 * through max_forwards, and replies itself only when the value is 0. It answers OPTIONS with a
 * fixed Allow list, and TRACE with the request rebuilt by traced_request as a message/http body.
 * Every other case returns false and leaves the request to the caller.
 */
#include "server/proxy/max_forwards.h"

#include "server/core/socket_io.h"
#include "server/core/text.h"
#include "server/http/field_values.h"
#include "server/http/made_answer.h"
#include "server/http/request.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A value that parse_decimal refuses against this bound makes max_forwards false, so the request
// is relayed as if it had no field.
constexpr int64_t forwards_limit = int64_t{1} << 31;

// Not echoed by TRACE: whoever sees the answer on its way back would read them.
constexpr const char* withheld_fields[] = {"Cookie", "Authorization", "Proxy-Authorization"};

bool withheld(const char* name)
{
    for (const char* field : withheld_fields)
        if (equals_no_case(name, field))
            return true;
    return false;
}

// The request as it came: its line with the absolute URL, then its fields.
std::string traced_request(const http_request* request)
{
    std::string text;
    text.append(request->method).append(" ").append(request->scheme).append("://").append(request->host);
    if (request->port != default_port_of(request))
        text.append(":").append(std::to_string(request->port));
    text.append(request->path).append(" ").append(request->version).append("\r\n");
    for (int i = 0; i < request->header_count; ++i) {
        const header_pair& h = request->headers[i];
        // Matched without regard to case, so "cookie" is withheld as well.
        if (!withheld(h.name))
            text.append(h.name).append(": ").append(h.value).append("\r\n");
    }
    return text.append("\r\n");
}

}  // namespace

bool counts_forwards(const http_request* request)
{
    // Case-insensitive, so "trace" also counts hops.
    return equals_no_case(request->method, "OPTIONS") || equals_no_case(request->method, "TRACE");
}

bool max_forwards(const http_request* request, int64_t* forwards)
{
    const char* value = find_header(request, "Max-Forwards");
    if (value == nullptr)
        return false;
    // Whitespace around the number is trimmed before parsing.
    text_span text = trimmed(span_of(value));
    return parse_decimal(text, forwards_limit, forwards);
}

bool answer_last_hop(http_request* request)
{
    int64_t forwards = 0;
    // A missing or unparsable field, or any count above 0, leaves the request to be relayed.
    if (!counts_forwards(request) || !max_forwards(request, &forwards) || forwards != 0)
        return false;
    socket_t client = request->connection.client_socket;
    if (equals_no_case(request->method, "OPTIONS")) {
        send_made_answer(client, "HTTP/1.1 200 OK\r\nAllow: GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS, TRACE, "
                                 "CONNECT\r\nContent-Length: 0\r\n\r\n");
        return true;
    }
    std::string body = traced_request(request);
    // The body follows only if the head was sent, yet true is returned either way, since the
    // request counts as answered.
    if (send_made_answer(client, "HTTP/1.1 200 OK\r\nContent-Type: message/http\r\nContent-Length: %zu\r\n\r\n",
                         body.size()))
        socket_send(client, body.data(), body.size());
    return true;
}
