// Without a dial-up link the operations are a plain connect and a plain
// look-up, and no failure is ever a dial error.
#include "server/dialup/dial.h"

#include "server/core/name_cache.h"

int dial_connect(socket_t s, uint32_t address, uint16_t port, int* ras_failed)
{
    *ras_failed = 0;
    return socket_connect(s, address, port) ? 0 : -1;
}

int dial_get_name(const char* host, uint32_t* address, int* ras_failed)
{
    *ras_failed = 0;
    return resolve_host(host, address) ? 1 : 0;
}

uint32_t ras_address()
{
    return 0;
}

const char* ras_message()
{
    return "";
}
