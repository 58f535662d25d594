#include "server/core/destinations.h"

#include "platform/sockets.h"
#include "server/core/address_class.h"
#include "server/core/connection.h"
#include "server/core/log.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Host names are at most 253 characters; anything longer is nobody's.
constexpr size_t longest_name = 255;

bool reaches_this_machine(uint32_t address)
{
    address_class kind = classify_address(address);
    return kind == address_class::loopback || kind == address_class::this_network;
}

// The name in lower case without its final dot, into out; false when it
// does not fit or is empty.
bool plain_name(const char* host, char* out, size_t size)
{
    size_t length = strlen(host);
    if (length > 0 && host[length - 1] == '.')
        --length;
    if (length == 0 || length >= size)
        return false;
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<char>(tolower(static_cast<unsigned char>(host[i])));
    out[length] = 0;
    return true;
}

// Interfaces come and go (a dial-up link), so they are asked each time;
// only requests for the server's own pages ask.
bool is_interface_address(uint32_t address)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (const ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next)
        if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET)
            found = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == address;
    freeifaddrs(list);
    return found;
}

bool is_host_name(const char* name)
{
    char own[longest_name + 1] = {};
    if (gethostname(own, sizeof own - 1) != 0 || !plain_name(own, own, sizeof own))
        return false;
    if (strcmp(name, own) == 0)
        return true;
    size_t label = strcspn(own, ".");
    return own[label] == '.' && strlen(name) == label && strncmp(name, own, label) == 0;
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

bool names_this_machine(const char* host)
{
    char name[longest_name + 1];
    if (!plain_name(host, name, sizeof name))
        return false;
    if (strcmp(name, "localhost") == 0 || strcmp(name, "::1") == 0)
        return true;
    // inet_pton takes the dotted-decimal spelling alone, one text per
    // address: "127.1" or "2130706433" are names here, not addresses.
    in_addr address{};
    if (inet_pton(AF_INET, name, &address) == 1)
        return classify_address(address.s_addr) == address_class::loopback || is_interface_address(address.s_addr);
    return is_host_name(name);
}
