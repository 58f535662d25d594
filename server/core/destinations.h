// Where the server may go on a client's behalf, and which host names are
// the server's own.
//
// Services that listen only on this machine's loopback trust whoever reaches
// them there; a relay that connects for any client would hand them to the
// whole network. So every outgoing connection of every service, whatever the
// spelling or the name that led to its address, passes destination_allowed
// after the name look-up and before the connect.
//
// The server's own pages answer only for names that say, as text, that they
// mean this machine. A web page's script may read any path of its own site;
// were the pages served on every host, or on every name that resolves here,
// it would read them through the proxy as content of that site.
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

// Whether host (without a port) names this machine as text: "localhost", a
// loopback address in dotted-decimal, the address of one of its interfaces,
// its host name or the first label of it; letter case and one final dot do
// not count. What the name resolves to plays no part.
bool names_this_machine(const char* host);
