// The simulated dial-up link: a copy of the test build of "rasapi32.so" in the
// server's program directory, with its settings file beside it. The link
// runs over our end of a veth pair (tests/support/far_network.h); until it
// is dialled, its routes are unreachable, so a connect fails with "host
// unreachable" and a look-up through a resolver out there fails. A dial
// brings the routes up from the link's own address after delay_ms. The far
// side needs a route back to that address through the pair.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct simulated_dialup {
    std::string program_dir;                  // the server's program directory ("/" at the end)
    std::string state_dir;                    // the library's state and call log: a directory of the test
    std::vector<std::string> entries{"Office link"};
    std::string link;                         // our end of the veth pair
    std::string address;                      // the link's local address, given at dial ("10.66.0.2")
    std::vector<std::string> routes;          // far destinations ("198.51.100.0/24")
    unsigned delay_ms = 1500;                 // dial to connected; the progress states spread over it
    uint32_t fail_code = 0;                   // not 0: every dial fails after the delay with it ...
    std::string fail_text;                    // ... and this text
    bool service_running = true;              // false: the library says its service is not running
};

// Copies the library into program_dir, writes its settings, makes the routes
// unreachable and the link down.
bool install_simulated_dialup(const simulated_dialup& d);
// Rewrites the settings (to make the next dial fail or succeed, ...).
bool update_simulated_dialup(const simulated_dialup& d);
// Brings the link for entry up (or down) outside the server, as a user would by hand.
bool simulated_link_by_hand(const simulated_dialup& d, const std::string& entry, bool up);
// The link is up (dialled or by hand).
bool simulated_link_up(const simulated_dialup& d);
// The calls the library received, one per line in order ("RasDialA Office link", "RasHangUpA 3").
std::vector<std::string> simulated_calls(const simulated_dialup& d);
// RasDialA calls so far.
int simulated_dial_count(const simulated_dialup& d);
