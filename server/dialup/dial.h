// The two operations that stand in for a plain connect and a plain name
// look-up wherever the server opens an outgoing connection, and the dial-up
// state that the error pages show.
#pragma once

#include "platform/sockets.h"

#include <cstdint>

// Connects s to address:port (network-order address); 0 on success, -1 on
// failure. *ras_failed tells whether the failure was a dial error (the page
// then shows ras_message()); otherwise socket_last_error() has the reason.
int dial_connect(socket_t s, uint32_t address, uint16_t port, int* ras_failed);

// Resolves host (resolve_host); 1 on success, 0 on failure, *ras_failed as above.
int dial_get_name(const char* host, uint32_t* address, int* ras_failed);

// Local address of the dial-up link (network order), 0 while there is none.
uint32_t ras_address();
// The last dial error text.
const char* ras_message();
