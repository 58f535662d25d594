// One accept thread above normal priority and one thread per client; there
// is no pool. The thread body serves one request and ends its connection.
#include "server/proxy/proxy_service.h"

#include "config/config.h"
#include "server/core/counters.h"
#include "server/core/socket_io.h"
#include "server/core/tcp_service.h"
#include "server/http/request.h"
#include "server/proxy/router.h"

namespace {

// What a client may still send after its answer, before the close.
constexpr unsigned drain_ms = 2000;
constexpr size_t drain_limit = 64 * 1024;

constexpr tcp_service_texts proxy_texts = {
    "!!! Fatal error; proxy_start() : Socket failed! Error code : %d\n",
    "!!! Fatal error; proxy_start() : Bind failed! Error code : %d\n",
    "!!! Fatal error; proxy_start() : Listen failed! Error code : %d\n",
    "!!! Fatal error; proxy_start() : Can't create thread!\n",
    "!!! Fatal error; proxy_accept_connection() : Low memory!\n",
    "!!! Fatal error; proxy_accept_connection() : accept failed\n",
    "! Fatal Error; proxy_accept_connection() : Can't create thread\n",
};

connection_record* new_proxy_client(tcp_service&)
{
    http_request* request = new_http_request();
    return request != nullptr ? &request->connection : nullptr;
}

void serve_proxy_client(connection_record* connection)
{
    http_request* request = request_of(connection);
    count_connection_on(*connection);
    count_client_on(connection->client_address);
    proxy_process_request(request);
}

void end_proxy_client(connection_record* connection)
{
    end_connection(request_of(connection));
}

tcp_service proxy_service = {
    "proxy", &proxy_texts, true, new_proxy_client, serve_proxy_client, end_proxy_client, nullptr, {}, {}, false,
};

}  // namespace

bool proxy_start()
{
    return tcp_service_start(proxy_service, get_config().proxy_port);
}

void proxy_stop()
{
    tcp_service_stop(proxy_service);
}

void end_connection(http_request* request)
{
    connection_record& connection = request->connection;
    // Every request that holds an object finishes it, whatever became of
    // cacheable on the way: an entry left behind would stay in use for ever.
    cache_end(request->cache);
    // Counted off and the origin closed before the client's last seconds,
    // so that the counts are right by the time the client sees the end.
    // Only a served client was answered: the accept thread, which ends the
    // others, must not wait on one.
    bool answered = connection.counted != 0;
    if (answered)
        count_client_off(connection.client_address);
    socket_t client = connection.client_socket;
    connection.client_socket = no_socket;
    close_connection(connection);
    if (answered)
        drain_before_close(client, drain_ms, drain_limit);
    socket_close(client);
    delete_http_request(request);
}
