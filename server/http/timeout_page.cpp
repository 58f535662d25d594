/*
 * Answers a client whose origin did not answer in time (504) or sent no valid answer (502), naming
 * the origin's host, HTML-escaped, and its port.
 */
#include "server/http/timeout_page.h"

#include "server/core/html.h"
#include "server/core/socket_io.h"
#include "server/http/made_answer.h"
#include "server/http/request.h"

namespace {

constexpr const char origin_timeout_page[] =
    "HTTP/1.0 504 Gateway Timeout\r\nContent-Type: text/html\r\n\r\n<H2><font COLOR=\"#FF0000\">Error :</font></H2>"
    "<P> Host <B>%s</B> on port <B>%hu</B> didn't answer in time!<HR>";
constexpr const char origin_no_answer_page[] =
    "HTTP/1.0 502 Bad Gateway\r\nContent-Type: text/html\r\n\r\n<H2><font COLOR=\"#FF0000\">Error :</font></H2>"
    "<P> Host <B>%s</B> on port <B>%hu</B> sent no valid answer!<HR>";

void send_origin_page(http_request* request, const char* page)
{
    // Six bytes for each of up to host_name_limit host bytes, plus the terminator, hold the
    // escaped name.
    char host[host_name_limit * 6 + 1];
    escape_html(request->host, host, sizeof host);
    socket_t client = request->connection.client_socket;
    // The footer follows only when send_made_answer reports that the page went out.
    if (send_made_answer(client, page, host, request->port))
        send_error_footer(client);
}

}  // namespace

void send_origin_timeout_page(http_request* request)
{
    send_origin_page(request, origin_timeout_page);
}

void send_origin_no_answer_page(http_request* request)
{
    send_origin_page(request, origin_no_answer_page);
}
