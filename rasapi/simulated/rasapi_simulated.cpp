// The dial-up library for the tests: one link over a veth pair whose far
// routes stay unreachable until a dial brings them up. A dial runs on a
// thread of the library, reporting its states through the notifier over the
// configured delay; it fails when the settings say so.
#include "rasapi/rasapi.h"
#include "simulated_link.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// dial_lock guards dialler and cancel_dial; dial_wakes wakes pause_dial as soon as cancel_dial is
// set.
std::mutex dial_lock;
std::condition_variable dial_wakes;
// A pointer, so that nothing but unload_library ends it at dlclose.
std::thread* dialler = nullptr;
// Set by end_dial, and cleared by RasDialA under the lock before a new dial thread starts.
bool cancel_dial = false;

void copy_text(char* field, size_t size, const std::string& text)
{
    // Copies at most size - 1 bytes and always writes the zero, so size must be at least 1; text
    // of 20 bytes in a field of 16 keeps 15.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(field, text.data(), n);
    field[n] = 0;
}

// Waits ms unless the dial is cancelled first; false when it was.
bool pause_dial(unsigned ms)
{
    std::unique_lock<std::mutex> guard(dial_lock);
    // The predicate makes wait_for return true once cancel_dial is set, before or during the wait,
    // so the result is negated.
    return !dial_wakes.wait_for(guard, std::chrono::milliseconds(ms), [] { return cancel_dial; });
}

void run_dial(simulated_settings settings, HRASCONN handle, std::string entry, RASDIALFUNC notifier)
{
    notifier(WM_RASDIALEVENT, RASCS_PortOpened, 0);
    // The delay is split in three, the last part taking the remainder: 1000 ms gives 333, 333 and
    // 334.
    unsigned step = settings.delay_ms / 3;
    if (!pause_dial(step))
        return;
    notifier(WM_RASDIALEVENT, RASCS_DeviceConnected, 0);
    if (!pause_dial(step))
        return;
    notifier(WM_RASDIALEVENT, RASCS_Authenticated, 0);
    if (!pause_dial(settings.delay_ms - 2 * step))
        return;
    // The state is written down before the notifier hears of the failure, so a status call made
    // from the notifier finds no link; the error comes with RASCS_ConnectDevice.
    if (settings.fail_code != 0) {
        write_state(settings, simulated_state {});
        notifier(WM_RASDIALEVENT, RASCS_ConnectDevice, settings.fail_code);
        return;
    }
    // The link is brought up and recorded before Projected and Connected, so a notifier that asks
    // for the address then gets it.
    bring_link(settings, true);
    write_state(settings, simulated_state {link_phase::connected, handle, false, entry});
    notifier(WM_RASDIALEVENT, RASCS_Projected, 0);
    notifier(WM_RASDIALEVENT, RASCS_Connected, 0);
}

// Ends the dial thread unless it is the caller (a notifier may hang up).
void end_dial()
{
    std::unique_lock<std::mutex> guard(dial_lock);
    if (dialler == nullptr)
        return;
    cancel_dial = true;
    dial_wakes.notify_all();
    // A notifier that hangs up runs on the dial thread, which cannot join itself; it only sets
    // cancel_dial, and dialler stays for a later end_dial to join.
    if (dialler->get_id() == std::this_thread::get_id())
        return;
    // The lock is released before joining, because the dial thread's pause_dial needs it to see
    // cancel_dial.
    std::thread* ending = dialler;
    dialler = nullptr;
    guard.unlock();
    ending->join();
    delete ending;
}

// Runs when the library is unloaded, so the dial thread is ended and joined first.
__attribute__((destructor)) void unload_library()
{
    end_dial();
}

bool is_current(const simulated_state& state, HRASCONN handle)
{
    // Handle 0 never names a link; otherwise the stored handle must match and the link must not be
    // down.
    return handle != 0 && state.phase != link_phase::down && state.handle == handle;
}

// The settings and the state of the link that handle names; false when the
// handle names no link that is dialling or up.
bool find_link(HRASCONN handle, simulated_settings* settings, simulated_state* state)
{
    if (!read_settings(settings))
        return false;
    *state = read_state(*settings);
    return is_current(*state, handle);
}

}  // namespace

extern "C" {

uint32_t RasDialA(const void* extensions, const char* phonebook, const RASDIALPARAMSA* params,
                  uint32_t notifier_type, RASDIALFUNC notifier, HRASCONN* connection)
{
    if (extensions != nullptr || phonebook != nullptr || params == nullptr || notifier == nullptr
        || connection == nullptr || notifier_type != RAS_NOTIFIER_RASDIALFUNC)
        return RAS_ERROR_INVALID_PARAMETER;
    if (params->dwSize != sizeof(RASDIALPARAMSA))
        return RAS_ERROR_INVALID_SIZE;
    simulated_settings settings;
    if (!read_settings(&settings))
        return RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    // strnlen keeps an unterminated name within its field.
    std::string entry(params->szEntryName, strnlen(params->szEntryName, sizeof params->szEntryName));
    log_call(settings, "RasDialA " + entry);
    bool known = false;
    for (const std::string& name : settings.entries)
        known = known || name == entry;
    if (!known)
        return RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    // One link at a time: while one is dialling or up, another dial is refused.
    if (read_state(settings).phase != link_phase::down)
        return RAS_ERROR_PORT_NOT_AVAILABLE;
    // Joins a previous dial thread that has ended but is still held in dialler.
    end_dial();
    HRASCONN handle = take_handle(settings);
    write_state(settings, simulated_state {link_phase::connecting, handle, false, entry});
    // cancel_dial and dialler are set under one lock, so end_dial always sees the new thread
    // together with a cleared flag.
    std::lock_guard<std::mutex> guard(dial_lock);
    cancel_dial = false;
    dialler = new std::thread(run_dial, settings, handle, entry, notifier);
    *connection = handle;
    return RAS_SUCCESS;
}

uint32_t RasHangUpA(HRASCONN connection)
{
    simulated_settings settings;
    if (!read_settings(&settings))
        return RAS_ERROR_INVALID_HANDLE;
    log_call(settings, "RasHangUpA " + std::to_string(connection));
    simulated_state state = read_state(settings);
    if (!is_current(state, connection))
        return RAS_ERROR_INVALID_HANDLE;
    end_dial();
    bring_link(settings, false);
    write_state(settings, simulated_state {});
    return RAS_SUCCESS;
}

uint32_t RasGetConnectStatusA(HRASCONN connection, RASCONNSTATUSA* status)
{
    if (status == nullptr)
        return RAS_ERROR_INVALID_PARAMETER;
    if (status->dwSize != sizeof(RASCONNSTATUSA))
        return RAS_ERROR_INVALID_SIZE;
    simulated_settings settings;
    simulated_state state;
    if (!find_link(connection, &settings, &state))
        return RAS_ERROR_INVALID_HANDLE;
    // While dialling, every step reads as RASCS_ConnectDevice.
    status->rasconnstate = state.phase == link_phase::connected ? RASCS_Connected : RASCS_ConnectDevice;
    status->dwError = 0;
    copy_text(status->szDeviceType, sizeof status->szDeviceType, "modem");
    copy_text(status->szDeviceName, sizeof status->szDeviceName, "Simulated modem on " + settings.link);
    return RAS_SUCCESS;
}

uint32_t RasGetErrorStringA(uint32_t error, char* buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0)
        return RAS_ERROR_INVALID_PARAMETER;
    simulated_settings settings;
    bool have_settings = read_settings(&settings);
    std::string text;
    // The configured failure text is given only when the settings are read and error is their
    // fail_code; any unlisted number becomes "Error N.".
    if (have_settings && error != 0 && error == settings.fail_code)
        text = settings.fail_text;
    else if (error == RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY)
        text = "The connection is not known.";
    else if (error == RAS_ERROR_PORT_NOT_AVAILABLE)
        text = "The link is already in use.";
    else if (error == RAS_ERROR_INVALID_HANDLE)
        text = "The link is gone.";
    else
        text = "Error " + std::to_string(error) + ".";
    copy_text(buffer, size, text);
    return RAS_SUCCESS;
}

uint32_t RasEnumEntriesA(const char* reserved, const char* phonebook, RASENTRYNAMEA* entries, uint32_t* size,
                         uint32_t* count)
{
    if (reserved != nullptr || phonebook != nullptr || entries == nullptr || size == nullptr || count == nullptr)
        return RAS_ERROR_INVALID_PARAMETER;
    // Only the first record's dwSize is checked; the others are filled in below.
    if (entries->dwSize != sizeof(RASENTRYNAMEA))
        return RAS_ERROR_INVALID_SIZE;
    simulated_settings settings;
    read_settings(&settings);
    // Three entries need 3 * 264 = 792 bytes.
    uint32_t needed = static_cast<uint32_t>(settings.entries.size() * sizeof(RASENTRYNAMEA));
    if (*size < needed) {
        *size = needed;
        *count = static_cast<uint32_t>(settings.entries.size());
        return RAS_ERROR_BUFFER_TOO_SMALL;
    }
    for (size_t i = 0; i < settings.entries.size(); ++i) {
        entries[i].dwSize = sizeof(RASENTRYNAMEA);
        copy_text(entries[i].szEntryName, sizeof entries[i].szEntryName, settings.entries[i]);
    }
    *count = static_cast<uint32_t>(settings.entries.size());
    return RAS_SUCCESS;
}

uint32_t RasGetProjectionInfoA(HRASCONN connection, uint32_t projection, void* info, uint32_t* size)
{
    if (projection != RASP_PppIp || info == nullptr || size == nullptr)
        return RAS_ERROR_INVALID_PARAMETER;
    // The size is checked before dwSize is read, so a buffer too small for the record is never
    // read.
    if (*size < sizeof(RASPPPIPA)) {
        *size = sizeof(RASPPPIPA);
        return RAS_ERROR_BUFFER_TOO_SMALL;
    }
    auto* ip = static_cast<RASPPPIPA*>(info);
    if (ip->dwSize != sizeof(RASPPPIPA))
        return RAS_ERROR_INVALID_SIZE;
    simulated_settings settings;
    simulated_state state;
    if (!find_link(connection, &settings, &state))
        return RAS_ERROR_INVALID_HANDLE;
    if (state.phase != link_phase::connected)
        return RAS_ERROR_PROJECTION_NOT_COMPLETE;
    ip->dwError = 0;
    copy_text(ip->szIpAddress, sizeof ip->szIpAddress, settings.address);
    copy_text(ip->szServerIpAddress, sizeof ip->szServerIpAddress, "");
    return RAS_SUCCESS;
}

uint32_t RasEnumConnectionsA(RASCONNA* connections, uint32_t* size, uint32_t* count)
{
    if (connections == nullptr || size == nullptr || count == nullptr)
        return RAS_ERROR_INVALID_PARAMETER;
    if (connections->dwSize != sizeof(RASCONNA))
        return RAS_ERROR_INVALID_SIZE;
    simulated_settings settings;
    simulated_state state;
    // When the settings cannot be read, state keeps its default value.
    if (read_settings(&settings))
        state = read_state(settings);
    uint32_t links = state.phase == link_phase::down ? 0 : 1;
    if (*size < links * sizeof(RASCONNA)) {
        *size = links * sizeof(RASCONNA);
        *count = links;
        return RAS_ERROR_BUFFER_TOO_SMALL;
    }
    if (links == 1) {
        connections->hrasconn = state.handle;
        copy_text(connections->szEntryName, sizeof connections->szEntryName, state.entry);
        copy_text(connections->szDeviceType, sizeof connections->szDeviceType, "modem");
        copy_text(connections->szDeviceName, sizeof connections->szDeviceName, "Simulated modem on " + settings.link);
    }
    *count = links;
    return RAS_SUCCESS;
}

int RasServiceRunning(void)
{
    simulated_settings settings;
    // Missing settings count as running, so the library is not then counted as absent.
    return !read_settings(&settings) || settings.service_running;
}

// Not part of the interface: what a test does "by hand", outside the server
// (the test loads its own copy of the library to call it).
RASAPI_EXPORT int RasSimulatedLinkByHand(const char* entry, int up)
{
    simulated_settings settings;
    if (entry == nullptr || !read_settings(&settings))
        return 0;
    if (!up) {
        // The state is written even when bringing the link down fails; 1 only when both succeed.
        bool done = bring_link(settings, false);
        return write_state(settings, simulated_state {}) && done;
    }
    bool done = bring_link(settings, true);
    return write_state(settings, simulated_state {link_phase::connected, take_handle(settings), true, entry}) && done;
}

}  // extern "C"
