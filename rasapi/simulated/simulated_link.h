// The simulated link's settings and its state, which the server's copy of the
// library and the test's own copy share through files: the settings file
// "rasapi32.sim" beside the library, and in its state directory the link's
// state, the next handle and the log of the calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct simulated_settings {
    std::string state_dir;             // ends in "/"
    std::vector<std::string> entries;  // what can be dialled
    std::string link;                  // the interface the link runs over
    std::string address;               // its local address once up
    std::vector<std::string> routes;   // unreachable while the link is down
    unsigned delay_ms = 1000;          // dial to connected
    uint32_t fail_code = 0;            // not 0: dials fail with it
    std::string fail_text;
    bool service_running = true;
};

enum class link_phase { down, connecting, connected };

struct simulated_state {
    link_phase phase = link_phase::down;
    uint32_t handle = 0;
    bool by_hand = false;              // brought up outside the server
    std::string entry;
};

// Reads the settings file beside the library; false when it is missing or
// names no state directory.
bool read_settings(simulated_settings* settings);

// The state, read and written under a lock shared by every process.
simulated_state read_state(const simulated_settings& settings);
bool write_state(const simulated_settings& settings, const simulated_state& state);
// A handle never given before in this state directory.
uint32_t take_handle(const simulated_settings& settings);

// Makes the routes reachable over the link from its address, or unreachable
// again and the address removed.
bool bring_link(const simulated_settings& settings, bool up);

// Adds a line to the call log.
void log_call(const simulated_settings& settings, const std::string& line);
