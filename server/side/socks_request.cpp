/*
 * Reads one SOCKS 4 or 4a request from the client socket into socks_request, field by field, and
 * logs and returns false at the first failure. The fixed head comes whole from receive_exactly.
 * The user id, and for 4a the host name, come from receive_field, one byte at a time, so nothing
 * after the request is consumed. The bytes the relay needs stay on the socket.
 */
#include "server/side/socks_request.h"

#include "server/core/log.h"

#include <arpa/inet.h>

namespace {

// Receives exactly size bytes, however the network cut them; false when
// the connection closed or failed first.
bool receive_exactly(socket_t s, void* buffer, size_t size)
{
    char* at = static_cast<char*>(buffer);
    // A single socket_recv may return fewer bytes than asked, so the loop moves on by what came
    // until size reaches zero.
    while (size > 0) {
        long n = socket_recv(s, at, size);
        // Zero means the peer closed, and a negative value means an error.
        if (n <= 0)
            return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

enum class field_end { read, too_long, failed };

// A NUL-ended field, one byte at a time so that nothing after it is taken.
field_end receive_field(socket_t s, char (&field)[socks_field_size])
{
    for (size_t i = 0; i < socks_field_size; ++i) {
        if (socket_recv(s, &field[i], 1) != 1)
            return field_end::failed;
        if (field[i] == 0)
            return field_end::read;
    }
    // Every byte was non-NUL, so the last one is overwritten to keep the field a terminated
    // string.
    field[socks_field_size - 1] = 0;
    return field_end::too_long;
}

void report_receive_failure()
{
    write_error(nullptr, "!Error; parse_socks_request() : recv() failed, error code %d\n", socket_last_error());
}

}  // namespace

bool socks4a_address(uint32_t address)
{
    uint32_t host_order = ntohl(address);
    return host_order != 0 && host_order <= 0xff;
}

bool parse_socks_request(socket_t s, socks_request& request)
{
    // This clears the host, so a plain SOCKS 4 request leaves host[0] at zero, which
    // connect_destination tests.
    request = {};
    uint8_t version = 0;
    if (!receive_exactly(s, &version, 1)) {
        report_receive_failure();
        return false;
    }
    if (version != socks_version) {
        write_error(nullptr, "!Error; parse_socks_request() : version %hu not supported.\n",
                    static_cast<unsigned short>(version));
        return false;
    }
    if (!receive_exactly(s, &request.command, 1)) {
        report_receive_failure();
        return false;
    }
    if (request.command != socks_command_connect && request.command != socks_command_bind) {
        write_error(nullptr, "!Error; parse_socks_request() : unknown command : %hu\n",
                    static_cast<unsigned short>(request.command));
        return false;
    }
    // The port and address are stored in network order, just as they arrived.
    if (!receive_exactly(s, &request.port, sizeof request.port)) {
        write_error(nullptr, "!Error; parse_socks_request() : bad Port, socket error : %hu\n",
                    static_cast<unsigned short>(socket_last_error()));
        return false;
    }
    if (!receive_exactly(s, &request.address, sizeof request.address)) {
        write_error(nullptr, "!Error; parse_socks_request() : bad IP\n");
        return false;
    }
    switch (receive_field(s, request.user_id)) {
    case field_end::read:
        break;
    case field_end::too_long:
        write_error(nullptr, "!Error; parse_socks_request() : USERID too long\n");
        return false;
    case field_end::failed:
        report_receive_failure();
        return false;
    }
    // A plain SOCKS 4 request has no host field after the user id.
    if (!socks4a_address(request.address))
        return true;
    switch (receive_field(s, request.host)) {
    case field_end::read:
        return true;
    case field_end::too_long:
        write_error(nullptr, "!Error; parse_socks_request() : host name too long\n");
        return false;
    case field_end::failed:
        report_receive_failure();
        return false;
    }
    return false;
}
