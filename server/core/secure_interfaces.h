// Which clients a service serves: the one rule for every TCP and UDP
// service of the server.
#pragma once

#include <cstdint>

// Whether clients that arrive on this local address (network order) are
// served: always when secure_interfaces is empty or the address is
// 127.0.0.1, else when its dotted text occurs anywhere in secure_interfaces.
bool is_secure_interface(uint32_t address);

// Whether the client of an accepted TCP connection s, at client_address
// (network order), is served.
bool serves_client(int s, uint32_t client_address);
// Whether a datagram from client_address that arrived on local_address (both
// network order) is served.
bool serves_datagram(uint32_t local_address, uint32_t client_address);
