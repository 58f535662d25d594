// The two operations that stand in for a plain connect and a plain name
// look-up wherever the server opens an outgoing connection, and the dial-up
// state that the error pages show.
#pragma once

#include "platform/sockets.h"

#include <cstdint>

// Connects s to address:port (network-order address); false on failure.
// *ras_failed tells whether the failure was a dial error (the page then shows
// ras_message()); otherwise socket_last_error() has the reason.
bool dial_connect(socket_t s, uint32_t address, uint16_t port, bool* ras_failed);

// Resolves host (resolve_host); false on failure, *ras_failed as above.
bool dial_get_name(const char* host, uint32_t* address, bool* ras_failed);

// Local address of the dial-up link (network order), 0 while there is none.
uint32_t ras_address();
// The last dial error text.
const char* ras_message();

// What the administration pages show and ask of the dial-up manager.
// Whether the dial-up service was found at start-up.
bool ras_available();

enum class link_state { not_connected, connecting, connected };
link_state dial_state();
// The link was brought up outside the server and adopted.
bool external_link();
// The last dial ended in a dial error (its text is ras_message()).
bool dial_failed();
// The link's local address in dotted form, for display.
const char* ras_address_text();
// Minutes of idleness left before the link is hung up.
int minutes_to_hang_up();
// Where the progress lines of the next dial go; no_socket for nowhere.
void set_progress_socket(socket_t s);
void request_dial();
void request_hang_up();
