// A fake Gopher server on loopback for the gateway's tests: it answers each
// request line with the reply scripted for it (menus with odd lines, LF-only
// lines, documents of any bytes) and keeps the bytes each connection brought,
// so that a test sees exactly what the proxy sent, or that it sent nothing.
//
// Connections are served one after another. For each one the server reads up
// to the first line feed, sends the reply scripted for that line (nothing for
// an unknown line), closes its sending side and reads on until the proxy
// closes, so that bytes after the first line are recorded too (a CSO query's
// "quit"). A connection that brings no line feed gets no reply.
#pragma once

#include "tests/support/scripted_peer.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

struct scripted_gopher {
    scripted_peer peer;
    uint16_t port = 0;
    std::mutex lock;                             // of replies and answered
    std::map<std::string, std::string> replies;  // by request line, its line feed included
    size_t answered = 0;                         // connections whose request line came
};

// Listens on 127.0.0.1 at a port of the system's choice; false when it cannot.
bool start_gopher(scripted_gopher& gopher);
void stop_gopher(scripted_gopher& gopher);

void script_reply(scripted_gopher& gopher, const std::string& request_line, const std::string& reply);

// Waits until index + 1 connections have ended (10 s at most); the bytes of
// connection index (from 0), or "<never came>".
std::string gopher_received(scripted_gopher& gopher, size_t index);
// Connections that brought a request line so far. A reply is only sent after
// the count went up, so once a client has had its answer the count is final.
size_t gopher_answered(scripted_gopher& gopher);
