// The one thread that owns the link: it watches for a link brought up by
// hand, dials when asked, counts idle ticks while the link is up and hangs
// up a link it dialled once the link has been idle long enough. The
// library's notifier reports each dial's progress and its end.
#include "server/dialup/dial_thread.h"

#include "config/config.h"
#include "server/core/counters.h"
#include "server/core/html.h"
#include "server/core/log.h"
#include "server/dialup/dial_record.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

constexpr unsigned watch_ms = 5000;
constexpr unsigned tick_ms = 6000;
constexpr unsigned failed_dial_pause_ms = 6000;
constexpr unsigned after_hang_up_ms = 3000;
constexpr uint32_t ticks_per_minute = 10;
constexpr int watched_links = 5;

// Takes the handle out of the record and hangs it up, once, whoever of the
// thread and the notifier comes first.
void hang_up_recorded_link()
{
    dial_record& r = dial_status();
    HRASCONN link = r.ras_connection.exchange(0);
    if (link != 0)
        r.ras.hang_up(link);
}

// The active link of dial_entry, 0 when there is none; *listed tells whether
// the library could list its links at all.
HRASCONN entry_link(bool* listed)
{
    dial_record& r = dial_status();
    RASCONNA links[watched_links] = {};
    links[0].dwSize = sizeof(RASCONNA);
    uint32_t size = sizeof links;
    uint32_t count = 0;
    *listed = r.ras.enum_connections(links, &size, &count) == RAS_SUCCESS;
    if (!*listed)
        return 0;
    for (uint32_t i = 0; i < count && i < std::size(links); ++i) {
        links[i].szEntryName[RAS_MaxEntryName] = 0;
        if (strcmp(links[i].szEntryName, get_config().dial_entry) == 0)
            return links[i].hrasconn;
    }
    return 0;
}

// The link's local address from its IP projection; false while it has none.
bool take_link_address(bool with_message)
{
    dial_record& r = dial_status();
    RASPPPIPA ip{};
    ip.dwSize = sizeof ip;
    uint32_t size = sizeof ip;
    if (r.ras.projection_info(r.ras_connection, RASP_PppIp, &ip, &size) != RAS_SUCCESS)
        return false;
    ip.szIpAddress[RAS_MaxIpAddress] = 0;
    in_addr address{};
    if (inet_pton(AF_INET, ip.szIpAddress, &address) != 1 || address.s_addr == 0)
        return false;
    set_ras_address_text(ip.szIpAddress);
    r.ras_address = address.s_addr;
    r.state = link_state::connected;
    if (with_message) {
        char message[128];
        snprintf(message, sizeof message, "Connection successfuly established, our IP address : %s", ip.szIpAddress);
        set_ras_message(message);
    }
    return true;
}

void pause_unless_stopped(unsigned milliseconds)
{
    dial_record& r = dial_status();
    if (!r.stop_requested)
        event_wait(r.stop_event, milliseconds);
}

void reset_cycle()
{
    dial_record& r = dial_status();
    r.ras_connection = 0;
    r.ras_address = 0;
    r.idle_ticks = 0;
    // The progress socket stays: the dial page sets it just before it asks
    // for a dial, perhaps before this thread has come round to a new cycle,
    // and clears it itself when its page ends.
    r.state = link_state::not_connected;
    r.external_link = false;
    take_link_activity();
    r.hang_up_requested = false;
}

// Watches for a link of dial_entry that somebody else brought up, until
// a request (true) or the stop (false). An adopted link is left in the record.
bool watch_for_request(bool* adopted)
{
    dial_record& r = dial_status();
    *adopted = false;
    for (;;) {
        bool listed = false;
        HRASCONN link = entry_link(&listed);
        if (link != 0) {
            r.dial_failed = false;
            r.ras_connection = link;
            r.external_link = true;
            r.state = link_state::connecting;
            *adopted = true;
            return true;
        }
        // A stop whose signal an earlier wait used up is seen here as well.
        if (r.stop_requested)
            return false;
        if (event_wait(r.dial_event, watch_ms))
            return !r.stop_requested;
    }
}

// Dials dial_entry and waits for the notifier's end of the dial; true when
// the dial did not fail.
bool dial_link()
{
    dial_record& r = dial_status();
    const config_record& c = get_config();
    r.state = link_state::connecting;
    r.dial_failed = false;
    RASDIALPARAMSA parameters{};
    parameters.dwSize = sizeof parameters;
    snprintf(parameters.szEntryName, sizeof parameters.szEntryName, "%s", c.dial_entry);
    snprintf(parameters.szUserName, sizeof parameters.szUserName, "%s", c.dial_user);
    snprintf(parameters.szPassword, sizeof parameters.szPassword, "%s", c.dial_password);
    HRASCONN link = 0;
    uint32_t error = r.ras.dial(nullptr, nullptr, &parameters, RAS_NOTIFIER_RASDIALFUNC, ras_dial_func, &link);
    explicit_bzero(parameters.szPassword, sizeof parameters.szPassword);
    if (link != 0)
        r.ras_connection = link;
    if (error != RAS_SUCCESS)
        ras_dial_func(WM_RASDIALEVENT, RASCS_OpenPort, error);
    // Only the notifier ends the dial; a stray request in between does not.
    while (r.state == link_state::connecting && !r.dial_failed && !r.stop_requested)
        event_wait(r.dial_event, 1000);
    if (r.dial_failed) {
        // A failure notified before the handle was recorded left it to us.
        hang_up_recorded_link();
        return false;
    }
    return true;
}

// The link is gone when the library no longer knows its handle, or no longer
// lists a link of dial_entry.
bool link_gone()
{
    dial_record& r = dial_status();
    RASCONNSTATUSA status{};
    status.dwSize = sizeof status;
    if (r.ras.connect_status(r.ras_connection, &status) == RAS_ERROR_INVALID_HANDLE)
        return true;
    bool listed = false;
    HRASCONN link = entry_link(&listed);
    return listed && link == 0;
}

// Traffic is looked at before the idle count decides: a connection that
// began during the last tick (the one that asked for the dial, say) keeps
// the link up even when the count has reached its limit.
void idle_loop()
{
    dial_record& r = dial_status();
    for (;;) {
        if (r.hang_up_requested || r.stop_requested)
            return;
        bool in_use = take_link_activity() || dial_up_connections() > 0;
        uint64_t limit = static_cast<uint64_t>(ticks_per_minute) * get_config().hang_up_minutes;
        if (r.external_link || in_use)
            r.idle_ticks = 0;
        else if (r.idle_ticks > limit)
            return;
        else
            r.idle_ticks = r.idle_ticks + 1;
        if (link_gone()) {
            hang_up_recorded_link();
            r.external_link = false;
            return;
        }
        if (r.ras_address == 0)
            take_link_address(false);
        event_wait(r.dial_event, tick_ms);
    }
}

void dial_thread(void*)
{
    dial_record& r = dial_status();
    set_ras_message("");
    r.dial_failed = false;
    for (;;) {
        reset_cycle();
        bool adopted = false;
        if (!watch_for_request(&adopted))
            break;
        if (!adopted && !dial_link()) {
            pause_unless_stopped(failed_dial_pause_ms);
            if (r.stop_requested)
                break;
            continue;
        }
        take_link_address(true);
        idle_loop();
        if (r.ras_connection != 0 && !r.external_link) {
            hang_up_recorded_link();
            sleep_ms(after_hang_up_ms);
        }
        if (r.stop_requested)
            break;
    }
    // Pages and requesters that poll the state must not wait for a thread
    // that has ended.
    reset_cycle();
}

}  // namespace

void ras_dial_func(uint32_t, uint32_t state, uint32_t error)
{
    dial_record& r = dial_status();
    if (error != 0) {
        char text[512] = {};
        if (r.ras.error_string(error, text, sizeof text) == RAS_SUCCESS && text[0] != 0) {
            text[sizeof text - 1] = 0;
            set_ras_message(text);
            char safe[512];
            escape_log_text(text, safe, sizeof safe);
            write_error(nullptr, "Error; RasDialFunc() : %u : %s\n", error, safe);
        } else {
            char number[32];
            snprintf(number, sizeof number, "%u", error);
            set_ras_message(number);
            write_error(nullptr, "Error; RasDialFunc() : %u\n", error);
        }
        hang_up_recorded_link();
        r.dial_failed = true;
        r.state = link_state::not_connected;
        event_signal(r.dial_event);
        return;
    }
    switch (state) {
    case RASCS_Connected:
        r.dial_failed = false;
        r.state = link_state::connected;
        event_signal(r.dial_event);
        return;
    case RASCS_Disconnected:
        r.state = link_state::not_connected;
        return;
    case RASCS_PortOpened:
        send_progress("Port opened,<BR>");
        return;
    case RASCS_DeviceConnected: {
        RASCONNSTATUSA status{};
        status.dwSize = sizeof status;
        if (r.ras.connect_status(r.ras_connection, &status) != RAS_SUCCESS)
            status = {};
        status.szDeviceType[RAS_MaxDeviceType] = 0;
        status.szDeviceName[RAS_MaxDeviceName] = 0;
        char type[6 * sizeof status.szDeviceType];
        char name[6 * sizeof status.szDeviceName];
        escape_html(status.szDeviceType, type, sizeof type);
        escape_html(status.szDeviceName, name, sizeof name);
        send_progress("Device connected : %s; %s<BR>", type, name);
        return;
    }
    case RASCS_Authenticated:
        send_progress("Authenticated,<BR>");
        return;
    case RASCS_Projected:
        send_progress("Projected,<BR>");
        return;
    default:
        return;
    }
}

bool start_dial_thread(thread_id* thread)
{
    dial_record& r = dial_status();
    event_reset(r.dial_event);
    event_reset(r.stop_event);
    r.stop_requested = false;
    return start_thread("dial-up", dial_thread, nullptr, false, thread);
}

void end_dial_thread(thread_id thread)
{
    dial_record& r = dial_status();
    r.stop_requested = true;
    event_signal(r.dial_event);
    event_signal(r.stop_event);
    if (r.state != link_state::not_connected)
        sleep_ms(3500);
    join_thread(thread);
}
