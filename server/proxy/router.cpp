// proxy_process_request: the life of one proxy request, step by step, each
// failure answered with its own small page and leaving through end_connection.
#include "server/proxy/router.h"

#include "platform/error_codes.h"
#include "server/admin/admin.h"
#include "server/cache/object_store.h"
#include "server/core/html.h"
#include "server/core/log.h"
#include "server/core/socket_io.h"
#include "server/core/text.h"
#include "server/dialup/dial.h"
#include "server/gateways/ftp.h"
#include "server/gateways/gopher.h"
#include "server/proxy/access_rules.h"
#include "server/proxy/connection.h"
#include "server/proxy/http_relay.h"
#include "server/proxy/listener.h"
#include "server/proxy/request.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>

namespace {

constexpr unsigned origin_timeout_ms = 600000;

constexpr const char forbidden_page[] =
    "HTTP/1.0 200 \r\nContent-Type: text/html\r\n\r\n<H2> Forbidden </H2><HR>You are not allowed "
    "to access<P><B>%s://%s%s</B><P>because of Brimlode access configuration rule.";
constexpr const char refresh_redirect[] =
    "HTTP/1.0 301 Moved Permanently\r\nContent-Type: text/html\r\nLocation: %s://%s%s\r\n\r\n";
constexpr const char no_name_page[] =
    "HTTP/1.0 200 \r\nContent-Type: text/html\r\n\r\n<H2><font COLOR=\"#FF0000\">Error :</font></H2>"
    "<P> Host <B> %s </B> doesn't have DNS entry!";
constexpr const char dial_failed_page[] =
    "HTTP/1.0 200 \r\nContent-Type: text/html\r\n\r\n<H2>Error :</H2><HR>RAS reports : %s";
constexpr const char manager_redirect[] =
    "HTTP/1.0 301 Moved Permanently\r\nContent-Type: text/html\r\nLocation: /admin\r\n\r\n";
constexpr const char no_socket_page[] =
    "HTTP/1.0 200 \r\nContent-Type: text/html\r\n\r\n<H1><font COLOR=\"#FF0000\">Error :</font></H1>"
    "<P>Brimlode can't create socket :<BR>no more file descriptors or buffer space available.<BR>"
    " Try again later.";
constexpr const char no_connection_page[] =
    "HTTP/1.0 200 \r\nContent-Type: text/html\r\n\r\n<H2><font COLOR=\"#FF0000\">Error :</font></H2>"
    "<P> Can't connect to host <B>%s</B> on port <B>%hu</B>!<HR>";
constexpr const char not_a_proxy_request_page[] =
    "HTTP/1.0 400 Bad Request\r\nContent-Type: text/html\r\n\r\n<H2>Bad Request</H2><HR>"
    "Brimlode is a proxy server: set it as the HTTP proxy of your browser. Its administration "
    "pages are at <B>/admin</B>.";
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
[[gnu::noinline]] void send_forbidden_page(connection_context* connection)
{
    send_long_text(connection->client_socket, forbidden_page, escaped(connection->scheme).text,
              escaped(connection->host).text, escaped(connection->path).text);
}

[[gnu::noinline]] void send_no_name_page(connection_context* connection)
{
    send_long_text(connection->client_socket, no_name_page, escaped(connection->host).text);
}

[[gnu::noinline]] void send_no_connection_page(connection_context* connection)
{
    send_long_text(connection->client_socket, no_connection_page, escaped(connection->host).text,
              connection->port);
    const char* reason = nullptr;
    for (const reason_line& r : connect_reasons)
        if (static_cast<uint32_t>(r.error) == connection->error_code)
            reason = r.text;
    if (reason != nullptr)
        send_text(connection->client_socket, "%s", reason);
    else
        write_error(connection, "! Error; proxy_process_request() : connect() failed, error code : %d\n",
                    static_cast<int>(connection->error_code));
    send_error_footer(connection->client_socket);
}

}  // namespace

void proxy_process_request(connection_context* connection)
{
    if (!read_request_head(connection))
        end_connection(connection);
    // Today's browsers ask this way for https:// URLs, which are not tunnelled.
    if (strncasecmp(connection->request_head, "CONNECT ", 8) == 0) {
        send_long_text(connection->client_socket, connect_not_implemented_page);
        end_connection(connection);
    }
    if (!parse_request(connection))
        end_connection(connection);
    if (is_origin_form(connection) && !starts_with(connection->path, "/admin", 6)) {
        send_long_text(connection->client_socket, not_a_proxy_request_page);
        end_connection(connection);
    }

    write_access_line(connection);

    if (!is_request_allowed(connection)) {
        send_forbidden_page(connection);
        end_connection(connection);
    }

    if (connection->cacheable && cache_lookup(connection)) {
        if (!cache_send(connection) && connection->error_code != WSAECONNRESET)
            write_error(connection, "! Error; proxy_process_request() : Error sending data to client\n");
        end_connection(connection);
    }

    if (connection->refresh_requested) {
        // The plain URL keeps a port of its own, or the browser would be sent
        // to the scheme's default port.
        char authority[host_name_limit + 8];
        if (connection->port == default_port(connection->protocol))
            snprintf(authority, sizeof authority, "%s", connection->host);
        else
            snprintf(authority, sizeof authority, "%s:%u", connection->host, connection->port);
        send_long_text(connection->client_socket, refresh_redirect, connection->scheme, authority,
                  connection->path);
        end_connection(connection);
    }

    int ras_failed = 0;
    uint32_t address = 0;
    if (!dial_get_name(connection->host, &address, &ras_failed)) {
        if (ras_failed)
            send_long_text(connection->client_socket, dial_failed_page, ras_message());
        else
            send_no_name_page(connection);
        end_connection(connection);
    }

    if (starts_with(connection->path, "/admin", 6))
        serve_admin(connection);
    if (starts_with(connection->path, "/manager", 8)) {
        send_long_text(connection->client_socket, manager_redirect);
        end_connection(connection);
    }

    connection->origin_socket = socket_tcp();
    if (connection->origin_socket == no_socket) {
        connection->error_code = static_cast<uint32_t>(socket_last_error());
        write_error(connection, "! Error; proxy_process_request() : socket() failed. Error code : %d\n",
                    static_cast<int>(connection->error_code));
        if (connection->error_code == WSAEMFILE || connection->error_code == WSAENOBUFS)
            send_long_text(connection->client_socket, no_socket_page);
        end_connection(connection);
    }

    if (dial_connect(connection->origin_socket, address, connection->port, &ras_failed) != 0) {
        connection->error_code = static_cast<uint32_t>(socket_last_error());
        if (ras_failed)
            send_long_text(connection->client_socket, dial_failed_page, ras_message());
        else
            send_no_connection_page(connection);
        end_connection(connection);
    }

    sockaddr_in local{};
    if (ras_address() != 0 && socket_local_address(connection->origin_socket, &local)
        && local.sin_addr.s_addr == ras_address())
        connection->via_dial_up = 1;
    count_connections(0, connection->via_dial_up);

    address_text(address, connection->origin_address, sizeof connection->origin_address);
    socket_set_timeouts(connection->origin_socket, origin_timeout_ms);

    if (equals_no_case(connection->scheme, "HTTP"))
        process_http(connection);
    if (connection->protocol == 1 || connection->protocol == 2) {
        if (connection->cacheable && !cache_new(connection))
            connection->cacheable = 0;
        if (connection->protocol == 1)
            process_ftp(connection);
        process_gopher(connection);
    }
    // A scheme without a handler ends without a reply.
    end_connection(connection);
}
