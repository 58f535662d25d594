// The fixed vocabulary between NetworkManager and the dial-up calls: which
// profiles are dial-up links, where a dial's user name and password go, how
// NetworkManager's states read as dial progress, and which error number a
// failure of nmcli is.
#pragma once

#include <stdint.h>

#include <string_view>

// A kind of profile that is a dial-up link.
struct link_kind {
    const char* type;               // the profile's connection.type
    const char* user_property;      // where a dial's user name goes; nullptr: it has none
    const char* password_property;  // the secret a dial's password answers; nullptr: none
};

// The kind of a profile type; nullptr when it is no dial-up link.
const link_kind* find_link_kind(std::string_view type);

// The progress state of a device state (NetworkManager's numbers); 0 when
// the state is no step of a dial.
uint32_t progress_of_device_state(int device_state);

// The progress state of a VPN connection's state.
uint32_t progress_of_vpn_state(int vpn_state);

// The error number of a failed nmcli run: its exit code, then its words.
uint32_t error_of_failure(int exit_status, std::string_view words);

// The text of an error number for when the failure left no words of its own;
// nullptr for a number the library never answers.
const char* default_error_text(uint32_t error);
