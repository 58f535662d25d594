#include "server/admin/admin.h"

#include "server/core/socket_io.h"
#include "server/proxy/connection.h"
#include "server/proxy/listener.h"

void serve_admin(connection_context* connection)
{
    send_text(connection->client_socket, "HTTP/1.0 404 Not Found\r\n\r\n<H2>Not Found</H2>");
    end_connection(connection);
}
