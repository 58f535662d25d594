/*
 * Each call checks connection.origin_tls afresh and routes the bytes through the TLS session when
 * there is one, otherwise through origin_socket.
 */
#include "server/core/origin_io.h"

long origin_recv(connection_record& connection, void* buffer, size_t size)
{
    if (connection.origin_tls != nullptr)
        return tls_read(connection.origin_tls, buffer, size);
    return socket_recv(connection.origin_socket, buffer, size);
}

bool origin_send(connection_record& connection, const void* data, size_t size)
{
    if (connection.origin_tls != nullptr)
        return tls_write(connection.origin_tls, data, size);
    return socket_send(connection.origin_socket, data, size);
}

bool origin_pending(const connection_record& connection)
{
    // Without TLS nothing is held outside the socket, so the answer is false.
    return connection.origin_tls != nullptr && tls_pending(connection.origin_tls);
}
