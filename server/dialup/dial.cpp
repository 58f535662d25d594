// Without a dial-up link the operations are a plain connect and a plain
// look-up, and no failure is ever a dial error.
#include "server/dialup/dial.h"

#include "config/config.h"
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

int ras_available()
{
    return 0;
}

int dial_state()
{
    return 0;
}

int external_link()
{
    return 0;
}

int dial_failed()
{
    return 0;
}

const char* ras_address_text()
{
    return "";
}

// No link, so no idle time counted yet.
int minutes_to_hang_up()
{
    return static_cast<int>(get_config().hang_up_minutes);
}

void set_progress_socket(socket_t)
{
}

void request_dial()
{
}

void request_hang_up()
{
}
