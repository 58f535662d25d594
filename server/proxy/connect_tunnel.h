// CONNECT requests: today's browsers ask a proxy this way for https:// URLs,
// and the proxy then passes the encrypted bytes through unread.
#pragma once

#include "server/http/request.h"

#include <cstdint>

// The port a tunnel may reach; other ports would let any client speak to
// mail and other plain-text services through the proxy.
constexpr uint16_t tunnel_port = 443;

// Whether the head asks for a tunnel.
bool is_connect_request(const http_request* request);

// Cuts the head of a CONNECT request ("CONNECT host:port HTTP/1.x") into the
// record: method "CONNECT", scheme "https", the host, an empty path (so that
// the access rules see "https://host") and the port; the log names
// "CONNECT https://host:port". False for a malformed target: no port, a port
// outside 1..65535, a host that is not a name or a dotted address (an IPv6
// literal among them), or another version than HTTP/1.0 and HTTP/1.1.
bool parse_connect_request(http_request* request);

// Answers the client that the tunnel stands and relays both ways until
// either side closes; the origin socket is connected. Bytes the client sent
// after its head still wait in its socket and go first.
void run_connect_tunnel(http_request* request);
