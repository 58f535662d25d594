// The two fields that end the head of every answer the proxy makes itself.
#include "server/core/socket_io.h"
#include "server/http/made_answer.h"
#include "tests/support/made_head.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

namespace {

// The instant that add_made_fields is given; the fields it writes for it must be exactly
// known_fields.
constexpr int64_t known_now = 784111777;
constexpr const char known_fields[] = "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nConnection: close\r\n";

// Each case's text is followed by spare '#' bytes, so the buffer's capacity is the text plus
// spare.
struct placing_case {
    const char* name;
    std::string text;
    std::string expected;  // empty: refused, text unchanged
    size_t spare;          // room beyond the text
};

// The fields go just before the first blank line of the head, so a blank line later in the body
// stays put. Any text without a CRLF CRLF, including one ending its lines with bare line feeds, is
// refused.
TEST(MadeAnswer, AddsTheFieldsLastInTheHeadOrRefusesUntouched)
{
    const std::string fields = known_fields;
    const placing_case cases[] = {
        {"fields before", "HTTP/1.0 200 \r\nContent-Type: text/html\r\n\r\n<PRE>",
         "HTTP/1.0 200 \r\nContent-Type: text/html\r\n" + fields + "\r\n<PRE>", 100},
        {"status line alone", "HTTP/1.0 401 Unauthorized\r\n\r\n",
         "HTTP/1.0 401 Unauthorized\r\n" + fields + "\r\n", 100},
        {"a blank line in the body too", "HTTP/1.0 200 \r\nA: 1\r\n\r\nx\r\n\r\ny",
         "HTTP/1.0 200 \r\nA: 1\r\n" + fields + "\r\nx\r\n\r\ny", 100},
        {"exactly room", "HTTP/1.0 404 Not Found\r\n\r\nbody", "HTTP/1.0 404 Not Found\r\n" + fields + "\r\nbody",
         made_fields_length},
        {"one byte short", "HTTP/1.0 404 Not Found\r\n\r\nbody", "", made_fields_length - 1},
        {"no blank line", "HTTP/1.0 200 \r\nContent-Type: text/html\r\n", "", 100},
        {"bare line feeds", "HTTP/1.0 200 \nContent-Type: text/html\n\n", "", 100},
        {"nothing", "", "", 100},
    };
    for (const placing_case& c : cases) {
        SCOPED_TRACE(c.name);
        // With spare equal to made_fields_length the fields fill the buffer exactly; one byte less
        // and the call must return -1.
        std::string buffer = c.text + std::string(c.spare, '#');
        long n = add_made_fields(buffer.data(), c.text.size(), buffer.size(), known_now);
        if (c.expected.empty()) {
            EXPECT_EQ(n, -1);
            // A refusal leaves every byte alone, the '#' filler included, so nothing half-written
            // is left behind.
            EXPECT_EQ(buffer, c.text + std::string(c.spare, '#'));
        } else {
            ASSERT_EQ(n, static_cast<long>(c.expected.size()));
            EXPECT_EQ(buffer.substr(0, static_cast<size_t>(n)), c.expected);
        }
    }
}

TEST(MadeAnswer, FormatsWithinItsBufferOnly)
{
    // Room for a 39-byte text, its terminator and the two fields.
    char out[40 + made_fields_length];
    long n = format_made_answer(out, sizeof out, "HTTP/1.0 %s\r\n\r\n", "400 Bad Request");
    ASSERT_GT(n, 0);
    EXPECT_EQ(without_made_fields(std::string(out, static_cast<size_t>(n))), "HTTP/1.0 400 Bad Request\r\n\r\n");
    // 39 bytes and a terminator fill the room the format has; 40 do not fit.
    std::string fits = "HTTP/1.0 200 \r\n\r\n" + std::string(39 - 17, 'x');
    // fits is 17 head bytes plus 22 'x', 39 in all, so the answer is 39 + made_fields_length bytes
    // long.
    EXPECT_EQ(format_made_answer(out, sizeof out, "%s", fits.c_str()), static_cast<long>(39 + made_fields_length));
    // A 40-byte text plus its terminator would need one byte more than out holds, so the call
    // returns -1.
    EXPECT_EQ(format_made_answer(out, sizeof out, "%s", (fits + "x").c_str()), -1);
    // A buffer holding no more than the fields refuses even an empty text.
    EXPECT_EQ(format_made_answer(out, made_fields_length, "%s", ""), -1);
}

// Formats t in UTC in the form the Date field uses, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string date_of(time_t t)
{
    char text[40];
    struct tm broken {};
    gmtime_r(&t, &broken);
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &broken);
    return text;
}

// The failures the check reports of answer, kept from the test itself.
int faults_found(std::string (*check)(const std::string&), const std::string& answer)
{
    // Failures are gathered here instead of being reported, so the faults this test expects do not
    // fail it.
    testing::TestPartResultArray results;
    {
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        // The reporter's scope ends before the count is taken.
        check(answer);
    }
    return results.size();
}

// The tests' check of a made head fails each fault it is there to find.
TEST(MadeAnswer, TheTestsCheckFailsEveryMisplacedOrWrongField)
{
    // The check compares Date against the clock, so a Date an hour old counts as a fault.
    const std::string now = date_of(time(nullptr));
    const std::string body = "\r\n<H2>x</H2>";
    EXPECT_EQ("HTTP/1.0 200 \r\nA: 1\r\n" + body,
              without_made_fields("HTTP/1.0 200 \r\nA: 1\r\nDate: " + now + "\r\nConnection: close\r\n" + body));
    // Each answer holds one fault: a missing field, the wrong order, a field that is not last, a
    // duplicate, keep-alive, an old or obsolete date, a wrong weekday, UTC in place of GMT, or Age
    // between the two fields.
    const std::string wrong[] = {
        "HTTP/1.0 200 \r\nA: 1\r\n" + body,
        "HTTP/1.0 200 \r\nConnection: close\r\nDate: " + now + "\r\n" + body,
        "HTTP/1.0 200 \r\nDate: " + now + "\r\nA: 1\r\nConnection: close\r\n" + body,
        "HTTP/1.0 200 \r\nDate: " + now + "\r\nDate: " + now + "\r\nConnection: close\r\n" + body,
        "HTTP/1.0 200 \r\nConnection: close\r\nDate: " + now + "\r\nConnection: close\r\n" + body,
        "HTTP/1.0 200 \r\nDate: " + now + "\r\nConnection: keep-alive\r\n" + body,
        "HTTP/1.0 200 \r\nDate: " + date_of(time(nullptr) - 3600) + "\r\nConnection: close\r\n" + body,
        "HTTP/1.0 200 \r\nDate: Sunday, 06-Nov-94 08:49:37 GMT\r\nConnection: close\r\n" + body,
        "HTTP/1.0 200 \r\nDate: " + std::string(now.rfind("Mon", 0) == 0 ? "Tue" : "Mon") + now.substr(3)
            + "\r\nConnection: close\r\n" + body,
        "HTTP/1.0 200 \r\nDate: " + now.substr(0, 26) + "UTC\r\nConnection: close\r\n" + body,
        "HTTP/1.0 200 \r\nDate: " + now + "\r\nAge: 1\r\nConnection: close\r\n" + body,
    };
    for (const std::string& answer : wrong) {
        SCOPED_TRACE(answer);
        EXPECT_GT(faults_found(without_made_fields, answer), 0);
    }
    // For a served copy, Age must sit between Date and Connection; the two calls below check that
    // a missing Age and an Age before Date both fail.
    EXPECT_EQ("HTTP/1.0 200 \r\n" + body,
              without_served_copy_fields("HTTP/1.0 200 \r\nDate: " + now + "\r\nAge: 12\r\nConnection: close\r\n" + body));
    EXPECT_GT(faults_found(without_served_copy_fields,
                           "HTTP/1.0 200 \r\nDate: " + now + "\r\nConnection: close\r\n" + body),
              0);
    EXPECT_GT(faults_found(without_served_copy_fields,
                           "HTTP/1.0 200 \r\nAge: 12\r\nDate: " + now + "\r\nConnection: close\r\n" + body),
              0);
}

// What a socket pair's far end received once the near end is closed.
std::string sent_by(bool (*send)(socket_t, const std::string&), const std::string& page, bool* sent)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        ADD_FAILURE() << "socketpair: " << strerror(errno);
        return {};
    }
    // The far end is read only after send returns and the near end is closed, so the whole page
    // must fit in the send buffer of the near end.
    int size = 1 << 20;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    *sent = send(pair[0], page);
    // Closing the near end lets the reads below stop at end of file.
    close(pair[0]);
    std::string received;
    char chunk[4096];
    for (ssize_t n; (n = read(pair[1], chunk, sizeof chunk)) > 0;)
        received.append(chunk, static_cast<size_t>(n));
    close(pair[1]);
    return received;
}

// Sends the page through a "%s" format, so its text is never read as a format.
bool send_page(socket_t s, const std::string& page)
{
    return send_made_answer(s, "%s", page.c_str());
}

TEST(MadeAnswer, SendsAPageAsLongAsALongTextWholeAndALongerOneNotAtAll)
{
    const std::string head = "HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n";
    // One byte under long_text_size, leaving room for the terminator; what arrives is the page
    // plus the two fields.
    std::string longest = head + std::string(long_text_size - 1 - head.size(), 'x');
    bool sent = false;
    std::string received = sent_by(send_page, longest, &sent);
    EXPECT_TRUE(sent);
    EXPECT_EQ(received.size(), longest.size() + made_fields_length);
    EXPECT_TRUE(without_made_fields(received) == longest);

    // One byte more is refused outright: the far end receives nothing.
    received = sent_by(send_page, longest + "x", &sent);
    EXPECT_FALSE(sent);
    EXPECT_EQ(received, "");
}

}  // namespace
