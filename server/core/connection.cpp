/*
 * Keeps the active-connection counters in step with a connection record and tears the record down.
 * The counted flag makes the count happen once.
 */
#include "server/core/connection.h"

#include "server/core/counters.h"

void count_connection_on(connection_record& connection)
{
    if (connection.counted)
        return;
    connection.counted = 1;
    count_connections(1, connection.via_dial_up);
}

void close_connection(connection_record& connection)
{
    if (connection.counted) {
        connection.counted = 0;
        // Negating via_dial_up undoes the dial-up change made when the connection was counted on.
        count_connections(-1, -connection.via_dial_up);
    }
    tls_close(connection.origin_tls);
    connection.origin_tls = nullptr;
    socket_close(connection.client_socket);
    socket_close(connection.origin_socket);
    // No longer names the closed sockets.
    connection.client_socket = no_socket;
    connection.origin_socket = no_socket;
}
