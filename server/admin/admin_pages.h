// Pieces shared by the administration pages, and the pages that the router
// in admin.cpp hands requests to. Each page writes its answer to the
// client; the router then ends the connection.
#pragma once

#include "platform/sockets.h"

struct connection_context;

constexpr const char plain_header[] = "HTTP/1.0 200 \r\nContent-Type: text/html\r\n\r\n";
constexpr const char plain_header_pre[] = "HTTP/1.0 200 \r\nContent-Type: text/html\r\n\r\n<PRE>";
constexpr const char no_cache_header[] =
    "HTTP/1.0 200 \r\nContent-Type: text/html\r\nPragma: no-cache\r\n\r\n";
constexpr const char no_cache_header_pre[] =
    "HTTP/1.0 200 \r\nContent-Type: text/html\r\nPragma: no-cache\r\n\r\n<PRE>";
constexpr const char background_line[] = "<BODY BACKGROUND=\"/admin/images/background.gif\">\n";

// Room for a line that holds untrusted texts written as entities (six
// bytes for one), more than any page line needs.
constexpr int long_line_size = 8192;

// Sends a line that may be longer than send_text's 300 bytes. A line that
// would not fit whole is not sent at all, so no entity is ever cut; false
// then or when the send fails.
bool send_long(socket_t s, const char* format, ...) __attribute__((format(printf, 2, 3)));

bool serve_host_list(connection_context* connection);
bool serve_object_list(connection_context* connection);
bool serve_configuration(connection_context* connection);
bool serve_logs(connection_context* connection);
bool serve_dial_page(connection_context* connection);
bool serve_dial_action(connection_context* connection);
