// Without a dial-up link the operations are a plain connect and a plain
// look-up, and no failure is ever a dial error.
#include "server/dialup/dial.h"

#include "config/config.h"
#include "server/core/name_cache.h"

bool dial_connect(socket_t s, uint32_t address, uint16_t port, bool* ras_failed)
{
    *ras_failed = false;
    return socket_connect(s, address, port);
}

bool dial_get_name(const char* host, uint32_t* address, bool* ras_failed)
{
    *ras_failed = false;
    return resolve_host(host, address);
}

uint32_t ras_address()
{
    return 0;
}

const char* ras_message()
{
    return "";
}

bool ras_available()
{
    return false;
}

link_state dial_state()
{
    return link_state::not_connected;
}

bool external_link()
{
    return false;
}

bool dial_failed()
{
    return false;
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
