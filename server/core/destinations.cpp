#include "server/core/destinations.h"

#include "platform/sockets.h"
#include "server/core/address_class.h"
#include "server/core/connection.h"
#include "server/core/log.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace {

// Host names are at most 253 characters.
constexpr size_t longest_name = 255;

bool reaches_this_machine(uint32_t address)
{
    address_class kind = classify_address(address);
    return kind == address_class::loopback || kind == address_class::this_network;
}

}  // namespace

bool destination_allowed(uint32_t client_address, uint32_t destination)
{
    return classify_address(client_address) == address_class::loopback || !reaches_this_machine(destination);
}

bool may_reach(connection_record& connection, const char* host, uint32_t destination, uint16_t port)
{
    in_addr client{};
    if (inet_pton(AF_INET, connection.client_address, &client) == 1 && destination_allowed(client.s_addr, destination))
        return true;
    connection.error_code = error_destination_refused;
    char address[16];
    address_text(destination, address, sizeof address);
    // The name came from the client: no control byte of it reaches the log.
    char name[longest_name + 1];
    snprintf(name, sizeof name, "%s", host);
    for (char* c = name; *c != 0; ++c)
        if (static_cast<unsigned char>(*c) < ' ' || *c == 0x7f)
            *c = '?';
    write_error(&connection,
                "! Refused; may_reach() : client %s may not reach %s:%u (%s), an address of this machine\n",
                connection.client_address, name, static_cast<unsigned>(port), address);
    return false;
}
