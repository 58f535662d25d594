// Reads and writes of an origin connection, over TLS when the connection
// record has a session and over the plain socket otherwise: the one place
// where a relay's origin traffic chooses between them.
#pragma once

#include "server/core/connection.h"

#include <cstddef>

// Like socket_recv on origin_socket.
long origin_recv(connection_record& connection, void* buffer, size_t size);
// Like socket_send on origin_socket.
bool origin_send(connection_record& connection, const void* data, size_t size);
// Bytes of the origin that TLS holds already: a poll of the socket would not
// see them, so a wait must not begin.
bool origin_pending(const connection_record& connection);
