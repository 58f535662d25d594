// The dial-up manager as the rest of the server sees it: the two operations
// that stand in for a plain connect and a plain name look-up wherever the
// server opens an outgoing connection, the link's state for the pages, and
// its start and stop.
#pragma once

#include "platform/sockets.h"

#include <cstdint>

// Loads "rasapi32.so" from the program directory and starts the dial
// thread. Without the library dial-up is off, silently; a library that
// cannot be used is reported in the error log. Either way the server runs on.
void load_RAS_dll();
// Ends the dial thread (hanging up a link it dialled) and unloads the library.
void stop_dial();

// Connects s to address:port (network-order address), dialling the link
// first when the destination is unreachable; false on failure.
// *ras_failed tells whether the failure was a dial error (the page then shows
// ras_message()); otherwise socket_last_error() has the reason.
bool dial_connect(socket_t s, uint32_t address, uint16_t port, bool* ras_failed);

// Resolves host (resolve_host), dialling when that fails; false on failure,
// *ras_failed as above.
bool dial_get_name(const char* host, uint32_t* address, bool* ras_failed);

// Local address of the dial-up link (network order), 0 while there is none.
uint32_t ras_address();

// A copy of one of the manager's texts, taken under its lock.
struct dial_text {
    char text[512];
};
// The last dial error text, or the line that says the link is up.
dial_text ras_message();
// The link's local address in dotted form, for display.
dial_text ras_address_text();
// ras_message() escaped for an HTML page: the library's error texts come
// from the system and may hold any character.
struct dial_page_text {
    char text[6 * sizeof(dial_text::text)];
};
dial_page_text ras_message_html();

// Whether the dial-up library was found and the dial thread runs.
bool ras_available();

enum class link_state { not_connected, connecting, connected };
link_state dial_state();
// The link was brought up outside the server and adopted.
bool external_link();
// The last dial ended in a dial error (its text is ras_message()).
bool dial_failed();
// Minutes of idleness left before the link is hung up.
int minutes_to_hang_up();
// Where the progress lines of the next dial go; no_socket for nowhere. Once
// this returns with no_socket, nothing more is sent to the former socket.
void set_progress_socket(socket_t s);
void request_dial();
void request_hang_up();
