// proxy_process_request: the life of one proxy request, step by step, each
// failure answered with its own small page; every path returns to the
// connection thread, which ends the connection.
#include "server/proxy/router.h"

#include "platform/error_codes.h"
#include "platform/test_seams.h"
#include "server/admin/admin.h"
#include "server/cache/object_store.h"
#include "server/core/counters.h"
#include "server/core/html.h"
#include "server/core/log.h"
#include "server/core/socket_io.h"
#include "server/core/text.h"
#include "server/dialup/dial.h"
#include "server/gateways/ftp.h"
#include "server/gateways/gopher.h"
#include "server/http/request.h"
#include "server/proxy/access_rules.h"
#include "server/proxy/http_relay.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>

namespace {

constexpr unsigned origin_timeout_ms = 600000;

constexpr const char forbidden_page[] =
    "HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n<H2> Forbidden </H2><HR>You are not allowed "
    "to access<P><B>%s://%s%s</B><P>because of Brimlode access configuration rule.";
// A browser would remember the redirect, and the next ";refresh" of the URL
// would never reach the proxy.
constexpr const char refresh_redirect[] =
    "HTTP/1.0 301 Moved Permanently\r\nContent-Type: text/html\r\nLocation: %s://%s%s\r\n"
    "Cache-Control: no-store\r\n\r\n";
constexpr const char no_name_page[] =
    "HTTP/1.0 502 Bad Gateway\r\nContent-Type: text/html\r\n\r\n<H2><font COLOR=\"#FF0000\">Error :</font></H2>"
    "<P> Host <B> %s </B> doesn't have DNS entry!";
constexpr const char dial_failed_page[] =
    "HTTP/1.0 502 Bad Gateway\r\nContent-Type: text/html\r\n\r\n<H2>Error :</H2><HR>RAS reports : %s";
constexpr const char manager_redirect[] =
    "HTTP/1.0 301 Moved Permanently\r\nContent-Type: text/html\r\nLocation: /admin\r\n\r\n";
constexpr const char no_socket_page[] =
    "HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/html\r\n\r\n<H1><font COLOR=\"#FF0000\">Error :</font></H1>"
    "<P>Brimlode can't create socket :<BR>no more file descriptors or buffer space available.<BR>"
    " Try again later.";
constexpr const char no_connection_page[] =
    "HTTP/1.0 502 Bad Gateway\r\nContent-Type: text/html\r\n\r\n<H2><font COLOR=\"#FF0000\">Error :</font></H2>"
    "<P> Can't connect to host <B>%s</B> on port <B>%hu</B>!<HR>";
constexpr const char not_a_proxy_request_page[] =
    "HTTP/1.0 400 Bad Request\r\nContent-Type: text/html\r\n\r\n<H2>Bad Request</H2><HR>"
    "Brimlode is a proxy server: set it as the HTTP proxy of your browser. Its administration "
    "pages are at <B>/admin</B>.";
constexpr const char bad_url_page[] =
    "HTTP/1.0 400 Bad Request\r\nContent-Type: text/html\r\n\r\n<H2>Bad Request</H2><HR>Brimlode can't "
    "serve the request<P><B>%s</B><P>because its URL has no valid scheme or host name.";
constexpr const char connect_not_implemented_page[] =
    "HTTP/1.0 501 Not Implemented\r\nContent-Type: text/html\r\n\r\n<H2>Not Implemented</H2><HR>"
    "Brimlode does not tunnel CONNECT requests (https:// URLs).";

struct reason_line {
    int error;
    const char* text;
};

constexpr reason_line connect_reasons[] = {
    {WSAENETUNREACH, "<B>Reason </B>: Network unreachable."},
    {WSAETIMEDOUT, "<B>Reason </B>: Connect timeout."},
    {WSAECONNREFUSED, "<B>Reason </B>: Connection refused."},
    {WSAEHOSTUNREACH, "<B>Reason </B>: Host unreachable."},
};

// What the client chose to send is shown as text, never as markup.
struct escaped_text {
    char text[request_head_limit * 6];
};

escaped_text escaped(const char* text)
{
    escaped_text e;
    escape_html(text, e.text, sizeof e.text);
    return e;
}

// The pages with escaped texts stay out of line: inlined, their 6 KB buffers
// would widen the frame of proxy_process_request, and every connection
// thread would touch more stack pages below it.
[[gnu::noinline]] void send_forbidden_page(http_request* request)
{
    send_long_text(request->connection.client_socket, forbidden_page, escaped(request->scheme).text,
                   escaped(request->host).text, escaped(request->path).text);
}

[[gnu::noinline]] void send_bad_url_page(http_request* request)
{
    char line[request_head_size];
    request_line_as_sent(request, line, sizeof line);
    send_long_text(request->connection.client_socket, bad_url_page, escaped(line).text);
}

[[gnu::noinline]] void send_no_name_page(http_request* request)
{
    send_long_text(request->connection.client_socket, no_name_page, escaped(request->host).text);
}

[[gnu::noinline]] void send_no_connection_page(http_request* request)
{
    connection_record& connection = request->connection;
    send_long_text(connection.client_socket, no_connection_page, escaped(request->host).text, request->port);
    const char* reason = nullptr;
    for (const reason_line& r : connect_reasons)
        if (static_cast<uint32_t>(r.error) == connection.error_code)
            reason = r.text;
    if (reason != nullptr)
        send_text(connection.client_socket, "%s", reason);
    else
        write_error(&connection, "! Error; proxy_process_request() : connect() failed, error code : %d\n",
                    static_cast<int>(connection.error_code));
    send_error_footer(connection.client_socket);
}

void send_refresh_redirect(http_request* request)
{
    // The plain URL keeps a port of its own, or the browser would be sent
    // to the scheme's default port.
    char authority[host_name_limit + 8];
    if (request->port == protocol_row_of(request->protocol).default_port)
        snprintf(authority, sizeof authority, "%s", request->host);
    else
        snprintf(authority, sizeof authority, "%s:%u", request->host, request->port);
    send_long_text(request->connection.client_socket, refresh_redirect, request->scheme, authority, request->path);
}

// Steps 10 to 13: the origin socket, connected (dialling when the link is
// down), counted and timed; false when the client has been answered instead.
bool connect_origin(http_request* request, uint32_t address)
{
    connection_record& connection = request->connection;
    connection.origin_socket = socket_tcp();
    if (connection.origin_socket == no_socket) {
        connection.error_code = static_cast<uint32_t>(socket_last_error());
        write_error(&connection, "! Error; proxy_process_request() : socket() failed. Error code : %d\n",
                    static_cast<int>(connection.error_code));
        if (connection.error_code == WSAEMFILE || connection.error_code == WSAENOBUFS)
            send_long_text(connection.client_socket, no_socket_page);
        return false;
    }

    bool ras_failed = false;
    if (!dial_connect(connection.origin_socket, address, request->port, &ras_failed)) {
        connection.error_code = static_cast<uint32_t>(socket_last_error());
        if (ras_failed)
            send_long_text(connection.client_socket, dial_failed_page, ras_message());
        else
            send_no_connection_page(request);
        return false;
    }

    sockaddr_in local{};
    if (ras_address() != 0 && socket_local_address(connection.origin_socket, &local)
        && local.sin_addr.s_addr == ras_address())
        connection.via_dial_up = 1;
    count_connections(0, connection.via_dial_up);

    address_text(address, connection.origin_address, sizeof connection.origin_address);
    socket_set_timeouts(connection.origin_socket, seam_timeout_ms(origin_timeout_ms));
    return true;
}

}  // namespace

void proxy_process_request(http_request* request)
{
    connection_record& connection = request->connection;
    socket_t client = connection.client_socket;
    if (!read_request_head(request))
        return;
    // Today's browsers ask this way for https:// URLs, which are not tunnelled.
    if (strncasecmp(request->request_head, "CONNECT ", 8) == 0) {
        send_long_text(client, connect_not_implemented_page);
        return;
    }
    if (!parse_request(request)) {
        if (connection.error_code == error_bad_url)
            send_bad_url_page(request);
        return;
    }
    if (is_origin_form(request) && !starts_with(request->path, "/admin", 6)) {
        send_long_text(client, not_a_proxy_request_page);
        return;
    }

    write_access_line(&connection);

    if (!is_request_allowed(request)) {
        send_forbidden_page(request);
        return;
    }

    if (request->cache.cacheable && cache_lookup(request->cache)) {
        if (!cache_send(request->cache) && connection.error_code != WSAECONNRESET)
            write_error(&connection, "! Error; proxy_process_request() : Error sending data to client\n");
        return;
    }

    if (request->refresh_requested) {
        send_refresh_redirect(request);
        return;
    }

    bool ras_failed = false;
    uint32_t address = 0;
    if (!dial_get_name(request->host, &address, &ras_failed)) {
        if (ras_failed)
            send_long_text(client, dial_failed_page, ras_message());
        else
            send_no_name_page(request);
        return;
    }

    if (starts_with(request->path, "/admin", 6)) {
        serve_admin(request);
        return;
    }
    if (starts_with(request->path, "/manager", 8)) {
        send_long_text(client, manager_redirect);
        return;
    }

    if (!connect_origin(request, address))
        return;

    switch (request->protocol) {
    case protocol_http:
        // Any scheme but ftp and gopher is relayed as http when it says so;
        // the others end without a reply.
        if (equals_no_case(request->scheme, "HTTP"))
            process_http(request);
        return;
    case protocol_ftp:
    case protocol_gopher:
        if (request->cache.cacheable && !cache_new(request->cache, no_answer_expiry))
            request->cache.cacheable = 0;
        if (request->protocol == protocol_ftp)
            process_ftp(request);
        else
            process_gopher(request);
        return;
    }
}
