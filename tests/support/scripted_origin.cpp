/*
 * Turns origin_reply values into scripted-peer steps. Each connection reads the head up to the
 * blank line and any awaited body bytes. It then sends each piece, with a pause before every piece
 * when pause_ms is set, half-closes, and waits for the proxy to close. Queued replies are used
 * first, in queue order, and after them the default reply.
 */
#include "tests/support/scripted_origin.h"

bool start_origin(scripted_origin& origin, uint16_t port)
{
    // This is set anew on every start, so a default_reply filled in before start_origin is
    // replaced by this text.
    origin.default_reply = reply_of("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello");
    origin.peer.default_script = origin_script(origin.default_reply);
    if (!start_peer(origin.peer, "127.0.0.1", port))
        return false;
    origin.port = origin.peer.port;
    return true;
}

void stop_origin(scripted_origin& origin)
{
    stop_peer(origin.peer);
}

void queue_reply(scripted_origin& origin, const origin_reply& reply)
{
    queue_script(origin.peer, origin_script(reply));
}

origin_reply reply_of(const std::string& bytes)
{
    origin_reply reply;
    reply.pieces.push_back(bytes);
    return reply;
}

peer_script origin_script(const origin_reply& reply)
{
    // An empty marker text means any head is accepted. The head is taken through its blank line,
    // and what follows stays pending for the body step.
    peer_script steps = {expect_until("\r\n\r\n")};
    if (reply.body_bytes > 0)
        steps.push_back(expect_bytes(reply.body_bytes));
    for (const std::string& piece : reply.pieces) {
        if (reply.pause_ms > 0)
            steps.push_back(pause_for(reply.pause_ms));
        steps.push_back(send_text(piece));
    }
    steps.push_back(half_close());
    steps.push_back(expect_close());
    return steps;
}

std::string origin_request(scripted_origin& origin, size_t index)
{
    peer_connection c = peer_record(origin.peer, index);
    // The result is empty both when the connection never came and when it did not end within the
    // wait.
    return c.ended ? c.received : "";
}

size_t origin_connections(scripted_origin& origin)
{
    return peer_connections_ended(origin.peer);
}
