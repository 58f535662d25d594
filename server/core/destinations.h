// Where the server may go on a client's behalf.
//
// Services that listen only on this machine's loopback trust whoever reaches
// them there; a relay that connects for any client would hand them to the
// whole network. So every outgoing connection of every service, whatever the
// spelling or the name that led to its address, passes destination_allowed
// after the name look-up and before the connect.
#pragma once

#include <cstdint>

struct connection_record;

// Whether a client at client_address may have a connection made to
// destination (both network order): a client on loopback may go anywhere;
// others never to 127.0.0.0/8 or 0.0.0.0/8, which reach this machine.
bool destination_allowed(uint32_t client_address, uint32_t destination);

// destination_allowed for the client of connection; a refusal is written to
// the error log (with error_code error_destination_refused) and answered
// false. host is the name the client gave, port the port asked for.
bool may_reach(connection_record& connection, const char* host, uint32_t destination, uint16_t port);
