// process_gopher: a gopher:// URL answered over the connected origin_socket.
//
// The request path names the item: "/", its type, its selector. A menu is
// streamed as an HTML page, one entry per line read; documents are relayed
// unchanged behind a header chosen by their type; CSO phone books and Gopher
// searches get a search page until the browser comes back with "?query".
// Whatever goes through relay_to_client lands in the cache object too; only
// an answer that ended in order (a menu's "." line, a document's close) is
// kept.
//
// The first line of an answer is read before its header goes out: a server
// that has no such item says so with an error item there, which makes the
// answer a 404 that is never kept, and a server silent until its time-out
// gets the browser the time-out page instead of an empty answer.
#include "server/gateways/gopher.h"

#include "server/cache/cache_copy.h"
#include "server/cache/object_store.h"
#include "server/core/log.h"
#include "server/core/socket_io.h"
#include "server/gateways/gopher_parse.h"
#include "server/http/made_answer.h"
#include "server/http/request.h"
#include "server/http/timeout_page.h"

#include "platform/error_codes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The status of an answer: the item, or the server's error item in its
// stead, which is never kept.
constexpr const char found[] = "200 ";
constexpr const char not_found[] = "404 Not Found";

constexpr const char html_type[] = "text/html";
constexpr const char plain_type[] = "text/plain";
constexpr const char gif_type[] = "image/gif";

constexpr const char menu_head[] =
    "<BODY BACKGROUND=\"gopher://localhost/admin/images/bggopher.gif\"><H1>Gopher Menu</H1><PRE>";
constexpr const char cso_search_page[] = "A CSO Search <ISINDEX>";
constexpr const char gopher_search_page[] = "A Gopher Search <ISINDEX>";
constexpr const char refused_page[] =
    "HTTP/1.0 400 Bad Request\r\nContent-Type: text/html\r\n\r\n"
    "<H2><font COLOR=\"#FF0000\">Error :</font></H2><P>This Gopher URL holds a line break or a "
    "NUL byte in its selector or query; Brimlode does not send it to the server.";

// Sends the header and text through the client's relay (and so into the cache).
bool send_page(http_request* request, const char* status, const char* type, const char* text)
{
    long n = format_made_answer(request->work_buffer, sizeof request->work_buffer,
                                "HTTP/1.0 %s\r\nContent-Type: %s\r\n\r\n%s", status, type, text);
    if (n < 0)
        return false;
    return relay_to_client(request, static_cast<size_t>(n));
}

bool send_to_gopher(http_request* request, const char* format, ...) __attribute__((format(printf, 2, 3)));

bool send_to_gopher(http_request* request, const char* format, ...)
{
    connection_record& connection = request->connection;
    // The selector and query come from the request line, so they fit this;
    // a cut text would be a request that nobody asked for.
    char text[request_line_limit + 16];
    va_list arguments;
    va_start(arguments, format);
    int n = vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text)
        return false;
    if (!socket_send(connection.origin_socket, text, static_cast<size_t>(n))) {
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

// A server without the item asked for answers with a menu whose first line
// is an error item, whatever type was asked for.
bool is_error_item(const char* line, size_t length)
{
    gopher_item item;
    return split_menu_line(line, length, &item) && item.type == '3';
}

// How the first bytes of an answer came.
enum class first_bytes { line, closed, failed, silent, client_gone };

// Receives until the first line has come whole (or gopher_line_size bytes
// without a line feed); have is then the count of bytes, all of them kept
// for the client.
first_bytes receive_first_line(http_request* request, char* buffer, size_t& have)
{
    connection_record& connection = request->connection;
    have = 0;
    while (have < gopher_line_size) {
        switch (wait_for_origin(request->cache, connection.origin_socket)) {
        case origin_wait::readable:
            break;
        case origin_wait::timed_out:
            return have == 0 ? first_bytes::silent : first_bytes::failed;
        case origin_wait::failed:
            return first_bytes::failed;
        case origin_wait::client_gone:
            return first_bytes::client_gone;
        }
        long n = socket_recv(connection.origin_socket, buffer + have, gopher_line_size - have);
        if (n < 0) {
            connection.error_code = static_cast<uint32_t>(socket_last_error());
            return first_bytes::failed;
        }
        if (n == 0)
            return first_bytes::closed;
        have += static_cast<size_t>(n);
        if (memchr(buffer, '\n', have) != nullptr)
            break;
    }
    return first_bytes::line;
}

void relay_item(http_request* request, const char* type)
{
    char first[gopher_line_size];
    size_t have = 0;
    first_bytes came = receive_first_line(request, first, have);
    if (came == first_bytes::silent) {
        cache_discard(request->cache);
        send_origin_timeout_page(request);
        return;
    }
    if (came == first_bytes::client_gone)
        return;
    const char* line_feed = static_cast<const char*>(memchr(first, '\n', have));
    bool error_item = line_feed != nullptr && is_error_item(first, static_cast<size_t>(line_feed - first) + 1);
    if (error_item)
        cache_discard(request->cache);
    if (!send_page(request, error_item ? not_found : found, type, "")
        || (have > 0 && !relay_data(request->cache, first, have))) {
        client_gone(request);
        return;
    }
    if (came == first_bytes::failed) {
        receive_failed(request);
        return;
    }
    relay_end end = came == first_bytes::closed ? relay_end::origin_closed : relay_from_origin(request->cache);
    switch (end) {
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

// Why next_menu_line read no line, when it did not.
enum class menu_wait { done, silent, client_gone };

// The next menu line, the client watched while the server is silent.
menu_line next_menu_line(http_request* request, gopher_item* item, menu_wait* wait)
{
    connection_record& connection = request->connection;
    *wait = menu_wait::done;
    switch (wait_for_origin(request->cache, connection.origin_socket)) {
    case origin_wait::readable:
        break;
    case origin_wait::timed_out:
        *wait = menu_wait::silent;
        return menu_line::failed;
    case origin_wait::client_gone:
        *wait = menu_wait::client_gone;
        return menu_line::failed;
    case origin_wait::failed:
        return menu_line::failed;
    }
    menu_line line = gopher_menu_line(connection.origin_socket, item);
    if (line == menu_line::failed) {
        connection.error_code = static_cast<uint32_t>(socket_last_error());
        if (connection.error_code == 0)
            connection.error_code = error_bad_answer;
    }
    return line;
}

// Streams the menu: each entry goes out before the next line is read. The
// first line is read before the header, which says whether it is an error.
void render_menu(http_request* request)
{
    connection_record& connection = request->connection;
    gopher_item item;
    menu_wait wait = menu_wait::done;
    menu_line line = next_menu_line(request, &item, &wait);
    if (wait == menu_wait::silent) {
        cache_discard(request->cache);
        send_origin_timeout_page(request);
        return;
    }
    if (wait == menu_wait::client_gone)
        return;
    bool error_item = line == menu_line::item && item.type == '3';
    if (error_item)
        cache_discard(request->cache);
    if (!send_page(request, error_item ? not_found : found, html_type, menu_head)) {
        client_gone(request);
        return;
    }
    for (;;) {
        switch (line) {
        case menu_line::failed:
            if (wait != menu_wait::client_gone)
                receive_failed(request);
            return;
        case menu_line::end:
            relay_generated_by_footer(request->cache);
            request->cache.body_complete = 1;
            // Straight to the browser: a cached copy ends without it.
            if (!request->cache.client_gone)
                send_text(connection.client_socket, "</BODY>");
            return;
        case menu_line::skipped:
            break;
        case menu_line::item: {
            size_t length = format_menu_entry(&item, request->work_buffer, sizeof request->work_buffer);
            if (length > 0 && !relay_to_client(request, length)) {
                client_gone(request);
                return;
            }
            break;
        }
        }
        line = next_menu_line(request, &item, &wait);
    }
}

void refuse_request(http_request* request)
{
    socket_t client = request->connection.client_socket;
    send_made_answer(client, "%s", refused_page);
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
            request->cache.body_complete = send_page(request, found, html_type, cso_search_page);
        else if (send_to_gopher(request, "ph %s\nquit\n", item.query))
            relay_item(request, plain_type);
        return;
    case '7':
        if (item.query == nullptr)
            request->cache.body_complete = send_page(request, found, html_type, gopher_search_page);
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
        relay_item(request, gif_type);
        return;
    case 'h':
        relay_item(request, html_type);
        return;
    default:
        relay_item(request, plain_type);
        return;
    }
}
