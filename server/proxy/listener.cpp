// One accept thread above normal priority and one thread per client; there
// is no pool. A stopped listener is not restarted while the server runs.
#include "server/proxy/listener.h"

#include "config/config.h"
#include "platform/error_codes.h"
#include "platform/sockets.h"
#include "platform/threads.h"
#include "server/admin/status_page.h"
#include "server/cache/object_store.h"
#include "server/core/log.h"
#include "server/core/server.h"
#include "server/proxy/connection.h"
#include "server/proxy/router.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr unsigned connection_timeout_ms = 600000;  // 10 minutes without data ends a connection

listening_socket listener;
// Joined by proxy_stop, so that a restart never meets the old accept thread.
thread_id accept_thread;
bool accept_thread_running = false;

// After a fatal failure the accept thread stops the listener itself this way;
// proxy_stop then only joins it.
bool stop_listening()
{
    set_server_stopping(true);
    return listening_socket_stop(listener);
}

void connection_thread(void* argument)
{
    connection_context* connection = static_cast<connection_context*>(argument);
    count_connections(1, 0);
    socket_set_timeouts(connection->client_socket, connection_timeout_ms);
    count_client_on(connection->client_address);
    proxy_process_request(connection);
}

void proxy_accept_connection(void*)
{
    for (;;) {
        connection_context* connection = new (std::nothrow) connection_context();
        if (connection == nullptr) {
            write_error(nullptr, "!!! Fatal error; proxy_accept_connection() : Low memory!\n");
            stop_listening();
            break;
        }

        sockaddr_in peer{};
        connection->client_socket = listening_socket_accept(listener, &peer);
        if (connection->client_socket == no_socket) {
            if (socket_last_error() != WSAEINTR) {
                write_error(nullptr, "!!! Fatal error; proxy_accept_connection() : accept failed\n");
                stop_listening();
            }
            delete connection;
            break;
        }

        // Without secure interfaces every address serves: no need to ask
        // on which one the client arrived.
        sockaddr_in local{};
        if (get_config().secure_interfaces[0] != 0
            && (!socket_local_address(connection->client_socket, &local)
                || !is_secure_interface(local.sin_addr.s_addr))) {
            socket_close(connection->client_socket);
            delete connection;
            continue;
        }

        address_text(peer.sin_addr.s_addr, connection->client_address,
                     sizeof connection->client_address);

        if (!start_thread(connection_thread, connection)) {
            write_error(nullptr, "! Fatal Error; proxy_accept_connection() : Can't create thread\n");
            socket_close(connection->client_socket);
            delete connection;
            stop_listening();
            break;
        }
    }
    listening_socket_close(listener);
}

}  // namespace

int proxy_start()
{
    const config_record& config = get_config();
    set_server_stopping(false);

    socket_t s = socket_tcp();
    if (s == no_socket) {
        write_error(nullptr, "!!! Fatal error; proxy_start() : Socket failed! Error code : %d\n",
                    socket_last_error());
        return 0;
    }
    if (!socket_bind(s, htonl(INADDR_ANY), config.proxy_port)) {
        write_error(nullptr, "!!! Fatal error; proxy_start() : Bind failed! Error code : %d\n",
                    socket_last_error());
        socket_close(s);
        return 0;
    }
    // A short queue drops the SYNs of a burst of clients, and each waits a
    // second or more to retry; the kernel caps the length at somaxconn.
    if (!socket_listen(s, SOMAXCONN)) {
        write_error(nullptr, "!!! Fatal error; proxy_start() : Listen failed! Error code : %d\n",
                    socket_last_error());
        socket_close(s);
        return 0;
    }
    listening_socket_attach(listener, s);
    if (!start_thread(proxy_accept_connection, nullptr, true, &accept_thread)) {
        write_error(nullptr, "!!! Fatal error; proxy_start() : Can't create thread!\n");
        listening_socket_close(listener);
        return 0;
    }
    accept_thread_running = true;
    return 1;
}

int proxy_stop()
{
    bool stopped = stop_listening();
    if (accept_thread_running) {
        join_thread(accept_thread);
        accept_thread_running = false;
    }
    return stopped ? 1 : 0;
}

bool is_secure_interface(uint32_t address)
{
    const char* allowed = get_config().secure_interfaces;
    if (allowed[0] == 0)
        return true;
    char text[16];
    address_text(address, text, sizeof text);
    if (strcmp(text, "127.0.0.1") == 0)
        return true;
    // A plain substring test: 10.0.0.1 is also found inside 10.0.0.12.
    return strstr(allowed, text) != nullptr;
}

void end_connection(connection_context* connection)
{
    count_connections(-1, -connection->via_dial_up);
    count_client_off(connection->client_address);
    socket_close(connection->client_socket);
    socket_close(connection->origin_socket);
    // Every connection that holds an object finishes it, whatever became of
    // cacheable on the way: an entry left behind would stay in use for ever.
    cache_end(connection);
    delete connection;
    end_thread();
}
