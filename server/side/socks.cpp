// Each client is served on a thread of its own: its request, the outgoing
// connection (or for BIND, the one incoming connection), then the relay.
#include "server/side/socks.h"

#include "config/config.h"
#include "platform/error_codes.h"
#include "platform/test_seams.h"
#include "server/core/connection.h"
#include "server/core/destinations.h"
#include "server/core/log.h"
#include "server/core/name_cache.h"
#include "server/core/tcp_service.h"
#include "server/dialup/dial.h"
#include "server/core/relay_streams.h"
#include "server/side/socks_request.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <new>

namespace {

constexpr unsigned out_timeout_ms = 600000;
constexpr uint8_t reply_granted = 90;
constexpr uint8_t reply_refused = 91;
constexpr int bind_backlog = 10;
constexpr uint16_t dns_port = 53;

constexpr tcp_service_texts socks_texts = {
    "!Error; start_socks() : socket failed! Error code : %d\n",
    "!Error; start_socks()  : bind failed! Error code : %d\n",
    "!!! Error; start_socks()  : listen failed! Error code : %d\n",
    "!!! Error; start_socks()  : can't create thread, error code \n",
    // The service goes on: only this client is closed.
    "!Error; socks_loop() : Low memory, client closed\n",
    "!Error; socks_loop() : accept() failed; error code : %d\n",
    "! Error; socks_loop() : can't start create thread, error code  %d\n",
};

struct socks_client {
    connection_record connection;  // first: the service hands this on
    socks_request request;
    // The reply's DSTPORT and DSTIP (network order): the request's, or for
    // BIND the listening port and then the peer that connected.
    uint16_t reply_port;
    uint32_t reply_address;
    // What the access log names: the destination's address, the 4a host
    // name, or the peer of a BIND.
    char destination_text[socks_field_size];
};

// The Internet side's address for BIND replies; 0 until learned.
std::atomic<uint32_t> interface_address{0};

socks_client* client_of(connection_record* connection)
{
    return reinterpret_cast<socks_client*>(connection);
}

// Sends the 8-byte reply as three sends; whether the last one went.
bool socks_reply(socks_client& client, bool granted)
{
    socket_t s = client.connection.client_socket;
    uint8_t head[2] = {0, granted ? reply_granted : reply_refused};
    socket_send(s, head, sizeof head);
    socket_send(s, &client.reply_port, sizeof client.reply_port);
    return socket_send(s, &client.reply_address, sizeof client.reply_address);
}

// The interface address for a BIND reply into *reply: the dial-up link's
// while it is up, else the address that routes towards dns_server, learned
// once. The link's address is never kept: after a hang-up it is nobody's.
bool get_inetadrr(uint32_t* reply)
{
    uint32_t link = ras_address();
    if (link != 0) {
        *reply = link;
        return true;
    }
    uint32_t learned = interface_address;
    if (learned != 0) {
        *reply = learned;
        return true;
    }
    // A connected datagram socket learns the route's source address without
    // sending anything, so a DNS server that takes no TCP does as well.
    socket_t probe = socket_udp();
    if (probe == no_socket) {
        write_error(nullptr, "!Warning 1; get_inetadrr() : not possible to get address of internet interface\n");
        return false;
    }
    uint32_t server = 0;
    if (!resolve_host(get_config().dns_server, &server)) {
        write_error(nullptr, "!Warning 2; get_inetadrr() : not possible to get address of internet interface\n");
        socket_close(probe);
        return false;
    }
    sockaddr_in local{};
    if (!socket_connect(probe, server, dns_port) || !socket_local_address(probe, &local)
        || local.sin_addr.s_addr == 0) {
        write_error(nullptr, "!Warning 3; get_inetadrr() : not possible to get address of internet interface\n");
        socket_close(probe);
        return false;
    }
    interface_address = local.sin_addr.s_addr;
    *reply = local.sin_addr.s_addr;
    socket_close(probe);
    return true;
}

// CONNECT: the destination's connection in connection.origin_socket, the
// reply sent; false when the client is done with.
bool connect_destination(socks_client& client)
{
    connection_record& connection = client.connection;
    const socks_request& request = client.request;
    client.reply_port = request.port;
    client.reply_address = request.address;
    uint32_t destination = request.address;
    bool ras_failed = false;
    if (request.host[0] != 0) {
        if (!dial_get_name(request.host, &destination, &ras_failed)) {
            char host[4 * socks_field_size];
            escape_log_text(request.host, host, sizeof host);
            write_error(nullptr, "! Error; socks_relay() : can't resolve %s\n", host);
            socks_reply(client, false);
            return false;
        }
        snprintf(client.destination_text, sizeof client.destination_text, "%s", request.host);
    } else {
        address_text(destination, client.destination_text, sizeof client.destination_text);
    }
    if (!may_reach(connection, client.destination_text, destination, ntohs(request.port))) {
        socks_reply(client, false);
        return false;
    }
    connection.origin_socket = socket_tcp();
    if (connection.origin_socket == no_socket) {
        connection.error_code = static_cast<uint32_t>(socket_last_error());
        write_error(nullptr, "! Error; socks_relay() : socket() failed. Error code : %d\n", socket_last_error());
        socks_reply(client, false);
        return false;
    }
    socket_set_timeouts(connection.origin_socket, seam_timeout_ms(out_timeout_ms));
    if (!dial_connect(connection.origin_socket, destination, ntohs(request.port), &ras_failed)) {
        int error = socket_last_error();
        connection.error_code = static_cast<uint32_t>(error);
        if (error != WSAETIMEDOUT)
            write_error(nullptr, "! Error; socks_relay() : connect() failed, error code : %d\n", error);
        socks_reply(client, false);
        return false;
    }
    address_text(destination, connection.origin_address, sizeof connection.origin_address);
    return socks_reply(client, true);
}

// BIND: a listening socket on the Internet side, its address in the first
// reply, the one peer that connects in the second.
bool accept_peer(socks_client& client)
{
    connection_record& connection = client.connection;
    client.reply_port = 0;
    client.reply_address = htonl(INADDR_ANY);
    uint32_t interface = 0;
    if (!get_inetadrr(&interface)) {
        socks_reply(client, false);
        return false;
    }
    socket_t s = socket_tcp();
    if (s == no_socket) {
        write_error(nullptr, "!Error; socks_relay() : socket failed! Error code : %d\n", socket_last_error());
        socks_reply(client, false);
        return false;
    }
    if (!socket_bind(s, htonl(INADDR_ANY), 0)) {
        write_error(nullptr, "!Error; socks_relay()  : bind failed! Error code : %d\n", socket_last_error());
        socket_close(s);
        socks_reply(client, false);
        return false;
    }
    sockaddr_in bound{};
    if (!socket_listen(s, bind_backlog) || !socket_local_address(s, &bound)) {
        write_error(nullptr, "!!! Eror; socks_relay()  : listen failed! Error code : %d\n", socket_last_error());
        socket_close(s);
        socks_reply(client, false);
        return false;
    }
    client.reply_port = bound.sin_port;
    client.reply_address = interface;
    if (!socks_reply(client, true)) {
        socket_close(s);
        return false;
    }
    // No time-out for the peer, but a client that leaves ends the wait.
    if (socket_wait(s, connection.client_socket) != socket_wait_end::readable) {
        socket_close(s);
        return false;
    }
    listening_socket listener;
    listening_socket_attach(listener, s);
    sockaddr_in peer{};
    connection.origin_socket = listening_socket_accept(listener, &peer);
    listening_socket_close(listener);
    if (connection.origin_socket == no_socket) {
        int error = socket_last_error();
        connection.error_code = static_cast<uint32_t>(error);
        if (error != WSAEINTR)
            write_error(nullptr, "!Error; socks_loop() : accept() failed; error code : %d\n", error);
        socks_reply(client, false);
        return false;
    }
    socket_set_timeouts(connection.origin_socket, seam_timeout_ms(out_timeout_ms));
    client.reply_port = peer.sin_port;
    client.reply_address = peer.sin_addr.s_addr;
    address_text(peer.sin_addr.s_addr, client.destination_text, sizeof client.destination_text);
    address_text(peer.sin_addr.s_addr, connection.origin_address, sizeof connection.origin_address);
    return socks_reply(client, true);
}

connection_record* new_socks_client(tcp_service&)
{
    socks_client* client = new (std::nothrow) socks_client{};
    return client != nullptr ? &client->connection : nullptr;
}

void serve_socks_client(connection_record* connection)
{
    socks_client& client = *client_of(connection);
    if (!parse_socks_request(connection->client_socket, client.request))
        return;
    bool ready = client.request.command == socks_command_connect ? connect_destination(client) : accept_peer(client);
    if (!ready)
        return;
    sockaddr_in local{};
    uint32_t link = ras_address();
    if (link != 0 && socket_local_address(connection->origin_socket, &local) && local.sin_addr.s_addr == link)
        connection->via_dial_up = 1;
    count_connection_on(*connection);
    write_socks_line(connection->client_address, client.destination_text, ntohs(client.reply_port));
    relay_streams(connection->client_socket, connection->origin_socket);
}

void end_socks_client(connection_record* connection)
{
    close_connection(*connection);
    delete client_of(connection);
}

tcp_service socks_service = {
    "socks", &socks_texts, false, new_socks_client, serve_socks_client, end_socks_client, nullptr, {}, {}, false,
};

}  // namespace

bool start_socks()
{
    interface_address = 0;
    return tcp_service_start(socks_service, get_config().socks_port);
}

void stop_socks()
{
    tcp_service_stop(socks_service);
}
