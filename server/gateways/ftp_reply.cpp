// Commands and replies on the FTP control connection.
//
// A reply may span several lines; only its last line ("code text") counts.
// Lines are taken with a peek-based reader, so that the bytes of the next
// reply never leave the socket before they are asked for.
#include "server/gateways/ftp_conversation.h"

#include "platform/error_codes.h"
#include "server/core/socket_io.h"
#include "server/core/connection.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

int ftp_reply_line_code(const char* line, size_t length)
{
    if (length < 3)
        return -1;
    for (int i = 0; i < 3; ++i)
        if (line[i] < '0' || line[i] > '9')
            return -1;  // a leading blank is caught here too
    if (length > 3 && line[3] != ' ')
        return -1;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

int ftp_read_reply(socket_t s, char* buffer)
{
    // Each line waits at most the socket's time-out, so a server that keeps
    // sending lines of a reply that never ends is stopped by a deadline of
    // the same length for the whole reply.
    using clock = std::chrono::steady_clock;
    unsigned timeout_ms = socket_receive_timeout_ms(s);
    clock::time_point deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        memset(buffer, 0, ftp_reply_size);
        size_t whole = receive_cut_line(s, buffer, ftp_reply_size, ftp_reply_line_limit,
                                        timeout_ms > 0 ? &deadline : nullptr);
        if (whole == 0)
            return -1;
        // The line end goes, as far as it was kept.
        size_t length = whole < ftp_reply_size ? whole : ftp_reply_size - 1;
        if (length > 0 && buffer[length - 1] == '\n')
            --length;
        if (length > 0 && buffer[length - 1] == '\r')
            --length;
        buffer[length] = '\0';
        int code = ftp_reply_line_code(buffer, length);
        if (code < 0)
            continue;
        size_t text = length > 4 ? 4 : length;
        memmove(buffer, buffer + text, length - text + 1);
        return code;
    }
}

bool ftp_reply(connection_record& connection, ftp_conversation& ftp)
{
    ftp.reply = ftp_read_reply(connection.origin_socket, ftp.reply_buffer);
    if (ftp.reply >= 0)
        return true;
    // A peer that closed, or a reply that is no reply or never ends, leaves
    // no socket error.
    int error = socket_last_error();
    connection.error_code = error != 0 ? static_cast<uint32_t>(error) : error_bad_answer;
    ftp.control_broken = true;
    ftp.server_silent = error == WSAETIMEDOUT;
    return false;
}

bool ftp_send(connection_record& connection, const char* format, ...)
{
    // send_text's 300-byte limit; arguments are checked against it before
    // the conversation starts, so no command loses its line end.
    char command[300];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(command, sizeof command, format, arguments);
    va_end(arguments);
    if (!send_text(connection.origin_socket, "%s", command)) {
        connection.error_code = static_cast<uint32_t>(socket_last_error());
        return false;
    }
    return true;
}

bool ftp_command(connection_record& connection, ftp_conversation& ftp, const char* format, ...)
{
    char command[300];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(command, sizeof command, format, arguments);
    va_end(arguments);
    return ftp_send(connection, "%s", command) && ftp_reply(connection, ftp);
}
