// serve_admin: the "/admin" pages of the server's own host names. One table
// of routes, tried in order; the authentication gate is a row of its own, so
// that what lies before it (menu, images, autoconf) is open to everybody and
// what lies after it asks for the configured user. The path is compared
// with its query still attached, letter case counting.
#include "server/admin/admin.h"

#include "config/config.h"
#include "server/admin/admin_pages.h"
#include "server/admin/images.h"
#include "server/admin/status_page.h"
#include "server/core/counters.h"
#include "server/core/log.h"
#include "server/core/socket_io.h"
#include "server/core/url.h"
#include "server/http/made_answer.h"
#include "server/http/request.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Sent when the request has no Authorization header; the WWW-Authenticate line asks the browser
// for Basic credentials.
constexpr const char challenge_answer[] =
    "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"admin\"\r\n\r\n";
// Sent for credentials that are present but wrong; it has no challenge line.
constexpr const char refused_answer[] = "HTTP/1.0 401 Unauthorized\r\n\r\n";
constexpr const char proxy_challenge_answer[] =
    "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"admin\"\r\n\r\n";
constexpr const char not_found_answer[] = "HTTP/1.0 404 Not Found\r\n\r\n<H2>Not Found</H2>";
constexpr const char image_header[] = "HTTP/1.0 200 \r\nContent-Type: image/gif\r\n\r\n";
constexpr const char autoconf_header[] =
    "HTTP/1.0 200 \r\nContent-Type: application/x-ns-proxy-autoconfig\r\n\r\n";

// Decoded credentials longer than this are refused without being compared.
constexpr size_t longest_credentials = 200;

// Sent one line at a time after plain_header, in this order.
constexpr const char* menu_lines[] = {
    background_line,
    "<P ALIGN=CENTER><IMG SRC=\"/admin/images/logo.gif\"><HR>\n",
    "<P ALIGN=CENTER><A HREF=\"/admin/status\"><IMG BORDER=0 SRC=\"/admin/images/status.gif\"></A>\n",
    "<P ALIGN=CENTER><A HREF=\"/admin/configuration\"><IMG BORDER=0 SRC=\"/admin/images/conf.gif\"></A>\n",
    "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;",
    "<A HREF=\"/admin/content\"><IMG BORDER=0 SRC=\"/admin/images/content.gif\"></A></P>\n",
    "<P ALIGN=CENTER><A HREF=\"/admin/logs\"><IMG BORDER=0 SRC=\"/admin/images/logs.gif\"></A>",
    "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;",
    "<A HREF=\"/admin/dial\"><IMG BORDER=0 SRC=\"/admin/images/dial.gif\"></A></P>",
};

// Stops at the first failed send but still returns true, so the router tries no further rows.
bool serve_menu(http_request* request)
{
    socket_t s = request->connection.client_socket;
    if (!send_made_answer(s, "%s", plain_header))
        return true;
    for (const char* line : menu_lines)
        if (!send_text(s, "%s", line))
            return true;
    // The closing tags go out only if the version line was sent.
    if (send_text(s, "<HR><P ALIGN=CENTER><B><font COLOR=\"#FF0000\">Brim</font><font COLOR=\"#0000FF\">"
                     "lode</font>&nbsp;%s</B></I>",
                  version_text))
        send_text(s, "</P></BODY>");
    return true;
}

// Returns false for any path that is not one of the images, which is what lets this catch-all row
// stand before the authentication gate.
bool serve_image(http_request* request)
{
    const admin_image* image = find_admin_image(request->path);
    if (image == nullptr)
        return false;
    if (send_made_answer(request->connection.client_socket, "%s", image_header))
        socket_send(request->connection.client_socket, image->bytes, image->length);
    return true;
}

// Answers with a proxy autoconfig body naming this machine's host name, or an empty name when
// gethostname fails.
bool serve_autoconf(http_request* request)
{
    char host[256];
    if (gethostname(host, sizeof host) != 0)
        host[0] = 0;
    // gethostname may truncate without a terminator, so the last byte is forced to zero.
    host[sizeof host - 1] = 0;
    if (send_made_answer(request->connection.client_socket, "%s", autoconf_header))
        send_text(request->connection.client_socket, "FTP_Proxy:%s\n", host);
    return true;
}

// Whether the decoded "user:password" names the configured user exactly;
// the length counts, so a zero byte in either part never matches.
bool credentials_match(const char* text, size_t length)
{
    const config_record& config = get_config();
    const char* colon = static_cast<const char*>(memchr(text, ':', length));
    if (colon == nullptr)
        return false;
    size_t user_length = static_cast<size_t>(colon - text);
    // E.g. "bob:pw" of length 6 has its colon at 3, giving a user length of 3 and a password
    // length of 6 - 3 - 1 = 2.
    size_t password_length = length - user_length - 1;
    return user_length == strlen(config.admin_user) && memcmp(text, config.admin_user, user_length) == 0
           && password_length == strlen(config.admin_password)
           && memcmp(colon + 1, config.admin_password, password_length) == 0;
}

// The gate between the open routes and the protected ones: answers (true)
// only when it refuses the request.
bool refuse_unauthenticated(http_request* request)
{
    // With no admin user configured the gate never refuses, and every row after it is open.
    if (get_config().admin_user[0] == 0)
        return false;
    const char* value = find_header(request, "Authorization");
    if (value == nullptr) {
        send_made_answer(request->connection.client_socket, "%s", challenge_answer);
        return true;
    }
    // The word before the blank, normally "Basic", is not examined.
    const char* blank = strchr(value, ' ');
    if (blank == nullptr) {
        send_made_answer(request->connection.client_socket, "%s", refused_answer);
        return true;
    }
    // The text from the blank onward is decoded into the request's work buffer, and the returned
    // length bounds the comparison.
    size_t length = decode_base64(blank, request->work_buffer, sizeof request->work_buffer);
    if (length > longest_credentials || !credentials_match(request->work_buffer, length)) {
        send_made_answer(request->connection.client_socket, "%s", refused_answer);
        return true;
    }
    // False lets the router go on to the protected rows.
    return false;
}

// Adapts serve_status to the row signature; the status page always counts as answered.
bool serve_status_page(http_request* request)
{
    serve_status(request);
    return true;
}

// A no-cache, preformatted answer giving the dial-up connection count.
bool serve_test_page(http_request* request)
{
    if (send_made_answer(request->connection.client_socket, "%s", no_cache_header_pre))
        send_text(request->connection.client_socket, "RAS active connections : %u\n",
                  static_cast<unsigned>(dial_up_connections()));
    return true;
}

// A one-field form showing the configured proxy port.
bool serve_port_form(http_request* request)
{
    socket_t s = request->connection.client_socket;
    if (send_made_answer(s, "%s", no_cache_header) && send_text(s, "%s", background_line))
        send_text(s, "<FORM ACTION=\"/admin/config/apply\" METHOD=GET>Port : <INPUT NAME=\"port\" "
                     "TYPE=\"TEXT\" VALUE=\"%d\" SIZE=5</FORM>",
                  get_config().proxy_port);
    return true;
}

// The answer for "/admin/test2": a 407 asking for proxy credentials.
bool send_proxy_challenge(http_request* request)
{
    send_made_answer(request->connection.client_socket, "%s", proxy_challenge_answer);
    return true;
}

bool send_not_found(http_request* request)
{
    send_made_answer(request->connection.client_socket, "%s", not_found_answer);
    return true;
}

enum class route_match { exact, prefix, any };

// One row of the router: how to match, what to match, and the page to hand the request to.
struct admin_route {
    route_match match;
    const char* path;  // for exact and prefix
    // Answers the request and says so; false lets the next row decide.
    bool (*serve)(http_request* request);
};

// Tried top to bottom, and the first row that matches and answers ends the request. The exact
// "/admin/content" row comes before its prefix row so that the bare path gets the host list, and
// the final catch-all makes sure every request gets an answer.
constexpr admin_route routes[] = {
    {route_match::exact, "/admin", serve_menu},
    {route_match::any, nullptr, serve_image},  // only the image paths themselves
    {route_match::exact, "/admin/autoconf", serve_autoconf},
    {route_match::any, nullptr, refuse_unauthenticated},
    {route_match::exact, "/admin/content", serve_host_list},
    {route_match::prefix, "/admin/content", serve_object_list},
    {route_match::exact, "/admin/configuration", serve_configuration},
    {route_match::exact, "/admin/logs", serve_logs},
    {route_match::exact, "/admin/status", serve_status_page},
    {route_match::exact, "/admin/test", serve_test_page},
    {route_match::exact, "/admin/dial", serve_dial_page},
    {route_match::prefix, "/admin/dial/dial", serve_dial_action},
    {route_match::exact, "/admin/config", serve_port_form},
    {route_match::exact, "/admin/test2", send_proxy_challenge},
    {route_match::any, nullptr, send_not_found},
};

bool route_matches(const admin_route& route, const char* path)
{
    switch (route.match) {
    case route_match::exact: return strcmp(path, route.path) == 0;
    // Compares only the route's own length, so "/admin/contentX" and "/admin/content/a.dns" both
    // match "/admin/content".
    case route_match::prefix: return strncmp(path, route.path, strlen(route.path)) == 0;
    case route_match::any: return true;
    }
    return false;
}

// True when path starts with segment and the next character ends it: end of text, "/" or "?". E.g.
// "/admin?x" matches "/admin", and "/admins" does not.
bool is_first_segment(const char* path, const char* segment)
{
    size_t length = strlen(segment);
    return strncmp(path, segment, length) == 0
           && (path[length] == 0 || path[length] == '/' || path[length] == '?');
}

}  // namespace

bool is_admin_path(const char* path)
{
    return is_first_segment(path, "/admin");
}

bool is_manager_path(const char* path)
{
    return is_first_segment(path, "/manager");
}

// The request's path is changed in place before routing.
void serve_admin(http_request* request)
{
    // "/admin/" and "/admin?" are the menu.
    if (strlen(request->path) == 7)
        request->path[6] = 0;
    for (const admin_route& route : routes)
        if (route_matches(route, request->path) && route.serve(request))
            break;
}
