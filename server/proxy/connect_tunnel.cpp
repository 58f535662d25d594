#include "server/proxy/connect_tunnel.h"

#include "server/core/relay_streams.h"
#include "server/core/socket_io.h"
#include "server/core/text.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace {

char https_scheme[] = "https";
char no_path[] = "";

constexpr const char established[] = "HTTP/1.0 200 Connection established\r\n\r\n";

bool is_host_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
           || c == '_';
}

// "host:port" with the host a name or a dotted address and the port plain
// decimal; the lengths of both are returned.
bool split_target(const char* target, size_t length, size_t* host_length, uint16_t* port)
{
    const char* colon = static_cast<const char*>(memchr(target, ':', length));
    if (colon == nullptr || colon == target)
        return false;
    size_t host = static_cast<size_t>(colon - target);
    if (host > static_cast<size_t>(host_name_limit))
        return false;
    for (size_t i = 0; i < host; ++i)
        if (!is_host_character(target[i]))
            return false;
    if ((host == 1 && target[0] == '.') || (host == 2 && target[0] == '.' && target[1] == '.'))
        return false;
    const char* digits = colon + 1;
    size_t count = length - host - 1;
    if (count == 0 || count > 5)
        return false;
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        if (digits[i] < '0' || digits[i] > '9')
            return false;
        value = value * 10 + static_cast<uint32_t>(digits[i] - '0');
    }
    if (value < 1 || value > 65535)
        return false;
    *host_length = host;
    *port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

bool is_connect_request(const http_request* request)
{
    return strncasecmp(request->request_head, "CONNECT ", 8) == 0;
}

bool parse_connect_request(http_request* request)
{
    // The line as sent, without the blank and slash that reading put after
    // the target as if it were a URL without a path.
    char line[request_line_limit + 1];
    request_line_as_sent(request, line, sizeof line);
    const char* target = line + 8;
    const char* blank = strchr(target, ' ');
    if (blank == nullptr)
        return false;
    const char* version = blank + 1;
    if (strcmp(version, "HTTP/1.0") != 0 && strcmp(version, "HTTP/1.1") != 0)
        return false;
    size_t host_length = 0;
    uint16_t port = 0;
    if (!split_target(target, static_cast<size_t>(blank - target), &host_length, &port))
        return false;

    // The texts go back into the head, which then holds "CONNECT", the host
    // and ":port", each terminated: no longer than the line it came from.
    char* head = request->request_head;
    char* host = head + 8;
    char* port_text = host + host_length + 1;
    head[7] = 0;
    memcpy(host, target, host_length);
    host[host_length] = 0;
    snprintf(port_text, 7, ":%u", port);

    request->method = head;
    request->scheme = https_scheme;
    request->host = host;
    request->path = no_path;
    request->version = nullptr;
    request->port = port;
    request->protocol = protocol_http;
    request->details.method = "CONNECT";
    request->details.scheme = https_scheme;
    request->details.host = host;
    request->details.path = port_text;
    request->details.user_agent = nullptr;
    return true;
}

void run_connect_tunnel(http_request* request)
{
    connection_record& connection = request->connection;
    if (!send_text(connection.client_socket, "%s", established))
        return;
    relay_streams(connection.client_socket, connection.origin_socket);
}
