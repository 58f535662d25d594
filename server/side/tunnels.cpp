// A tunnel connection reads top to bottom in tunnel_connection: choose the
// destination (the telnet prompt or the POP3 opening may talk to the client
// first), connect, hand over what the opening kept, relay.
#include "server/side/tunnels.h"

#include "config/config.h"
#include "platform/error_codes.h"
#include "server/core/connection.h"
#include "server/core/destinations.h"
#include "server/core/log.h"
#include "server/core/socket_io.h"
#include "server/core/tcp_service.h"
#include "server/dialup/dial.h"
#include "server/side/pop3_mapping.h"
#include "server/core/relay_streams.h"
#include "server/side/telnet_prompt.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

namespace {

constexpr size_t name_size = 64;  // destination names, at most 63 characters
constexpr uint16_t telnet_port = 23;
constexpr uint16_t pop3_port = 110;
// The destination name that selects the prompt.
constexpr char telnet_name[] = "telnet";

constexpr tcp_service_texts tunnel_texts = {
    "!!! Error; start_tunnel() : socket failed! Error code : %d\n",
    "!!! Error; start_tunnel() : bind failed! Error code : %d\n",
    "!!! Eror; start_tunnel() : listen failed! Error code : %d\n",
    "!!! Error; start_tunnel() : Can't create thread!\n",
    "! Error; tunnel_thread() : Low memory!\n",
    "!Error; tunnel_thread() : accept() failed in tunnel,error code : %d\n",
    "! Error; tunnel_thread() : Can't start create thread!\n",
};

struct tunnel_template {
    uint16_t port;                 // listened on, and the destination's port
    // The telnet tunnel; the tunnel, not its destination's name, selects the
    // prompt, so a mail server called "telnet" is never sent telnet commands.
    bool prompt_first;
    char destination_name[name_size];
    tcp_service service;
};

// One client's copy of its tunnel, owned by the client's thread.
struct tunnel_client {
    connection_record connection;     // sockets and the client's address
    char destination_name[name_size];
    uint16_t destination_port;
    uint16_t listen_port;             // the tunnel's own
    bool prompt_first;                // the telnet tunnel: ask the client where to go
    bool destination_typed;           // chosen by the client: checked like any destination
    telnet_prompt prompt;             // the typed line and the negotiation kept for the destination
    char first_line[pop3_line_limit + 1];  // POP3: the USER line to replay
};

tunnel_client* client_of(connection_record* connection)
{
    static_assert(std::is_standard_layout_v<tunnel_client> && offsetof(tunnel_client, connection) == 0);
    return reinterpret_cast<tunnel_client*>(connection);
}

connection_record* new_tunnel_client(tcp_service& service)
{
    tunnel_client* client = new (std::nothrow) tunnel_client();
    if (client == nullptr)
        return nullptr;
    const tunnel_template& tunnel = *static_cast<const tunnel_template*>(service.context);
    memcpy(client->destination_name, tunnel.destination_name, name_size);
    client->destination_port = tunnel.port;
    client->listen_port = tunnel.port;
    client->prompt_first = tunnel.prompt_first;
    return &client->connection;
}

void end_tunnel_client(connection_record* connection)
{
    close_connection(*connection);
    delete client_of(connection);
}

void send_lookup_failure(socket_t s, const char* name)
{
    char safe[telnet_line_limit + 1];
    terminal_safe_text(name, safe, sizeof safe);
    send_text(s, "\r\nCan't lookup DNS name : %s\r\n", safe);
}

// Reads the typed line; false when the client went, erred or broke a limit.
bool run_telnet_prompt(tunnel_client& client)
{
    socket_t s = client.connection.client_socket;
    if (!socket_send(s, telnet_offer, sizeof telnet_offer) || !send_text(s, "%s", telnet_prompt_text))
        return false;
    telnet_prompt& prompt = client.prompt;
    telnet_prompt_begin(prompt);
    for (;;) {
        unsigned char byte;
        if (socket_recv(s, &byte, 1) != 1)
            return false;
        bool echo = false;
        telnet_take taken = telnet_prompt_take(prompt, byte, &echo);
        if (echo && !socket_send(s, &byte, 1))
            return false;
        if (taken == telnet_take::line_ended)
            break;
        if (taken != telnet_take::more)
            return false;
    }

    char name[telnet_name_limit + 1];
    uint16_t port = 0;
    switch (telnet_destination(prompt.line, name, &port)) {
    case telnet_destination_result::named:
    case telnet_destination_result::empty:
        break;
    case telnet_destination_result::name_too_long:
        send_lookup_failure(s, prompt.line);
        return false;
    case telnet_destination_result::bad_port: {
        char safe[telnet_line_limit + 1];
        terminal_safe_text(prompt.line, safe, sizeof safe);
        send_text(s, "\r\nBad port, 1 to 65535 : %s\r\n", safe);
        return false;
    }
    }
    static_assert(sizeof name <= name_size);
    memcpy(client.destination_name, name, sizeof name);
    client.destination_port = port;
    client.destination_typed = true;
    return true;
}

// Greets the client and reads up to its USER line; false when the client
// quit, went, or sent no usable USER line.
bool run_pop3_opening(tunnel_client& client)
{
    socket_t s = client.connection.client_socket;
    if (!send_text(s, "%s", pop3_greeting))
        return false;
    pop3_opening opening{};
    for (;;) {
        if (!receive_line_max(s, client.first_line, pop3_line_limit))
            return false;
        const char* answer = nullptr;
        pop3_next next = pop3_take_line(opening, client.first_line, &answer);
        if (answer != nullptr && !send_text(s, "%s", answer))
            return false;
        if (next == pop3_next::user)
            break;
        if (next != pop3_next::answer_and_read)
            return false;
    }
    const char* server = pop_server_for_user(pop3_user_name(client.first_line));
    if (server != nullptr) {
        snprintf(client.destination_name, name_size, "%s", server);
        // The administrator chose this one.
        client.destination_typed = false;
    }
    return true;
}

// Chooses the destination and connects to it; false when the client is to
// be closed (what it should read has been sent).
bool connect_dest(tunnel_client& client)
{
    connection_record& connection = client.connection;
    socket_t s = connection.client_socket;
    if (client.prompt_first && !run_telnet_prompt(client))
        return false;
    if (client.destination_port == pop3_port && !run_pop3_opening(client))
        return false;

    uint32_t address = 0;
    bool ras_failed = false;
    if (!dial_get_name(client.destination_name, &address, &ras_failed)) {
        send_lookup_failure(s, client.destination_name);
        return false;
    }
    if (client.destination_typed &&
        !may_reach(connection, client.destination_name, address, client.destination_port)) {
        char safe[name_size];
        terminal_safe_text(client.destination_name, safe, sizeof safe);
        send_text(s, "\r\nRefused : %s is an address of this machine\r\n", safe);
        return false;
    }

    // A tunnel whose destination is itself (mail_server naming this machine)
    // would connect to itself again for every connection it makes, until
    // the descriptors run out.
    char dotted[16];
    address_text(address, dotted, sizeof dotted);
    bool this_machine = (ntohl(address) >> 24) == 0 || names_this_machine(dotted);
    if (client.destination_port == client.listen_port && this_machine) {
        write_error(nullptr, "! Error; connect_dest() : %s:%d is this tunnel itself, client %s closed\n", dotted,
                    client.destination_port, connection.client_address);
        return false;
    }

    connection.origin_socket = socket_tcp();
    if (connection.origin_socket == no_socket) {
        connection.error_code = static_cast<uint32_t>(socket_last_error());
        write_error(nullptr, "! Error; connect_dest() : socket() failed, Error code : %d\n", socket_last_error());
        return false;
    }
    if (!dial_connect(connection.origin_socket, address, client.destination_port, &ras_failed)) {
        int error = socket_last_error();
        connection.error_code = static_cast<uint32_t>(error);
        if (error != WSAEHOSTUNREACH)
            write_error(nullptr, "! Error; connect_dest() : connect() failed, error code : %d\n", error);
        return false;
    }
    address_text(address, connection.origin_address, sizeof connection.origin_address);

    if (client.destination_port == telnet_port && client.prompt.negotiation_length > 0) {
        if (!socket_send(connection.origin_socket, client.prompt.negotiation, client.prompt.negotiation_length))
            return false;
        client.prompt.negotiation_length = 0;
    }
    if (client.destination_port == pop3_port) {
        // The client has had a greeting already; it gets the answer to its USER.
        char greeting[2048];
        if (!receive_line(connection.origin_socket, greeting) ||
            !send_text(connection.origin_socket, "%s\r\n", client.first_line))
            return false;
    }
    return true;
}

void tunnel_connection(connection_record* connection)
{
    tunnel_client& client = *client_of(connection);
    if (!connect_dest(client))
        return;
    sockaddr_in local{};
    uint32_t link = ras_address();
    if (link != 0 && socket_local_address(connection->origin_socket, &local) && local.sin_addr.s_addr == link)
        connection->via_dial_up = 1;
    count_connection_on(*connection);
    write_tunnel_line(connection->client_address, client.destination_name, client.destination_port);
    relay_streams(connection->client_socket, connection->origin_socket);
}

tunnel_template tunnels[] = {
    {25, false, {}, {"smtp", &tunnel_texts, false, new_tunnel_client, tunnel_connection, end_tunnel_client, nullptr, {}, {}, false}},
    {119, false, {}, {"nntp", &tunnel_texts, false, new_tunnel_client, tunnel_connection, end_tunnel_client, nullptr, {}, {}, false}},
    {23, true, {}, {"telnet", &tunnel_texts, false, new_tunnel_client, tunnel_connection, end_tunnel_client, nullptr, {}, {}, false}},
    {110, false, {}, {"pop3", &tunnel_texts, false, new_tunnel_client, tunnel_connection, end_tunnel_client, nullptr, {}, {}, false}},
};

tunnel_template& tunnel_of(tunnel_kind kind)
{
    return tunnels[static_cast<int>(kind)];
}

const char* configured_destination(tunnel_kind kind)
{
    const config_record& config = get_config();
    switch (kind) {
    case tunnel_kind::smtp:
    case tunnel_kind::pop3:
        return config.mail_server;
    case tunnel_kind::nntp:
        return config.news_server;
    case tunnel_kind::telnet:
        break;
    }
    return telnet_name;
}

}  // namespace

bool tunnel_wanted(tunnel_kind kind)
{
    if (kind == tunnel_kind::telnet)
        return get_config().telnet_enabled != 0;
    return configured_destination(kind)[0] != 0;
}

bool start_tunnel(tunnel_kind kind)
{
    tunnel_template& tunnel = tunnel_of(kind);
    snprintf(tunnel.destination_name, sizeof tunnel.destination_name, "%s", configured_destination(kind));
    tunnel.service.context = &tunnel;
    return tcp_service_start(tunnel.service, tunnel.port);
}

void stop_tunnel(tunnel_kind kind)
{
    tcp_service_stop(tunnel_of(kind).service);
}
