#include "rasapi/networkmanager/nm_vocabulary.h"

#include "rasapi/rasapi.h"

namespace {

// Mobile broadband, PPP over Ethernet or an ADSL modem, and the tunnels that
// a small office reaches the Internet through today.
constexpr link_kind kinds[] = {
    {"gsm", "gsm.username", "gsm.password"},
    {"cdma", "cdma.username", "cdma.password"},
    {"pppoe", "pppoe.username", "pppoe.password"},
    {"adsl", "adsl.username", "adsl.password"},
    {"vpn", "vpn.user-name", "vpn.secrets.password"},
    {"wireguard", nullptr, nullptr},
};

struct state_step {
    int state;
    uint32_t progress;
};

// NetworkManager's device states: prepare, config, need-auth, ip-config,
// ip-check, secondaries, activated. Waiting for secrets comes after the
// device is up; getting an address means the secrets were taken.
constexpr state_step device_steps[] = {
    {40, RASCS_PortOpened},    {50, RASCS_DeviceConnected}, {60, RASCS_DeviceConnected}, {70, RASCS_Authenticated},
    {80, RASCS_Projected},     {90, RASCS_Projected},       {100, RASCS_Projected},
};

// A VPN connection's own states: prepare, need-auth, connect, ip-config-get,
// activated.
constexpr state_step vpn_steps[] = {
    {1, RASCS_PortOpened}, {2, RASCS_PortOpened}, {3, RASCS_DeviceConnected}, {4, RASCS_Authenticated},
    {5, RASCS_Projected},
};

template <size_t n>
uint32_t progress_in(const state_step (&steps)[n], int state)
{
    for (const state_step& s : steps)
        if (s.state == state)
            return s.progress;
    return 0;
}

// nmcli's exit codes: NetworkManager not running; no such profile or device.
constexpr int exit_not_running = 8;
constexpr int exit_not_found = 10;

// What an activation failure says, and the error it is.
struct failure_words_error {
    const char* words;
    uint32_t error;
};

constexpr failure_words_error failures[] = {
    {"Secrets were required", RAS_ERROR_AUTHENTICATION_FAILURE},
    {"Login failed", RAS_ERROR_AUTHENTICATION_FAILURE},
    {"authentication", RAS_ERROR_AUTHENTICATION_FAILURE},
    {"No suitable device", RAS_ERROR_PORT_NOT_AVAILABLE},
    {"not available", RAS_ERROR_PORT_NOT_AVAILABLE},
    {"was interrupted", RAS_ERROR_DISCONNECTION},
    {"disconnected", RAS_ERROR_DISCONNECTION},
    {"NetworkManager is not running", RAS_ERROR_SERVICE_NOT_ACTIVE},
};

struct error_text {
    uint32_t error;
    const char* text;
};

constexpr error_text texts[] = {
    {RAS_SUCCESS, "The operation succeeded."},
    {RAS_ERROR_INVALID_HANDLE, "The link is gone: its handle is no longer valid."},
    {RAS_ERROR_NOT_ENOUGH_MEMORY, "Not enough memory."},
    {RAS_ERROR_INVALID_PARAMETER, "A parameter is not valid."},
    {RAS_ERROR_BUFFER_TOO_SMALL, "The buffer is too small."},
    {RAS_ERROR_INVALID_SIZE, "A record's size is not the size of that record."},
    {RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY, "The entry is not a dial-up profile of NetworkManager."},
    {RAS_ERROR_PORT_NOT_AVAILABLE, "The link's device is missing or busy."},
    {RAS_ERROR_AUTHENTICATION_FAILURE, "The user name or password was not accepted."},
    {RAS_ERROR_DISCONNECTION, "The link went down while dialling."},
    {RAS_ERROR_PROJECTION_NOT_COMPLETE, "The link has no IP address yet."},
    {RAS_ERROR_SERVICE_NOT_ACTIVE, "NetworkManager is not running."},
    {RAS_ERROR_DIAL_FAILED, "The dial failed."},
};

}  // namespace

const link_kind* find_link_kind(std::string_view type)
{
    for (const link_kind& k : kinds)
        if (type == k.type)
            return &k;
    return nullptr;
}

uint32_t progress_of_device_state(int device_state)
{
    return progress_in(device_steps, device_state);
}

uint32_t progress_of_vpn_state(int vpn_state)
{
    return progress_in(vpn_steps, vpn_state);
}

uint32_t error_of_failure(int exit_status, std::string_view words)
{
    if (exit_status == exit_not_running)
        return RAS_ERROR_SERVICE_NOT_ACTIVE;
    if (exit_status == exit_not_found)
        return RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    for (const failure_words_error& f : failures)
        if (words.find(f.words) != std::string_view::npos)
            return f.error;
    return RAS_ERROR_DIAL_FAILED;
}

const char* default_error_text(uint32_t error)
{
    for (const error_text& t : texts)
        if (t.error == error)
            return t.text;
    return nullptr;
}
