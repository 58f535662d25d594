// The two-way relay of the side servers and of CONNECT tunnels: bytes go
// both ways between a client and the connection made for it until one of
// them ends.
#pragma once

#include "platform/sockets.h"

// How a relay ended.
enum class relay_end {
    closed,    // a side closed; what it had sent was delivered first
    failed,    // a receive or send failed, or no buffer could be had
    stalled,   // a send made no progress for the receiving socket's send time-out
    stopping,  // the server is stopping
};

// Relays between client and other, both connected TCP sockets, until either
// side closes or fails. There is no idle time-out, but a send that takes no
// byte for the send time-out of its socket (SO_SNDTIMEO; none when 0) ends
// the relay. When one side closes, what was already received from either is
// delivered to the other before the relay returns. The stopping flag ends the
// relay at once; the sockets' shutdown at stop wakes it. The sockets keep
// their blocking mode; the caller closes them.
relay_end relay_streams(socket_t client, socket_t other);
