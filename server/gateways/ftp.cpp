// The FTP gateway: one ftp:// request carried out as an FTP conversation on
// the control connection that the router opened, answered to the browser as
// an HTTP/1.0 response: the file, an HTML listing, or an error page.
//
// The conversation goes greeting, USER [PASS], SIZE [CWD], PASV [or PORT],
// then TYPE and LIST, or TYPE, SIZE and RETR, then QUIT; the phase reached
// when it stops chooses the error page. What the URL carries goes into FTP
// commands, so a path, user name or password that holds a line break or a
// zero byte, or that would not fit one command, is refused before anything
// is sent to the server.
#include "server/gateways/ftp.h"

#include "server/cache/cache_copy.h"
#include "server/cache/object_store.h"
#include "server/core/html.h"
#include "server/core/log.h"
#include "server/core/socket_io.h"
#include "server/core/text.h"
#include "server/core/url.h"
#include "server/gateways/file_types.h"
#include "server/gateways/ftp_conversation.h"
#include "server/http/made_answer.h"
#include "server/http/request.h"
#include "server/http/timeout_page.h"

#include <cstdio>
#include <cstring>

namespace {

// "SIZE " + argument + CR LF stays within send_text's 299 characters.
constexpr size_t max_argument = 292;

constexpr const char challenge[] =
    "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"your account\"\r\n\r\n";
constexpr const char unauthorized[] = "HTTP/1.0 401 Unauthorized\r\n\r\n";

constexpr const char error_page_head[] =
    "HTTP/1.0 %s\r\nContent-Type: text/html\r\n\r\n"
    "<HEAD>\r\n<TITLE>FTP Error</TITLE>\r\n<HEAD>\r\n"
    "<BODY BGCOLOR=\"#C0C0C0\">\r\n<H2>FTP Error: %d</H2><PRE>\r\n";
constexpr const char error_page_end[] = "<HR></BODY>\r\n";
constexpr const char refused_url_page[] =
    "HTTP/1.0 400 Bad Request\r\nContent-Type: text/html\r\n\r\n"
    "<HEAD>\r\n<TITLE>FTP Error</TITLE>\r\n<HEAD>\r\n"
    "<BODY BGCOLOR=\"#C0C0C0\">\r\n<H2>FTP Error</H2><PRE>\r\n"
    "This URL can't be sent to an FTP server: its path, user name or password\r\n"
    "holds a line break or a zero byte, or is too long.\r\n<HR></BODY>\r\n";

constexpr const char no_such_path[] =
    "Access denied - No such file or directory.\r\nPath <B>%s</B> doesn't exist or\r\n"
    "you don't have permission to use this file.\r\n";

constexpr const char not_found[] = "404 Not Found";
constexpr const char bad_gateway[] = "502 Bad Gateway";

// The page of each phase that has one: its status and text ("%s" takes the
// path). Only a path that is not there is the browser's own failure.
struct phase_page {
    uint32_t phase;
    const char* status;
    const char* text;
};

constexpr phase_page phase_pages[] = {
    {phase_login, bad_gateway,
     "Anonymous login <B>failed</B>.\r\n"
     "FTP server perhaps doesn't support <B>anonymous</B> connection.\r\n"},
    {phase_size, not_found, no_such_path},
    {phase_cwd, not_found, no_such_path},
    {phase_type, bad_gateway, "Failed to change transfer type ASCII/IMAGE.\r\n"},
    {phase_passive, bad_gateway, "Failed to create <B>passive</B>(PASV command) data connection.\r\n"},
    {phase_retrieve, bad_gateway, "Failed to retrieve file <B>%s</B>\r\nData transmission was broken.\r\n"},
    {phase_list, bad_gateway, "Failed to list directory <B>%s</B>\r\nData transmission was broken.\r\n"},
    {phase_port, bad_gateway, "Failed to create data connection.\r\n"},
};

const phase_page* page_of_phase(uint32_t phase)
{
    for (const phase_page& page : phase_pages)
        if (page.phase == phase)
            return &page;
    return nullptr;
}

// Whether text may go into an FTP command as one argument.
bool sendable(const char* text, size_t length)
{
    return length <= max_argument && strlen(text) == length && strpbrk(text, "\r\n") == nullptr;
}

// The 401 answers end the conversation without QUIT, page or log line.
bool answer_browser(http_request* request, ftp_conversation& ftp, const char* answer)
{
    cache_discard(request->cache);
    send_made_answer(request->connection.client_socket, "%s", answer);
    ftp.answered = true;
    return false;
}

// Straight to the browser, never into the cache. Not cut at send_text's 300
// bytes: the escaped path may be six times as long as the path.
void ftp_error_page(connection_record& connection, const ftp_conversation& ftp)
{
    char path_html[max_argument * 6 + 1];
    escape_html(ftp.path, path_html, sizeof path_html);
    char text[sizeof path_html + 256];
    const phase_page* phase = page_of_phase(ftp.phase);
    snprintf(text, sizeof text, phase != nullptr ? phase->text : "", path_html);
    char page[sizeof text + sizeof error_page_head + sizeof error_page_end + 32 + made_fields_length];
    long n = format_made_answer(page, sizeof page, error_page_head, phase != nullptr ? phase->status : bad_gateway,
                                static_cast<int>(ftp.reply));
    if (n < 0)
        return;
    int rest = snprintf(page + n, sizeof page - static_cast<size_t>(n), "%s%s", text, error_page_end);
    if (rest < 0 || static_cast<size_t>(rest) >= sizeof page - static_cast<size_t>(n))
        return;
    socket_send(connection.client_socket, page, static_cast<size_t>(n + rest));
}

bool ftp_login(http_request* request, ftp_conversation& ftp)
{
    connection_record& connection = request->connection;
    ftp.phase = phase_login;
    if (!ftp_reply(connection, ftp))
        return false;
    if (ftp.reply != 220) {
        connection.error_code = error_bad_answer;
        return false;
    }

    const char* user = "ftp";
    const char* password = "-anonuser@";
    char credentials[256];
    if (request->url_user != nullptr) {
        user = request->url_user;
        password = request->url_password;
    }
    if (request->url_user != nullptr && request->url_password == nullptr) {
        const char* authorization = find_header(request, "Authorization");
        if (authorization == nullptr)
            return answer_browser(request, ftp, challenge);
        const char* space = strchr(authorization, ' ');
        if (space == nullptr)
            return answer_browser(request, ftp, unauthorized);
        size_t length = decode_base64(space + 1, credentials, sizeof credentials);
        char* colon = static_cast<char*>(memchr(credentials, ':', length));
        if (length > 200 || colon == nullptr || !sendable(credentials, length))
            return answer_browser(request, ftp, unauthorized);
        *colon = '\0';
        user = credentials;
        password = colon + 1;
        if (starts_with(ftp.path, "/~", 2))
            ++ftp.path;
    }

    if (!ftp_send(connection, "USER %s\r\n", user))
        return false;
    if (!ftp_reply(connection, ftp)) {
        ftp.reply = 530;
        return false;
    }
    if (ftp.reply == 530)
        return answer_browser(request, ftp, challenge);
    if (ftp.reply == 331) {
        if (!ftp_send(connection, "PASS %s\r\n", password))
            return false;
        if (!ftp_reply(connection, ftp)) {
            ftp.reply = 530;
            return false;
        }
        if (ftp.reply == 530)
            return answer_browser(request, ftp, unauthorized);
    }
    if (ftp.reply == 230)
        ftp.phase = phase_logged_in;
    return true;
}

// SIZE answers for files only, so a path that has a size is a file; one that
// CWD accepts is a directory; a path refused by both is still tried as a file.
bool ftp_probe_path(connection_record& connection, ftp_conversation& ftp)
{
    ftp.phase = phase_size;
    if (!ftp_command(connection, ftp, "SIZE %s\r\n", ftp.path))
        return false;
    if (ftp.reply == 213) {
        ftp.phase = phase_size_known;
        return true;
    }
    ftp.phase = phase_cwd;
    if (!ftp_command(connection, ftp, "CWD %s\r\n", ftp.path))
        return false;
    if (ftp.reply == 250)
        ftp.phase = phase_directory;
    return true;
}

// The size in a 213 answer; -1 when it is no plain number, or 0.
int64_t size_of_reply(const char* text)
{
    int64_t size = 0;
    int digits = 0;
    for (; *text >= '0' && *text <= '9'; ++text, ++digits) {
        if (digits == 18)
            return -1;
        size = size * 10 + (*text - '0');
    }
    if (digits == 0 || (*text != '\0' && *text != ' '))
        return -1;
    return size > 0 ? size : -1;
}

bool ftp_data_transmission(http_request* request, ftp_conversation& ftp)
{
    connection_record& connection = request->connection;
    bool active = ftp.phase == phase_port_accepted;

    ftp.phase = phase_type;
    if (!ftp_command(connection, ftp, "TYPE I\r\n"))
        return false;
    if (ftp.reply != 200)
        return true;

    ftp.phase = phase_size;
    ftp.size = -1;
    if (!ftp_command(connection, ftp, "SIZE %s\r\n", ftp.path))
        return false;
    if (ftp.reply == 213) {
        ftp.phase = phase_size_known;
        ftp.size = size_of_reply(ftp.reply_buffer);
    }

    if (!ftp_command(connection, ftp, "RETR %s\r\n", ftp.path))
        return false;
    if (ftp.reply != 150 && ftp.reply != 125) {
        // With a size known the path was a file that the server would not give.
        if (ftp.phase == phase_size_known)
            ftp.phase = phase_retrieve;
        return true;
    }

    if (active) {
        data_accept accepted = ftp_accept_data(connection, ftp);
        if (accepted != data_accept::accepted) {
            ftp.phase = accepted == data_accept::failed ? phase_port : phase_retrieve;
            return false;
        }
    }

    ftp.phase = phase_retrieving;
    const char* type = file_type_of(ftp.path).content_type;
    long n;
    if (ftp.size >= 0)
        n = format_made_answer(request->work_buffer, sizeof request->work_buffer,
                               "HTTP/1.0 200 \r\nContent-Length: %lld\r\nContent-Type: %s\r\n\r\n",
                               static_cast<long long>(ftp.size), type);
    else
        n = format_made_answer(request->work_buffer, sizeof request->work_buffer,
                               "HTTP/1.0 200 \r\nContent-Type: %s\r\n\r\n", type);
    ftp.header_sent = true;
    int failed_sends = n >= 0 && relay_to_client(request, static_cast<size_t>(n)) ? 0 : 1;

    char chunk[16384];
    int64_t received_bytes = 0;
    while (ftp.reply == 150 || ftp.reply == 125) {
        switch (wait_for_origin(request->cache, ftp.data_socket)) {
        case origin_wait::readable:
            break;
        case origin_wait::client_gone:
            return true;  // as when the sends fail
        case origin_wait::timed_out:
        case origin_wait::failed:
            return false;
        }
        long received = socket_recv(ftp.data_socket, chunk, sizeof chunk);
        if (received < 0) {
            connection.error_code = static_cast<uint32_t>(socket_last_error());
            return false;
        }
        if (received == 0) {
            ftp_reply(connection, ftp);  // normally 226
            continue;
        }
        received_bytes += received;
        // One failed send is forgiven; the second ends the transfer.
        if (!relay_data(request->cache, chunk, static_cast<size_t>(received)) && ++failed_sends >= 2)
            return true;
    }
    if (ftp.reply < 0)
        return false;
    // A file shorter than its SIZE would be kept under a Content-Length it
    // does not fill.
    ftp.complete = ftp.reply == 226 && (ftp.size < 0 || received_bytes == ftp.size);
    return true;
}

void ftp_quit(connection_record& connection, ftp_conversation& ftp)
{
    if (!ftp_send(connection, "QUIT\r\n") || !ftp_reply(connection, ftp))
        return;
    ftp.phase = ftp.reply == 221 ? phase_quit_done : phase_quit_refused;
}

}  // namespace

void process_ftp(http_request* request)
{
    connection_record& connection = request->connection;
    ftp_conversation ftp;
    size_t path_length = unescape_url(request->path);
    bool sendable_url = sendable(request->path, path_length);
    // Credentials in a URL are %-escaped like the path.
    for (char* text : {request->url_user, request->url_password})
        if (text != nullptr)
            sendable_url = sendable(text, unescape_url(text)) && sendable_url;
    if (!sendable_url) {
        cache_discard(request->cache);
        send_made_answer(connection.client_socket, "%s", refused_url_page);
        return;
    }
    ftp.path = request->path;

    bool succeeded = ftp_login(request, ftp);
    if (ftp.answered)
        return;
    bool page_wanted = true;
    if (succeeded && ftp.phase == phase_logged_in) {
        succeeded = ftp_probe_path(connection, ftp);
        if (!succeeded) {
            page_wanted = false;  // the browser gets no page; the log gets a line
        } else {
            bool directory = ftp.phase == phase_directory;
            succeeded = ftp_connect_data(connection, ftp);
            if (succeeded && (ftp.phase == phase_passive_data || ftp.phase == phase_port_accepted))
                succeeded = directory ? ftp_list_directory(request, ftp) : ftp_data_transmission(request, ftp);
        }
    }
    ftp_close_data(ftp);

    // Only a listing or file that came whole stays in the cache.
    if (ftp.complete)
        request->cache.body_complete = 1;
    else
        cache_discard(request->cache);

    // The log line tells where the conversation broke, not how QUIT went.
    uint32_t error_code = connection.error_code;
    int32_t reply = ftp.reply;
    uint32_t phase = ftp.phase;
    if (ftp.server_silent && !ftp.header_sent)
        send_origin_timeout_page(request);
    else if (ftp.phase == phase_login || (page_wanted && page_of_phase(ftp.phase) != nullptr))
        ftp_error_page(connection, ftp);
    // A server whose reply never came would only keep the QUIT waiting too.
    if (ftp.phase != phase_login && !ftp.control_broken)
        ftp_quit(connection, ftp);

    if (!succeeded) {
        connection.error_code = error_code;
        write_error(&connection, "! FTP Error occured : WSA(%d/%x) FTP(%d/%x)\n", static_cast<int>(error_code),
                    error_code, reply, phase);
    }
}
