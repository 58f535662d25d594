#include "tests/support/passed_on.h"

#include <gtest/gtest.h>

#include <regex>

std::string as_origin_sent(const std::string& received, bool origin_dated)
{
    size_t head_end = received.find("\r\n\r\n");
    if (received.rfind("HTTP/1.", 0) != 0 || head_end == std::string::npos)
        return received;
    std::string head = received.substr(0, head_end + 2);  // its last line's CR LF included
    std::string body = received.substr(head_end + 4);
    static const std::regex added("(\r\nDate: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT)?"
                                  "\r\nVia: 1\\.[01] brimlode\r\nConnection: close\r\n$");
    std::smatch found;
    if (!std::regex_search(head, found, added))
        return received;
    bool dated = found[1].matched;
    EXPECT_EQ(!origin_dated, dated) << (origin_dated ? "the proxy dated an answer that had its Date:\n"
                                                     : "the proxy added no Date:\n")
                                    << head;
    size_t kept = static_cast<size_t>(found.position(0)) + 2;
    if (origin_dated && dated)
        kept += found[1].length();
    return head.substr(0, kept) + "\r\n" + body;
}
