// process_gopher: a gopher:// URL answered over the connected origin_socket.
//
// The request path names the item: "/", its type, its selector. A menu is
// streamed as an HTML page, one entry per line read; documents are relayed
// unchanged behind a header chosen by their type; CSO phone books and Gopher
// searches get a search page until the browser comes back with "?query".
// Whatever goes through relay_to_client lands in the cache object too; only
// an answer that ended in order (a menu's "." line, a document's close) is
// kept.
#include "server/gateways/gopher.h"

#include "server/cache/cache_copy.h"
#include "server/cache/object_store.h"
#include "server/core/log.h"
#include "server/core/socket_io.h"
#include "server/gateways/gopher_parse.h"
#include "server/http/request.h"

#include "platform/error_codes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {


constexpr const char html_header[] = "HTTP/1.0 200 \r\nContent-Type: text/html\r\n\r\n";
constexpr const char plain_header[] = "HTTP/1.0 200 \r\nContent-Type: text/plain\r\n\r\n";
constexpr const char gif_header[] = "HTTP/1.0 200 \r\nContent-Type: image/gif\r\n\r\n";
constexpr const char menu_head[] =
    "<BODY BACKGROUND=\"gopher://localhost/admin/images/bggopher.gif\"><H1>Gopher Menu</H1><PRE>";
constexpr const char cso_search_page[] = "A CSO Search <ISINDEX>";
constexpr const char gopher_search_page[] = "A Gopher Search <ISINDEX>";
constexpr const char refused_page[] =
    "<H2><font COLOR=\"#FF0000\">Error :</font></H2><P>This Gopher URL holds a line break or a "
    "NUL byte in its selector or query; Brimlode does not send it to the server.";

// Sends header and text through the client's relay (and so into the cache).
bool send_page(http_request* request, const char* header, const char* text)
{
    int n = snprintf(request->work_buffer, sizeof request->work_buffer, "%s%s", header, text);
    if (n < 0 || static_cast<size_t>(n) >= sizeof request->work_buffer)
        return false;
    return relay_to_client(request, static_cast<size_t>(n));
}

bool send_to_gopher(http_request* request, const char* format, ...) __attribute__((format(printf, 2, 3)));

bool send_to_gopher(http_request* request, const char* format, ...)
{
    connection_record& connection = request->connection;
    va_list arguments;
    va_start(arguments, format);
    int n = vsnprintf(request->work_buffer, sizeof request->work_buffer, format, arguments);
    va_end(arguments);
    // A request head holds at most 1024 bytes, so a cut text cannot occur;
    // it would be a request that nobody asked for.
    if (n < 0 || static_cast<size_t>(n) >= sizeof request->work_buffer)
        return false;
    if (!socket_send(connection.origin_socket, request->work_buffer, static_cast<size_t>(n))) {
        connection.error_code = static_cast<uint32_t>(socket_last_error());
        write_error(&connection, "! Error; process_gopher() : sending the request to gopher\n");
        return false;
    }
    return true;
}

void receive_failed(http_request* request)
{
    write_error(&request->connection, "! Error; process_gopher() : receiving data from gopher\n");
    cache_discard(request->cache);
}

void client_gone(http_request* request)
{
    if (request->connection.error_code != WSAECONNRESET)
        write_error(&request->connection, "! Error; process_gopher() : Error sending data to client");
}

void relay_item(http_request* request, const char* header)
{
    if (!send_page(request, header, "")) {
        client_gone(request);
        return;
    }
    switch (relay_from_origin(request->cache)) {
    case relay_end::origin_closed:
        request->cache.body_complete = 1;
        return;
    case relay_end::receive_failed:
        receive_failed(request);
        return;
    case relay_end::send_failed:
        client_gone(request);
        return;
    }
}

// Streams the menu: each entry goes out before the next line is read.
void render_menu(http_request* request)
{
    connection_record& connection = request->connection;
    if (!send_page(request, html_header, menu_head)) {
        client_gone(request);
        return;
    }
    gopher_item item;
    for (;;) {
        switch (gopher_menu_line(connection.origin_socket, &item)) {
        case menu_line::failed:
            connection.error_code = static_cast<uint32_t>(socket_last_error());
            if (connection.error_code == 0)
                connection.error_code = error_bad_answer;
            receive_failed(request);
            return;
        case menu_line::end:
            relay_generated_by_footer(request->cache);
            request->cache.body_complete = 1;
            // Straight to the browser: a cached copy ends without it.
            send_text(connection.client_socket, "</BODY>");
            return;
        case menu_line::item:
            break;
        }
        size_t length = format_menu_entry(&item, request->work_buffer, sizeof request->work_buffer);
        if (length > 0 && !relay_to_client(request, length)) {
            client_gone(request);
            return;
        }
    }
}

void refuse_request(http_request* request)
{
    socket_t client = request->connection.client_socket;
    send_text(client, "%s%s", html_header, refused_page);
    send_error_footer(client);
    cache_discard(request->cache);
}

}  // namespace

void process_gopher(http_request* request)
{
    gopher_request item;
    if (!split_gopher_path(request->path, &item)) {
        refuse_request(request);
        return;
    }

    // Searches and the root menu are asked for in their own ways.
    switch (item.type) {
    case 0:
        if (send_to_gopher(request, "\r\n"))
            render_menu(request);
        return;
    case '2':
        if (item.query == nullptr)
            request->cache.body_complete = send_page(request, html_header, cso_search_page);
        else if (send_to_gopher(request, "ph %s\nquit\n", item.query))
            relay_item(request, plain_header);
        return;
    case '7':
        if (item.query == nullptr)
            request->cache.body_complete = send_page(request, html_header, gopher_search_page);
        else if (send_to_gopher(request, "%s\t%s\r\n", item.selector, item.query))
            render_menu(request);
        return;
    default:
        break;
    }

    if (!send_to_gopher(request, "%s\r\n", item.selector))
        return;
    switch (item.type) {
    case '1':
        render_menu(request);
        return;
    case 'g':
        relay_item(request, gif_header);
        return;
    case 'h':
        relay_item(request, html_header);
        return;
    default:
        relay_item(request, plain_header);
        return;
    }
}
