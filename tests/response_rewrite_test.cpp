// The head the proxy passes on in place of an origin's, from the head as it
// was received.
#include "server/http/response_head.h"
#include "server/http/response_rewrite.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// 2024-03-01 12:00:00 UTC, a Friday.
constexpr int64_t now = 1709294400;
// The Date line the rewrite is expected to add when the origin sent none, built from `now` below.
// It is expected at the end of the kept fields, just before the Via and Connection lines.
const std::string our_date = "Date: Fri, 01 Mar 2024 12:00:00 GMT\r\n";

// The rewrite of the head at the start of answer, into a buffer of
// capacity bytes (the growth limit when 0); "<as it came>" when it returns 0.
std::string rewritten(const std::string& answer, size_t capacity = 0)
{
    // A 0 from find_response_head_end means no blank line closes the head. The returned offset is
    // used twice: as the length handed to the parser, and as the base of the default buffer
    // capacity.
    size_t end = find_response_head_end(answer.data(), answer.size(), 0);
    if (end == 0)
        return "<no head end>";
    auto head = std::make_unique<response_head>();
    // The head is parsed once and read twice: by rewrite_growth_limit for the capacity, and by
    // rewrite_response_head for the rewrite.
    parse_response_head(answer.data(), end, head.get());
    // A capacity of 0 means "as large as the rewrite may ever need": the received head's length
    // plus the parsed head's growth limit. TheGrowthLimitHolds checks that this sum is enough for
    // the heads that grow most.
    if (capacity == 0)
        capacity = end + rewrite_growth_limit(*head);
    std::string out(capacity, '\0');
    // The rewrite takes the received bytes for the field text and the parsed head for the
    // decisions. It returns the length written, or 0 when the head must go on unchanged: either a
    // kind of answer it does not rewrite, or a buffer too small to hold the result.
    size_t length = rewrite_response_head(answer.data(), *head, now, out.data(), out.size());
    if (length == 0)
        return "<as it came>";
    // A returned length larger than the buffer would mean bytes were counted past its end.
    EXPECT_LE(length, capacity);
    return out.substr(0, length);
}

TEST(ResponseRewrite, HopFieldsGoDateAndViaComeAndTheProxySaysItCloses)
{
    struct rewrite_case {
        const char* name;
        std::string received;
        std::string passed_on;
    } cases[] = {
        {"HTTP/1.1", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + our_date + "Via: 1.1 brimlode\r\nConnection: close\r\n\r\n"},
        {"HTTP/1.0", "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n",
         "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n" + our_date
             + "Via: 1.0 brimlode\r\nConnection: close\r\n\r\n"},
        {"the origin's Date kept, none added",
         "HTTP/1.1 200 OK\r\ndate: Thu, 29 Feb 2024 08:00:00 GMT\r\nX-A: 1\r\n\r\n",
         "HTTP/1.1 200 OK\r\ndate: Thu, 29 Feb 2024 08:00:00 GMT\r\nX-A: 1\r\nVia: 1.1 brimlode\r\nConnection: close\r\n\r\n"},
        {"hop-by-hop fields in any case",
         "HTTP/1.1 200 OK\r\nconnection: keep-alive\r\nKEEP-ALIVE: timeout=5\r\nProxy-Connection: keep-alive\r\n"
         "TE: trailers\r\nUpgrade: h2c\r\nX-Kept: 1\r\n\r\n",
         "HTTP/1.1 200 OK\r\nX-Kept: 1\r\n" + our_date + "Via: 1.1 brimlode\r\nConnection: close\r\n\r\n"},
        {"fields Connection names: case, lists, blanks, empty items, two lines",
         "HTTP/1.1 200 OK\r\nConnection: close ,, X-Secret\t,x-other\r\nX-SECRET: 1\r\nx-other: 2\r\n"
         "X-Secretive: 3\r\nConnection: X-Third\r\nX-Third: 4\r\n\r\n",
         "HTTP/1.1 200 OK\r\nX-Secretive: 3\r\n" + our_date + "Via: 1.1 brimlode\r\nConnection: close\r\n\r\n"},
        {"the framing fields stay though Connection names them",
         "HTTP/1.1 200 OK\r\nConnection: Content-Length, Transfer-Encoding\r\nContent-Length: 5\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + our_date + "Via: 1.1 brimlode\r\nConnection: close\r\n\r\n"},
        {"a Date that Connection names gives way to ours",
         "HTTP/1.1 200 OK\r\nConnection: date\r\nDate: Thu, 29 Feb 2024 08:00:00 GMT\r\n\r\n",
         "HTTP/1.1 200 OK\r\n" + our_date + "Via: 1.1 brimlode\r\nConnection: close\r\n\r\n"},
        {"Content-Length beside Transfer-Encoding: the coding frames",
         "HTTP/1.1 200 OK\r\ncontent-length: 26\r\nTransfer-Encoding: chunked\r\nContent-Length: 26\r\n\r\n",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + our_date
             + "Via: 1.1 brimlode\r\nConnection: close\r\n\r\n"},
        // One line of ours after the others: the order of the hops stays.
        {"a Via already there",
         "HTTP/1.1 200 OK\r\nVia: 1.1 cache.example, 1.0 upstream\r\nX-A: 1\r\n\r\n",
         "HTTP/1.1 200 OK\r\nVia: 1.1 cache.example, 1.0 upstream\r\nX-A: 1\r\n" + our_date
             + "Via: 1.1 brimlode\r\nConnection: close\r\n\r\n"},
        {"repeated fields keep their order",
         "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX-A: 1\r\nset-cookie: b=2\r\n\r\n",
         "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX-A: 1\r\nset-cookie: b=2\r\n" + our_date
             + "Via: 1.1 brimlode\r\nConnection: close\r\n\r\n"},
        {"blanks before the colon and around the value go, line feeds become CR LF",
         "HTTP/1.0 302 Found\nLocation :  /x  \nX-Empty:\n\n",
         "HTTP/1.0 302 Found\r\nLocation: /x\r\nX-Empty: \r\n" + our_date
             + "Via: 1.0 brimlode\r\nConnection: close\r\n\r\n"},
        {"interim answer", "HTTP/1.1 100 Continue\r\n\r\n", "<as it came>"},
        {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
         "<as it came>"},
        {"status without a number", "HTTP/1.0 OK\r\nX-A: 1\r\n\r\n", "<as it came>"},
        {"not HTTP/1.x", "HTTP/2.0 200 OK\r\nX-A: 1\r\n\r\n", "<as it came>"},
        {"no version: an HTTP/0.9 body that looks like a head", "<html>\r\nX: 1\r\n\r\n", "<as it came>"},
        {"a field line without a colon", "HTTP/1.1 200 OK\r\nConnection: X-A\r\nnot a field\r\nX-A: 1\r\n\r\n",
         "<as it came>"},
        {"a folded field line", "HTTP/1.1 200 OK\r\nConnection: keep-alive,\r\n X-A\r\nX-A: 1\r\n\r\n", "<as it came>"},
    };
    for (const rewrite_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The appended "body" sits after the head's end, so the head end is found before other
        // data; the result holds the rewritten head alone.
        EXPECT_EQ(c.passed_on, rewritten(c.received + "body"));
    }
}

TEST(ResponseRewrite, AHeadThatDoesNotFitComesAsItCame)
{
    // Both Connection and X-A are dropped here. The passed-on head is therefore the status line
    // followed directly by our Date, and it differs from the received head in length.
    const std::string answer = "HTTP/1.1 200 OK\r\nConnection: X-A\r\nX-A: 1\r\n\r\n";
    const std::string whole = rewritten(answer);
    ASSERT_EQ(0u, whole.rfind("HTTP/1.1 200 OK\r\n" + our_date, 0)) << whole;
    // A buffer of exactly the rewritten length is enough.
    EXPECT_EQ(whole, rewritten(answer, whole.size()));
    // One byte short, and the head comes as it came rather than cut.
    EXPECT_EQ("<as it came>", rewritten(answer, whole.size() - 1));
    EXPECT_EQ("<as it came>", rewritten(answer, 1));
}

// The growth limit holds for the heads that grow most: the most fields,
// each as short as it can be, with bare line feeds; and the longest head.
TEST(ResponseRewrite, TheGrowthLimitHoldsForTheHeadsThatGrowMost)
{
    // The limit of fields, each the three bytes "a:\n", each becoming the five bytes "a: \r\n",
    // gains 2 bytes per 3 received. The bare line feed of the status line gains one more. If the
    // growth limit were too small, the default capacity would fail and tiny would read "<as it
    // came>".
    std::string tiny_fields = "HTTP/1.0 200 OK\n";
    for (int i = 0; i < response_field_limit; ++i)
        tiny_fields += "a:\n";
    tiny_fields += "\n";
    std::string tiny = rewritten(tiny_fields);
    EXPECT_EQ(0u, tiny.rfind("HTTP/1.0 200 OK\r\na: \r\na: \r\n", 0)) << tiny.substr(0, 100);

    std::string longest = "HTTP/1.1 200 OK\r\nX-Long: ";
    // The 4 bytes left out are the closing "\r\n\r\n", so the head is exactly response_head_limit
    // bytes long.
    longest += std::string(response_head_limit - longest.size() - 4, 'x') + "\r\n\r\n";
    ASSERT_EQ(response_head_limit, longest.size());
    std::string passed = rewritten(longest);
    // No field is dropped and none carries a date, so the head grows by exactly the three added
    // lines.
    EXPECT_EQ(longest.size() + our_date.size() + std::string("Via: 1.1 brimlode\r\nConnection: close\r\n").size(),
              passed.size());
}

}  // namespace
