/*
 * Converts between what an origin sends and what a client gets through the proxy. as_origin_sent
 * strips the fields the proxy appends, found by one regex anchored at the end of the head.
 * passed_on_head goes the other way, using the proxy's own parse and rewrite functions.
 * receive_passed_on reads just enough of a relayed answer, and without_hit_age removes the Age of
 * a cache hit.
 */
#include "tests/support/passed_on.h"

#include "tests/support/net_client.h"

#include "server/http/response_head.h"
#include "server/http/response_rewrite.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <regex>

std::string as_origin_sent(const std::string& received, bool origin_dated)
{
    size_t head_end = received.find("\r\n\r\n");
    if (received.rfind("HTTP/1.", 0) != 0 || head_end == std::string::npos)
        return received;
    // Keeping the last CR LF lets the regex below anchor on "\r\n$".
    std::string head = received.substr(0, head_end + 2);  // its last line's CR LF included
    std::string body = received.substr(head_end + 4);
    // A copy stored before the proxy rewrote heads is served with its age
    // and the close alone.
    static const std::regex added("(?:(\r\nDate: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT)?"
                                  "(\r\nVia: 1\\.[01] brimlode))?(\r\nAge: [0-9]+)?\r\nConnection: close\r\n$");
    // Group 1 is the proxy's Date, group 2 its Via and group 3 the Age; a Date is only matched
    // together with a Via.
    std::smatch found;
    if (!std::regex_search(head, found, added))
        return received;
    bool dated = found[1].matched;
    // The Date check applies only when a Via marks a rewritten head: with an origin Date none may
    // be added, and without one it must be.
    if (found[2].matched) {
        EXPECT_EQ(!origin_dated, dated) << (origin_dated ? "the proxy dated an answer that had its Date:\n"
                                                         : "the proxy added no Date:\n")
                                        << head;
    }
    // The match starts at the CR LF before the first added field, so +2 points just past the last
    // origin line.
    size_t kept = static_cast<size_t>(found.position(0)) + 2;
    if (origin_dated && dated)
        kept += found[1].length();
    // The added "\r\n" restores the blank line between head and body.
    return head.substr(0, kept) + "\r\n" + body;
}

bool origin_dated(const std::string& answer)
{
    // The leading CR LF means only a field that starts a line matches; case and spaces before the
    // colon are free.
    static const std::regex date("\r\nDate[ \t]*:", std::regex::icase);
    size_t end = answer.find("\r\n\r\n");
    std::string head = end == std::string::npos ? answer : answer.substr(0, end + 2);
    return std::regex_search(head, date);
}

std::string passed_on_head(const std::string& answer)
{
    size_t end = find_response_head_end(answer.data(), answer.size(), 0);
    // An end of 0 means no complete head was found.
    if (end == 0)
        return "";
    auto head = std::make_unique<response_head>();
    parse_response_head(answer.data(), end, head.get());
    // The buffer holds the head plus the most the rewrite may add, as rewrite_growth_limit gives
    // it for this head.
    std::string passed(end + rewrite_growth_limit(*head), '\0');
    size_t length = rewrite_response_head(answer.data(), *head, static_cast<int64_t>(time(nullptr)), passed.data(),
                                          passed.size());
    passed.resize(length);
    // A zero length from the rewrite returns the origin's head unchanged instead.
    return length > 0 ? passed : answer.substr(0, end);
}

std::string receive_passed_on(int s, const std::string& sent)
{
    size_t sent_head = sent.find("\r\n\r\n");
    std::string received;
    for (;;) {
        size_t head = received.find("\r\n\r\n");
        // Without a head in sent, the raw byte count is awaited; otherwise the bytes from the
        // blank line on must match in count, since the proxy's head has a different length.
        // Example: a sent head ending at 100 with 10 body bytes needs 14 bytes from the received
        // "\r\n\r\n".
        if (sent_head == std::string::npos ? received.size() >= sent.size()
                                           : head != std::string::npos && received.size() - head >= sent.size() - sent_head)
            return received;
        // A close, a failure or 10 s of silence ends the wait with what has arrived.
        if (!receive_more(s, received))
            return received;
    }
}

std::string without_hit_age(const std::string& hit)
{
    // Group 1 keeps the closing line and the blank line, so only the Age line is cut.
    static const std::regex age("\r\nAge: [0-9]+(\r\nConnection: close\r\n\r\n)");
    std::smatch found;
    size_t end = hit.find("\r\n\r\n");
    if (end == std::string::npos)
        return hit;
    // The head includes the blank line, which the regex needs to anchor the Age to the end of the
    // head.
    std::string head = hit.substr(0, end + 4);
    if (!std::regex_search(head, found, age))
        return hit;
    return head.substr(0, static_cast<size_t>(found.position(0))) + found[1].str() + hit.substr(end + 4);
}
