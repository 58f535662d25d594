// The request head: read with the URL split on the fly, then cut in place.
//
// Every search of the parser is bounded by the line it belongs to, so a
// malformed head can only fail the parse, never lead a pointer into the next
// line or past the head.
#include "server/proxy/request.h"

#include "config/config.h"
#include "server/cache/object_name.h"
#include "server/core/text.h"
#include "server/proxy/connection.h"

#include <cstdlib>
#include <cstring>

namespace {

// Scheme and host of a request in origin form. Nothing writes through the
// connection's text pointers, so they may point here.
char origin_form_scheme[] = "http";
char origin_form_host[] = "localhost";

bool store(head_reader& reader, char* head, char byte)
{
    if (reader.length >= request_head_limit)
        return false;
    head[reader.length++] = byte;
    return true;
}

char* find_in(char* from, const char* end, char c)
{
    return static_cast<char*>(memchr(from, c, static_cast<size_t>(end - from)));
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

// The header lines from line on, up to the blank line.
bool parse_headers(connection_context* connection, char* line)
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
        char* colon = find_in(line, carriage_return, ':');
        if (colon == nullptr)
            return false;
        *colon = 0;
        *carriage_return = 0;
        char* value = colon + 1;
        // One blank separates name and value; a client that sent none loses
        // no character of its value.
        if (*value == ' ')
            ++value;
        connection->headers[count].name = line;
        connection->headers[count].value = value;
        ++count;
        line = carriage_return + 2;
    }
    connection->header_count = count;
    return true;
}

}  // namespace

head_progress feed_request_head(head_reader& reader, char* head, char byte)
{
    if (byte == 0)
        return head_progress::malformed;
    if (!store(reader, head, byte))
        return head_progress::too_long;
    if (reader.length >= 6 && memcmp(head + reader.length - 4, "\r\n\r\n", 4) == 0) {
        head[reader.length] = 0;
        return head_progress::complete;
    }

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
            head[reader.length - 1] = ' ';
            if (!store(reader, head, '/'))
                return head_progress::too_long;
            reader.split_done = true;
        } else if (byte == ' ' && reader.spaces == 2) {
            // No path: "http://host HTTP/1.0" becomes "http://host / HTTP/1.0".
            if (!store(reader, head, '/') || !store(reader, head, ' '))
                return head_progress::too_long;
            reader.split_done = true;
        }
    }
    return reader.length >= request_head_limit ? head_progress::too_long : head_progress::more;
}

bool read_request_head(connection_context* connection)
{
    // Whole chunks are peeked and only the bytes of the head are then taken.
    head_reader reader{};
    char* chunk = connection->work_buffer;
    for (;;) {
        long seen = socket_peek(connection->client_socket, chunk, request_head_limit);
        if (seen <= 0) {
            connection->error_code = static_cast<uint32_t>(socket_last_error());
            return false;
        }
        head_progress progress = head_progress::more;
        long used = 0;
        while (used < seen && progress == head_progress::more)
            progress = feed_request_head(reader, connection->request_head, chunk[used++]);
        if (socket_recv(connection->client_socket, chunk, static_cast<size_t>(used)) != used) {
            connection->error_code = static_cast<uint32_t>(socket_last_error());
            return false;
        }
        switch (progress) {
        case head_progress::more:
            continue;
        case head_progress::complete:
            return true;
        case head_progress::too_long:
            connection->error_code = error_head_too_long;
            return false;
        case head_progress::malformed:
            return false;
        }
    }
}

bool parse_request(connection_context* connection)
{
    char* head = connection->request_head;
    char* line_end = strchr(head, '\r');
    // A bare line feed would smuggle a line of its own past the parser.
    if (line_end == nullptr || line_end[1] != '\n' || find_in(head, line_end, '\n') != nullptr)
        return false;

    char* blank = find_in(head, line_end, ' ');
    if (blank == nullptr)
        return false;
    *blank = 0;
    connection->method = head;
    char* url = blank + 1;

    if (*url == '/') {
        connection->scheme = origin_form_scheme;
        connection->host = origin_form_host;
        connection->path = url;
    } else {
        char* colon = find_in(url, line_end, ':');
        if (colon == nullptr || line_end - colon < 3 || colon[1] != '/' || colon[2] != '/')
            return false;
        *colon = 0;
        connection->scheme = url;
        char* authority = colon + 3;

        // The host ends at the blank inserted while reading.
        char* host_end = find_in(authority, line_end, ' ');
        if (host_end == nullptr)
            return false;
        *host_end = 0;
        char* at = find_in(authority, host_end, '@');
        if (at != nullptr) {
            *at = 0;
            connection->url_user = authority;
            char* separator = strchr(authority, ':');
            if (separator != nullptr) {
                *separator = 0;
                connection->url_password = separator + 1;
            }
            connection->host = at + 1;
        } else {
            connection->host = authority;
        }
        connection->path = host_end + 1;
    }

    char* path_end = find_in(connection->path, line_end, ' ');
    if (path_end == nullptr)
        return false;
    *path_end = 0;
    connection->version = path_end + 1;
    *line_end = 0;

    char* refresh = strstr(connection->path, ";refresh");
    if (refresh != nullptr) {
        connection->refresh_requested = 1;
        *refresh = 0;
    }

    if (!parse_headers(connection, line_end + 2))
        return false;

    if (equals_no_case(connection->scheme, "FTP"))
        connection->protocol = 1;
    else if (equals_no_case(connection->scheme, "GOPHER"))
        connection->protocol = 2;
    else
        connection->protocol = 0;

    char* port = strchr(connection->host, ':');
    if (port != nullptr) {
        *port = 0;
        if (!parse_port(port + 1, &connection->port))
            return false;
    } else {
        connection->port = default_port(connection->protocol);
    }
    if (strlen(connection->host) > host_name_limit)
        return false;

    if (is_origin_form(connection))
        return true;  // never fetched, so never cached
    connection->cacheable = is_cacheable(connection) ? 1 : 0;
    return make_object_path(connection->method, connection->scheme, connection->host,
                            connection->port, connection->path, connection->work_buffer,
                            sizeof connection->work_buffer, connection->cache_file_name,
                            sizeof connection->cache_file_name);
}

uint16_t default_port(int protocol)
{
    static const uint16_t ports[] = {80, 21, 70};
    return protocol >= 0 && protocol <= 2 ? ports[protocol] : 80;
}

bool is_origin_form(const connection_context* connection)
{
    return connection->scheme == origin_form_scheme;
}

bool is_cacheable(connection_context* connection)
{
    const config_record& config = get_config();
    return config.cache_enabled != 0
           && !starts_with(connection->path, "/manager", 8)
           && connection->url_user == nullptr
           && ttl_days_for_url(connection->scheme, connection->host, connection->path,
                               connection->work_buffer, sizeof connection->work_buffer) != 0
           && strlen(connection->host) < 64
           && strlen(connection->path) < 300
           && strlen(connection->scheme) < 8
           && equals_no_case(connection->method, "GET")
           && find_header(connection, "Authorization") == nullptr;
}

const char* find_header(const connection_context* connection, const char* name)
{
    for (int i = 0; i < connection->header_count; ++i)
        if (equals_no_case(connection->headers[i].name, name))
            return connection->headers[i].value;
    return nullptr;
}
