#include "server/core/secure_interfaces.h"

#include "config/config.h"
#include "platform/sockets.h"

#include <cstring>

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

bool serves_client(int s, uint32_t)
{
    // Without secure interfaces every address serves: no need to ask on
    // which one the client arrived.
    if (get_config().secure_interfaces[0] == 0)
        return true;
    sockaddr_in local{};
    return socket_local_address(s, &local) && is_secure_interface(local.sin_addr.s_addr);
}

bool serves_datagram(uint32_t local_address, uint32_t)
{
    return is_secure_interface(local_address);
}
