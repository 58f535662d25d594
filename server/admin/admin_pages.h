// Pieces shared by the administration pages, and the pages that the router
// in admin.cpp hands requests to. Each page writes its answer to the
// client and returns.
#pragma once

#include "platform/sockets.h"

struct http_request;

// The heads go out through send_made_answer, which ends them.
constexpr const char plain_header[] = "HTTP/1.0 200 \r\nContent-Type: text/html\r\n\r\n";
constexpr const char plain_header_pre[] = "HTTP/1.0 200 \r\nContent-Type: text/html\r\n\r\n<PRE>";
constexpr const char no_cache_header[] =
    "HTTP/1.0 200 \r\nContent-Type: text/html\r\nPragma: no-cache\r\n\r\n";
constexpr const char no_cache_header_pre[] =
    "HTTP/1.0 200 \r\nContent-Type: text/html\r\nPragma: no-cache\r\n\r\n<PRE>";
constexpr const char background_line[] = "<BODY BACKGROUND=\"/admin/images/background.gif\">\n";

bool serve_host_list(http_request* request);
bool serve_object_list(http_request* request);
bool serve_configuration(http_request* request);
bool serve_logs(http_request* request);
bool serve_dial_page(http_request* request);
bool serve_dial_action(http_request* request);
