/*
 * Wraps a scripted peer so that each connection reads one line, is sent the reply mapped to that
 * exact line, is half-closed, and then waits for the partner's close. The reply table and the
 * answered count are guarded by the gopher's own lock because serving threads and test threads
 * both reach them.
 */
#include "tests/support/scripted_gopher.h"

namespace {

std::string reply_for(scripted_gopher& gopher, const std::string& request_line)
{
    std::lock_guard<std::mutex> guard(gopher.lock);
    // This is counted before the lookup, so a line with no scripted reply still counts as
    // answered, and it gets an empty reply.
    ++gopher.answered;
    auto found = gopher.replies.find(request_line);
    return found != gopher.replies.end() ? found->second : "";
}

}  // namespace

bool start_gopher(scripted_gopher& gopher)
{
    // so_far.came.back() is what expect_line just took, line feed included, which is why
    // script_reply keys must end in a line feed.
    gopher.peer.default_script = {
        expect_line(),
        send_made([&gopher](const peer_connection& so_far) { return reply_for(gopher, so_far.came.back()); }),
        half_close(),
        expect_close(),
    };
    if (!start_peer(gopher.peer))
        return false;
    gopher.port = gopher.peer.port;
    return true;
}

void stop_gopher(scripted_gopher& gopher)
{
    stop_peer(gopher.peer);
}

void script_reply(scripted_gopher& gopher, const std::string& request_line, const std::string& reply)
{
    std::lock_guard<std::mutex> guard(gopher.lock);
    gopher.replies[request_line] = reply;
}

std::string gopher_received(scripted_gopher& gopher, size_t index)
{
    peer_connection c = peer_record(gopher.peer, index);
    // A connection that did not end within the wait gives this marker text, so a test can tell it
    // apart from one that sent nothing.
    return c.ended ? c.received : "<never came>";
}

size_t gopher_answered(scripted_gopher& gopher)
{
    std::lock_guard<std::mutex> guard(gopher.lock);
    return gopher.answered;
}
