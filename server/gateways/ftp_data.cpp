// The FTP data connection: passive first, active (PORT) when the server
// refuses PASV.
//
// The server names the address of a passive connection and connects to us in
// active mode, so a hostile server could use either to make the proxy talk to
// another host. The passive connection therefore always goes to the control
// connection's own peer, whatever address the 227 answer names, and an
// active connection from any other address is refused.
#include "server/gateways/ftp_conversation.h"

#include "platform/error_codes.h"
#include "server/core/connection.h"

#include <arpa/inet.h>

#include <cstring>

bool parse_passive_reply(const char* text, uint16_t* port)
{
    // Some text, "(", then six comma-separated numbers.
    const char* open = strchr(text, '(');
    if (open == nullptr || open == text)
        return false;
    const char* p = open + 1;
    int values[6];
    for (int i = 0; i < 6; ++i) {
        while (*p == ' ' || *p == '\t')
            ++p;
        int value = 0;
        int digits = 0;
        for (; *p >= '0' && *p <= '9' && digits <= 3; ++p, ++digits)
            value = value * 10 + (*p - '0');
        if (digits == 0 || digits > 3 || value > 255)
            return false;
        values[i] = value;
        if (i < 5) {
            if (*p != ',')
                return false;
            ++p;
        }
    }
    *port = static_cast<uint16_t>(values[4] * 256 + values[5]);
    return true;
}

void ftp_close_data(ftp_conversation& ftp)
{
    socket_close(ftp.data_socket);
    ftp.data_socket = no_socket;
}

// Records the socket error of the failed call and closes the data socket.
static bool data_socket_failed(connection_record& connection, ftp_conversation& ftp)
{
    connection.error_code = static_cast<uint32_t>(socket_last_error());
    ftp_close_data(ftp);
    return false;
}

bool ftp_connect_data(connection_record& connection, ftp_conversation& ftp)
{
    ftp.phase = phase_passive;
    ftp.data_socket = socket_tcp();
    if (ftp.data_socket == no_socket) {
        connection.error_code = static_cast<uint32_t>(socket_last_error());
        return false;
    }
    if (!ftp_command(connection, ftp, "PASV\r\n"))
        return false;

    if (ftp.reply == 227) {
        if (!parse_passive_reply(ftp.reply_buffer, &ftp.passive_port)) {
            connection.error_code = error_bad_answer;
            return false;
        }
        ftp.phase = phase_passive_data;
        sockaddr_in peer{};
        if (!socket_peer_address(connection.origin_socket, &peer)
            || !socket_set_timeouts(ftp.data_socket, socket_receive_timeout_ms(connection.origin_socket))
            || !socket_connect(ftp.data_socket, peer.sin_addr.s_addr, ftp.passive_port))
            return data_socket_failed(connection, ftp);
        return true;
    }

    ftp.phase = phase_port;
    sockaddr_in local{};
    sockaddr_in listening{};
    if (!socket_bind(ftp.data_socket, htonl(INADDR_ANY), 0) || !socket_listen(ftp.data_socket, 1)
        || !socket_local_address(connection.origin_socket, &local)
        || !socket_local_address(ftp.data_socket, &listening))
        return data_socket_failed(connection, ftp);
    uint32_t address = ntohl(local.sin_addr.s_addr);
    uint16_t port = ntohs(listening.sin_port);
    if (!ftp_command(connection, ftp, "PORT %u,%u,%u,%u,%u,%u\r\n", address >> 24,
                     (address >> 16) & 0xff, (address >> 8) & 0xff, address & 0xff,
                     static_cast<unsigned>(port >> 8), static_cast<unsigned>(port & 0xff)))
        return false;
    if (ftp.reply == 200)
        ftp.phase = phase_port_accepted;
    return true;
}

data_accept ftp_accept_data(connection_record& connection, ftp_conversation& ftp)
{
    listening_socket listener;
    listening_socket_attach(listener, ftp.data_socket);
    ftp.data_socket = no_socket;
    // A server that never connects must not hold the thread for ever; the
    // data connection waits as long as the control connection does.
    unsigned timeout_ms = socket_receive_timeout_ms(connection.origin_socket);
    socket_set_timeouts(listener.fd, timeout_ms);
    sockaddr_in peer{};
    socket_t s = listening_socket_accept(listener, &peer);
    int error = socket_last_error();
    listening_socket_close(listener);
    if (s == no_socket) {
        connection.error_code = static_cast<uint32_t>(error);
        return data_accept::failed;
    }
    sockaddr_in control{};
    if (!socket_peer_address(connection.origin_socket, &control)
        || control.sin_addr.s_addr != peer.sin_addr.s_addr) {
        socket_close(s);
        connection.error_code = WSAEACCES;
        return data_accept::foreign;
    }
    socket_set_timeouts(s, timeout_ms);
    ftp.data_socket = s;
    return data_accept::accepted;
}
