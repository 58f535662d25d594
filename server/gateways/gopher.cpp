// process_gopher: a gopher:// URL answered over the connected origin_socket.
//
// The request path names the item: "/", its type, its selector. A menu is
// streamed as an HTML page, one entry per line read; documents are relayed
// unchanged behind a header chosen by their type; CSO phone books and Gopher
// searches get a search page until the browser comes back with "?query".
// Whatever goes through relay_to_client lands in the cache object too; an
// answer that broke off is discarded from it.
#include "server/gateways/gopher.h"

#include "server/cache/object_store.h"
#include "server/core/log.h"
#include "server/core/socket_io.h"
#include "server/gateways/gopher_parse.h"
#include "server/proxy/connection.h"
#include "server/proxy/listener.h"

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
bool send_page(connection_context* connection, const char* header, const char* text)
{
    int n = snprintf(connection->work_buffer, sizeof connection->work_buffer, "%s%s", header, text);
    if (n < 0 || static_cast<size_t>(n) >= sizeof connection->work_buffer)
        return false;
    return relay_to_client(connection, static_cast<size_t>(n));
}

bool send_to_gopher(connection_context* connection, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

bool send_to_gopher(connection_context* connection, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int n = vsnprintf(connection->work_buffer, sizeof connection->work_buffer, format, arguments);
    va_end(arguments);
    // A request head holds at most 1024 bytes, so a cut text cannot occur;
    // it would be a request that nobody asked for.
    if (n < 0 || static_cast<size_t>(n) >= sizeof connection->work_buffer)
        return false;
    if (!socket_send(connection->origin_socket, connection->work_buffer, static_cast<size_t>(n))) {
        connection->error_code = static_cast<uint32_t>(socket_last_error());
        write_error(connection, "! Error; process_gopher() : sending the request to gopher\n");
        return false;
    }
    return true;
}

[[noreturn]] void receive_failed(connection_context* connection)
{
    write_error(connection, "! Error; process_gopher() : receiving data from gopher\n");
    cache_discard(connection);
    end_connection(connection);
}

[[noreturn]] void client_gone(connection_context* connection)
{
    if (connection->error_code != WSAECONNRESET)
        write_error(connection, "! Error; process_gopher() : Error sending data to client");
    end_connection(connection);
}

[[noreturn]] void relay_item(connection_context* connection, const char* header)
{
    if (!send_page(connection, header, ""))
        client_gone(connection);
    switch (relay_from_origin(connection)) {
    case relay_end::origin_closed:
        end_connection(connection);
    case relay_end::receive_failed:
        receive_failed(connection);
    case relay_end::send_failed:
        client_gone(connection);
    }
    end_connection(connection);
}

// Streams the menu: each entry goes out before the next line is read.
[[noreturn]] void render_menu(connection_context* connection)
{
    if (!send_page(connection, html_header, menu_head))
        client_gone(connection);
    gopher_item item;
    for (;;) {
        int got = gopher_menu_line(connection->origin_socket, &item);
        if (got == menu_line_failed) {
            connection->error_code = static_cast<uint32_t>(socket_last_error());
            if (connection->error_code == 0)
                connection->error_code = error_bad_answer;
            receive_failed(connection);
        }
        if (got == menu_line_end) {
            send_generated_by_footer(connection);
            // Straight to the browser: a cached copy ends without it.
            send_text(connection->client_socket, "</BODY>");
            end_connection(connection);
        }
        size_t length = format_menu_entry(&item, connection->work_buffer, sizeof connection->work_buffer);
        if (length > 0 && !relay_to_client(connection, length))
            client_gone(connection);
    }
}

[[noreturn]] void refuse_request(connection_context* connection)
{
    send_text(connection->client_socket, "%s%s", html_header, refused_page);
    send_error_footer(connection->client_socket);
    cache_discard(connection);
    end_connection(connection);
}

}  // namespace

void process_gopher(connection_context* connection)
{
    gopher_request request;
    if (!split_gopher_path(connection->path, &request))
        refuse_request(connection);

    switch (request.type) {
    case 0:
        if (!send_to_gopher(connection, "\r\n"))
            end_connection(connection);
        render_menu(connection);
    case '2':
        if (request.query == nullptr) {
            send_page(connection, html_header, cso_search_page);
            end_connection(connection);
        }
        if (!send_to_gopher(connection, "ph %s\nquit\n", request.query))
            end_connection(connection);
        relay_item(connection, plain_header);
    case '7':
        if (request.query == nullptr) {
            send_page(connection, html_header, gopher_search_page);
            end_connection(connection);
        }
        if (!send_to_gopher(connection, "%s\t%s\r\n", request.selector, request.query))
            end_connection(connection);
        render_menu(connection);
    default:
        break;
    }

    if (!send_to_gopher(connection, "%s\r\n", request.selector))
        end_connection(connection);
    switch (request.type) {
    case '1':
        render_menu(connection);
    case 'g':
        relay_item(connection, gif_header);
    case 'h':
        relay_item(connection, html_header);
    default:
        relay_item(connection, plain_header);
    }
}
