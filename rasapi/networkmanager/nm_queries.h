// The questions the library asks NetworkManager through nmcli, each one run
// with a time-out, and their answers parsed out of untrusted text.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

// Why a question got no answer: an error number and NetworkManager's words.
struct nm_failure {
    uint32_t error = 0;
    std::string words;
};

struct nm_profile {
    std::string name, uuid, type;
};

struct nm_active {
    std::string name, uuid, type;
    std::string device;  // its interface; may be empty
    std::string state;   // "activating", "activated", "deactivating"
};

constexpr int nm_query_ms = 10000;
constexpr size_t nm_words_limit = 511;

// NetworkManager answers and says it is running.
bool nm_running();

// All connection profiles, in nmcli's order.
bool nm_profiles(std::vector<nm_profile>& profiles, nm_failure& failure);

// The active connections, in nmcli's order.
bool nm_active_connections(std::vector<nm_active>& active, nm_failure& failure,
                           const std::atomic<bool>* stop = nullptr);

// The profile named name, exactly.
bool nm_find_profile(const std::string& name, nm_profile& profile, nm_failure& failure,
                     const std::atomic<bool>* stop);

// The state number of a device, or of a VPN connection; -1 when unknown.
int nm_device_state(const std::string& device, const std::atomic<bool>* stop);
int nm_vpn_state(const std::string& uuid, const std::atomic<bool>* stop);

// The first IPv4 address of an active connection, dotted; empty while it has
// none. false when nmcli failed.
bool nm_address(const std::string& uuid, std::string& address, nm_failure& failure);

// Fills failure from a run that did not succeed.
struct nmcli_result;
void nm_fail(const nmcli_result& run, nm_failure& failure);
