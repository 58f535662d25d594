// The dial page and the dial action: dialling and hanging up the dial-up
// link by hand. The action holds its connection for as long as the dial or
// the hang-up takes, polling the dial-up manager's state.
#include "config/config.h"
#include "platform/threads.h"
#include "server/admin/admin_pages.h"
#include "server/core/socket_io.h"
#include "server/dialup/dial.h"
#include "server/http/made_answer.h"
#include "server/http/request.h"

#include <cstring>

namespace {

constexpr size_t choice_position = 17;  // after "/admin/dial/dial?"

bool send_page_head(socket_t s)
{
    return send_made_answer(s, "%s", no_cache_header) && send_text(s, "%s", background_line);
}

void send_dial_form(socket_t s, const config_record& c)
{
    if (!send_text(s, "Connection name : <B>%s</B><BR>", c.dial_entry)
        || !send_text(s, "<FORM ACTION=\"/admin/dial/dial\" METHOD=GET>"))
        return;
    bool sent = true;
    switch (dial_state()) {
    case link_state::not_connected:
        sent = send_text(s, "Status : <B>not connected </B>. \n")
               && send_text(s, "<INPUT NAME=\"connect\" TYPE=\"SUBMIT\" VALUE=\" Dial now\">");
        break;
    case link_state::connecting:
        sent = send_text(s, "Status : <B>connection in progress</B>.\n");
        break;
    case link_state::connected:
        sent = send_text(s, "Status : <B>connected</B>.  \n")
               && (external_link() ? send_text(s, "Connection was established out of Brimlode<br>")
                                   : send_text(s, "<INPUT NAME=\"disconnect\" TYPE=\"SUBMIT\" VALUE=\" Hang Up \">"));
        break;
    }
    if (sent)
        send_text(s, "</FORM>");
}

void dial_now(socket_t s)
{
    if (!send_text(s, "<B>Dialling ...</B><P>"))
        return;
    set_progress_socket(s);
    request_dial();
    sleep_ms(6000);
    while (dial_state() == link_state::connecting)
        sleep_ms(500);
    sleep_ms(1000);
    // The socket closes with this page; its number may soon serve another client.
    set_progress_socket(no_socket);
    // The message may be longer than one send_text line.
    if (dial_failed())
        send_long_text(s, "<HR><B>Error :</B> RAS reports : %s", ras_message_html().text);
    else
        send_long_text(s, "<HR><B>%s</B>", ras_message_html().text);
}

void hang_up_now(socket_t s)
{
    // An adopted link is never hung up here: the request would only make the
    // dial thread adopt it again, and this page would wait for ever.
    if (external_link()) {
        send_text(s, "Connection was established out of Brimlode<br>");
        return;
    }
    if (!send_text(s, "<B>Disconnecting ... </B><P>"))
        return;
    request_hang_up();
    while (dial_state() != link_state::not_connected)
        sleep_ms(500);
    send_text(s, "<B>Disconnected.</B>");
}

}  // namespace

bool serve_dial_page(http_request* request)
{
    socket_t s = request->connection.client_socket;
    const config_record& c = get_config();
    if (!send_page_head(s) || !send_text(s, "<H2>Manual control of RAS</H2><HR>"))
        return true;
    if (!ras_available())
        send_text(s, "RAS is not installed.");
    else if (strcmp(c.dial_entry, "(none)") == 0)
        send_text(s, "Connection name is not set.");
    else
        send_dial_form(s, c);
    return true;
}

bool serve_dial_action(http_request* request)
{
    socket_t s = request->connection.client_socket;
    if (!send_page_head(s))
        return true;
    if (!ras_available()) {
        send_text(s, "RAS is not installed.");
        return true;
    }
    // The form puts "connect" or "disconnect" first in the query.
    const char* path = request->path;
    if (strlen(path) > choice_position && path[choice_position] == 'c')
        dial_now(s);
    else
        hang_up_now(s);
    return true;
}
