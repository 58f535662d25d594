// proxy_process_request: the life of one proxy request, step by step, each
// failure answered with its own small page; every path returns to the
// connection thread, which ends the connection.
#include "server/proxy/router.h"

#include "platform/error_codes.h"
#include "platform/test_seams.h"
#include "platform/tls.h"
#include "server/admin/admin.h"
#include "server/cache/object_store.h"
#include "server/core/counters.h"
#include "server/core/destinations.h"
#include "server/core/html.h"
#include "server/core/log.h"
#include "server/core/socket_io.h"
#include "server/core/text.h"
#include "server/dialup/dial.h"
#include "server/gateways/ftp.h"
#include "server/gateways/gopher.h"
#include "server/http/made_answer.h"
#include "server/http/request.h"
#include "server/http/timeout_page.h"
#include "server/proxy/access_rules.h"
#include "server/proxy/connect_tunnel.h"
#include "server/proxy/http_relay.h"
#include "server/proxy/max_forwards.h"
#include "server/proxy/stored_answer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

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
constexpr const char secure_connection_failed_page[] =
    "HTTP/1.0 502 Bad Gateway\r\nContent-Type: text/html\r\n\r\n<H2><font COLOR=\"#FF0000\">Error :</font></H2>"
    "<P> Can't make a secure connection to host <B>%s</B> on port <B>%hu</B>!<HR><B>Reason </B>: %s.";
constexpr const char not_a_proxy_request_page[] =
    "HTTP/1.0 400 Bad Request\r\nContent-Type: text/html\r\n\r\n<H2>Bad Request</H2><HR>"
    "Brimlode is a proxy server: set it as the HTTP proxy of your browser. Its administration "
    "pages are at <B>/admin</B>.";
constexpr const char bad_url_page[] =
    "HTTP/1.0 400 Bad Request\r\nContent-Type: text/html\r\n\r\n<H2>Bad Request</H2><HR>Brimlode can't "
    "serve the request<P><B>%s</B><P>because its URL has no valid scheme or host name.";
constexpr const char bad_request_page[] =
    "HTTP/1.0 400 Bad Request\r\nContent-Type: text/html\r\n\r\n<H2>Bad Request</H2><HR>Brimlode can't "
    "serve the request: %s.";
constexpr const char request_line_too_long_page[] =
    "HTTP/1.0 414 URI Too Long\r\nContent-Type: text/html\r\n\r\n<H2>URI Too Long</H2><HR>Brimlode "
    "can't serve a request whose request line is longer than 8190 bytes.";
constexpr const char headers_too_large_page[] =
    "HTTP/1.0 431 Request Header Fields Too Large\r\nContent-Type: text/html\r\n\r\n<H2>Request Header "
    "Fields Too Large</H2><HR>Brimlode can't serve a request with more than 100 header lines, a header "
    "line longer than 8190 bytes or a head longer than 32768 bytes.";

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

// Why a head was refused, in the words of the bad request page.
struct fault_reason {
    request_fault fault;
    const char* text;
};

constexpr fault_reason bad_request_reasons[] = {
    {request_fault::malformed, "its head is not a request line and header lines"},
    {request_fault::bare_line_end, "a line of its head does not end in CR LF"},
    {request_fault::folded_line, "a header line begins with a blank, as the rest of a folded line"},
    {request_fault::blank_before_colon, "a blank stands between a header name and its colon"},
    {request_fault::bad_content_length, "its Content-Length is not one plain decimal number"},
    {request_fault::transfer_encoding, "it has a Transfer-Encoding, which Brimlode does not decode"},
    {request_fault::length_and_coding, "it has both a Content-Length and a Transfer-Encoding"},
};

// What the client chose to send is shown as text, never as markup, and at
// most shown_text_limit bytes of it, so that a page with three such texts
// fits what send_made_answer formats.
constexpr size_t shown_text_limit = 2000;

struct escaped_text {
    char text[shown_text_limit + 4];
};

escaped_text escaped(const char* text)
{
    escaped_text e;
    size_t length = escape_html(text, e.text, shown_text_limit + 1);
    // Whether all of it fits: the escaped length of the whole text.
    size_t whole = 0;
    for (const char* c = text; *c != 0 && whole <= length; ++c)
        whole += *c == '<' || *c == '>' ? 4 : *c == '&' ? 5 : *c == '"' ? 6 : 1;
    if (whole > length)
        memcpy(e.text + length, "...", 4);
    return e;
}

// The pages with escaped texts stay out of line: inlined, their 6 KB buffers
// would widen the frame of proxy_process_request, and every connection
// thread would touch more stack pages below it.
[[gnu::noinline]] void send_forbidden_page(http_request* request)
{
    send_made_answer(request->connection.client_socket, forbidden_page, escaped(request->scheme).text,
                     escaped(request->host).text, escaped(request->path).text);
}

[[gnu::noinline]] void send_bad_url_page(http_request* request)
{
    char line[request_line_limit + 1];
    request_line_as_sent(request, line, sizeof line);
    send_made_answer(request->connection.client_socket, bad_url_page, escaped(line).text);
}

// A refused head gets the page of its fault; one that is merely cut off or
// failed gets nothing, as there is nobody left to answer.
void send_refusal(http_request* request)
{
    socket_t client = request->connection.client_socket;
    switch (request->fault) {
    case request_fault::none:
        return;
    case request_fault::bad_url:
        send_bad_url_page(request);
        return;
    case request_fault::request_line_too_long:
        send_made_answer(client, request_line_too_long_page);
        return;
    case request_fault::headers_too_large:
        send_made_answer(client, headers_too_large_page);
        return;
    default:
        break;
    }
    for (const fault_reason& r : bad_request_reasons)
        if (r.fault == request->fault)
            send_made_answer(client, bad_request_page, r.text);
}

[[gnu::noinline]] void send_no_name_page(http_request* request)
{
    send_made_answer(request->connection.client_socket, no_name_page, escaped(request->host).text);
}

[[gnu::noinline]] void send_no_connection_page(http_request* request)
{
    connection_record& connection = request->connection;
    send_made_answer(connection.client_socket, no_connection_page, escaped(request->host).text, request->port);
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

[[gnu::noinline]] void send_secure_connection_failed_page(http_request* request, const char* reason)
{
    socket_t client = request->connection.client_socket;
    send_made_answer(client, secure_connection_failed_page, escaped(request->host).text, request->port,
                     escaped(reason).text);
    send_error_footer(client);
}

void send_refresh_redirect(http_request* request)
{
    // The plain URL keeps a port of its own, or the browser would be sent
    // to the scheme's default port.
    char authority[host_name_limit + 8];
    if (request->port == default_port_of(request))
        snprintf(authority, sizeof authority, "%s", request->host);
    else
        snprintf(authority, sizeof authority, "%s:%u", request->host, request->port);
    send_made_answer(request->connection.client_socket, refresh_redirect, request->scheme, authority, request->path);
}

// The host part of a Host header ("name", "name:port", "[::1]:port") names
// this machine.
bool host_header_names_this_machine(const http_request* request)
{
    const char* value = find_header(request, "Host");
    if (value == nullptr)
        return false;
    char host[host_name_limit + 1];
    size_t length = value[0] == '[' ? strcspn(++value, "]") : strcspn(value, ":");
    if (length >= sizeof host)
        return false;
    memcpy(host, value, length);
    host[length] = 0;
    return names_this_machine(host);
}

// A request sent to the proxy as to a web server is served only for its
// own pages, and only when the browser addressed the proxy machine: a page
// of a site whose name leads here (DNS rebinding) must not read them.
bool serves_origin_form(const http_request* request)
{
    return (is_admin_path(request->path) || is_manager_path(request->path)) && host_header_names_this_machine(request);
}

// The origin socket, connected (dialling when the link is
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
            send_made_answer(connection.client_socket, no_socket_page);
        return false;
    }

    bool ras_failed = false;
    if (!dial_connect(connection.origin_socket, address, request->port, &ras_failed)) {
        connection.error_code = static_cast<uint32_t>(socket_last_error());
        if (ras_failed)
            send_made_answer(connection.client_socket, dial_failed_page, ras_message_html().text);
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

// The host looked up (dialling when needed), the destination check, the
// connection; false when the client has been answered instead.
bool reach_origin(http_request* request)
{
    bool ras_failed = false;
    uint32_t address = 0;
    if (!dial_get_name(request->host, &address, &ras_failed)) {
        if (ras_failed)
            send_made_answer(request->connection.client_socket, dial_failed_page, ras_message_html().text);
        else
            send_no_name_page(request);
        return false;
    }
    if (!may_reach(request->connection, request->host, address, request->port)) {
        send_forbidden_page(request);
        return false;
    }
    return connect_origin(request, address);
}

// A tunnel passes the checks of any request on "https://host", then its own
// port rule; a bad target gets the page of a malformed head.
[[gnu::noinline]] void process_connect(http_request* request)
{
    connection_record& connection = request->connection;
    if (!parse_connect_request(request)) {
        request->fault = request_fault::malformed;
        connection.error_code = error_bad_request;
        send_refusal(request);
        return;
    }

    write_access_line(&connection);

    if (request->port != tunnel_port) {
        // The page names the port that was refused.
        char* path = request->path;
        request->path = const_cast<char*>(request->details.path);
        send_forbidden_page(request);
        request->path = path;
        return;
    }
    if (!is_request_allowed(request)) {
        send_forbidden_page(request);
        return;
    }

    // The last hop that an OPTIONS or TRACE may take.
    if (request->protocol == protocol_http && answer_last_hop(request))
        return;

    if (reach_origin(request))
        run_connect_tunnel(request);
}

// The TLS session of an https:// origin, whose certificate must hold for the
// host of the URL; false when the client has been answered instead.
bool secure_origin(http_request* request)
{
    connection_record& connection = request->connection;
    tls_open_result tls = tls_open(connection.origin_socket, request->host);
    if (tls.failure == tls_failure::none) {
        connection.origin_tls = tls.session;
        return true;
    }
    if (tls.failure == tls_failure::timed_out) {
        connection.error_code = WSAETIMEDOUT;
        send_origin_timeout_page(request);
        return false;
    }
    connection.error_code = error_secure_connection;
    char shown[sizeof tls.reason * 4];
    escape_log_text(tls.reason, shown, sizeof shown);
    write_error(&connection, "! Error; proxy_process_request() : no secure connection to %s:%u : %s\n",
                request->host, static_cast<unsigned>(request->port), shown);
    send_secure_connection_failed_page(request, tls.reason);
    return false;
}

}  // namespace

void proxy_process_request(http_request* request)
{
    connection_record& connection = request->connection;
    socket_t client = connection.client_socket;
    if (!read_request_head(request)) {
        send_refusal(request);
        return;
    }
    // Today's browsers ask this way for https:// URLs.
    if (is_connect_request(request)) {
        process_connect(request);
        return;
    }
    if (!parse_request(request)) {
        send_refusal(request);
        return;
    }
    if (is_origin_form(request) && !serves_origin_form(request)) {
        send_made_answer(client, not_a_proxy_request_page);
        return;
    }

    write_access_line(&connection);

    if (!is_request_allowed(request)) {
        send_forbidden_page(request);
        return;
    }

    // The last hop that an OPTIONS or TRACE may take.
    if (request->protocol == protocol_http && answer_last_hop(request))
        return;

    if (request->cache.cacheable && cache_lookup(request->cache)
        && serve_stored_answer(request) == stored_use::served)
        return;

    if (request->refresh_requested) {
        send_refresh_redirect(request);
        return;
    }

    // The server's own pages answer for its own names, known without a
    // look-up; on any other host they are the site's, and relayed.
    bool admin = is_admin_path(request->path);
    bool manager = !admin && is_manager_path(request->path);
    if ((admin || manager) && names_this_machine(request->host)) {
        if (admin)
            serve_admin(request);
        else
            send_made_answer(client, manager_redirect);
        return;
    }

    if (!reach_origin(request))
        return;

    switch (request->protocol) {
    case protocol_http:
        // Any scheme but ftp and gopher is relayed as http when it says so,
        // or as http over TLS; the others end without a reply.
        if (is_https(request)) {
            if (secure_origin(request))
                process_http(request);
        } else if (equals_no_case(request->scheme, "HTTP")) {
            process_http(request);
        }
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
