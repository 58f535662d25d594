// The requesters' side: connection threads and the dial page never touch
// the link; they wake the dial thread and poll the state it leaves.
#include "config/config.h"
#include "platform/error_codes.h"
#include "platform/threads.h"
#include "server/core/name_cache.h"
#include "server/dialup/dial.h"
#include "server/dialup/dial_record.h"

#include <cstring>

namespace {

constexpr unsigned first_wait_ms = 6000;
constexpr unsigned poll_ms = 500;

// Whether a failed connect or look-up may bring the link up.
bool may_dial()
{
    const config_record& c = get_config();
    dial_record& r = dial_status();
    return r.ras_loaded && r.state != link_state::connected && c.autodial_enabled != 0
           && strcmp(c.dial_entry, "(none)") != 0;
}

// Starts a dial unless one is under way, and waits for its end; true when
// the link is up afterwards. *ras_failed when the dial failed.
bool wait_for_link(bool* ras_failed)
{
    dial_record& r = dial_status();
    if (r.state != link_state::connecting) {
        r.dial_failed = false;
        event_signal(r.dial_event);
        sleep_ms(first_wait_ms);
    }
    while (r.state == link_state::connecting)
        sleep_ms(poll_ms);
    if (r.dial_failed) {
        *ras_failed = true;
        return false;
    }
    return r.state == link_state::connected;
}

}  // namespace

bool dial_connect(socket_t s, uint32_t address, uint16_t port, bool* ras_failed)
{
    *ras_failed = false;
    if (socket_connect(s, address, port))
        return true;
    int error = socket_last_error();
    if (error != WSAEHOSTUNREACH || !may_dial())
        return false;
    if (wait_for_link(ras_failed))
        return socket_connect(s, address, port);
    socket_set_last_error(error);
    return false;
}

bool dial_get_name(const char* host, uint32_t* address, bool* ras_failed)
{
    *ras_failed = false;
    if (resolve_host(host, address))
        return true;
    if (!may_dial())
        return false;
    return wait_for_link(ras_failed) && resolve_host(host, address);
}

void request_dial()
{
    event_signal(dial_status().dial_event);
}

void request_hang_up()
{
    dial_record& r = dial_status();
    r.hang_up_requested = true;
    event_signal(r.dial_event);
}
