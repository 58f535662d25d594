#include "server/http/timeout_page.h"

#include "server/core/html.h"
#include "server/core/socket_io.h"
#include "server/http/request.h"

namespace {

constexpr const char origin_timeout_page[] =
    "HTTP/1.0 504 Gateway Timeout\r\nContent-Type: text/html\r\n\r\n<H2><font COLOR=\"#FF0000\">Error :</font></H2>"
    "<P> Host <B>%s</B> on port <B>%hu</B> didn't answer in time!<HR>";

}  // namespace

void send_origin_timeout_page(http_request* request)
{
    char host[host_name_limit * 6 + 1];
    escape_html(request->host, host, sizeof host);
    socket_t client = request->connection.client_socket;
    if (send_long_text(client, origin_timeout_page, host, request->port))
        send_error_footer(client);
}
