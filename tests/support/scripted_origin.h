// A fake origin server on loopback for the proxy's tests: it answers each
// connection with the next scripted reply (well-formed or not, slow, cut
// short, binary) and keeps the bytes each connection brought, so that a test
// can see exactly what the proxy sent on.
//
// Connections are served one after another, in the order they arrive. For
// each one the origin reads the request head and the body bytes the reply
// asks for, sends the reply's pieces, closes its sending side and then reads
// on until the proxy closes, so that bytes sent too many are recorded too.
#pragma once

#include "tests/support/scripted_peer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct origin_reply {
    std::vector<std::string> pieces;  // sent in order, each with one send
    int pause_ms = 0;                 // before each piece: a slow origin
    size_t body_bytes = 0;            // request body awaited after the head
};

struct scripted_origin {
    scripted_peer peer;
    uint16_t port = 0;
    origin_reply default_reply;  // when no reply is queued; set by start_origin
};

// Listens on 127.0.0.1 at port, or at a port of the system's choice; false
// when it cannot.
bool start_origin(scripted_origin& origin, uint16_t port = 0);
void stop_origin(scripted_origin& origin);

// The reply of the next connection that finds no reply queued before it.
void queue_reply(scripted_origin& origin, const origin_reply& reply);
// A reply in one piece.
origin_reply reply_of(const std::string& bytes);
// What the origin does for one connection, as steps of a scripted peer.
peer_script origin_script(const origin_reply& reply);

// Waits until count connections have ended (10 s at most); the request
// bytes of connection index (from 0), or "" when it never came.
std::string origin_request(scripted_origin& origin, size_t index);
// Connections ended so far.
size_t origin_connections(scripted_origin& origin);
