// The shape in which requests reach the origin, end to end: what a scripted
// origin receives of each request, the pages of the heads that are refused
// (each arriving whole, the connection closed in order, never reset over
// what the client still sent), today's request sizes, a body cut at its
// Content-Length, and the client's control bytes as the logs write them.
#include "tests/support/made_head.h"
#include "tests/support/net_client.h"
#include "tests/support/network_test.h"
#include "tests/support/passed_on.h"
#include "tests/support/scripted_origin.h"
#include "tests/support/test_ports.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

const std::string origin_hello = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello";
const std::string html_head = "Content-Type: text/html\r\n\r\n";

std::string bad_request_page(const std::string& reason)
{
    return "HTTP/1.0 400 Bad Request\r\n" + html_head
           + "<H2>Bad Request</H2><HR>Brimlode can't serve the request: " + reason + ".";
}

const std::string request_line_too_long_page =
    "HTTP/1.0 414 URI Too Long\r\n" + html_head
    + "<H2>URI Too Long</H2><HR>Brimlode can't serve a request whose request line is longer than 8190 bytes.";
const std::string headers_too_large_page =
    "HTTP/1.0 431 Request Header Fields Too Large\r\n" + html_head
    + "<H2>Request Header Fields Too Large</H2><HR>Brimlode can't serve a request with more than 100 header "
      "lines, a header line longer than 8190 bytes or a head longer than 32768 bytes.";

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// What the client read, and how the connection ended.
struct answer {
    std::string bytes;
    bool reset = false;   // ended by a reset, not by the server's orderly close
    bool closed = false;  // ended at all within the time-out
};

// Sends request and then more (in a send of its own, as a client that goes
// on sending a body the server did not want), and reads to the end.
answer exchange(const std::string& request, const std::string& more = "")
{
    answer a;
    int s = connect_to("127.0.0.1", proxy_port);
    if (s < 0) {
        a.bytes = "<no connection>";
        return a;
    }
    send_all(s, request);
    if (!more.empty())
        send_all(s, more);
    char buffer[4096];
    while (wait_readable(s, 10000)) {
        ssize_t n = recv(s, buffer, sizeof buffer, 0);
        if (n > 0) {
            a.bytes.append(buffer, static_cast<size_t>(n));
            continue;
        }
        a.closed = true;
        a.reset = n < 0 && errno == ECONNRESET;
        break;
    }
    close(s);
    return a;
}

std::string header_lines(int count)
{
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "X-" + std::to_string(i) + ": v\r\n";
    return lines;
}

class RequestShape : public NetworkTest {
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(start_origin(origin));
        config_record config = default_config();
        config.cache_enabled = 0;  // every request goes to the origin
        config.log_access = 1;
        write_config(server.directory, config);
        ASSERT_TRUE(start_server_process(server)) << server_errors(server);
    }

    void TearDown() override
    {
        if (server.pid > 0) {
            EXPECT_EQ(0, stop_server_process(server)) << server_errors(server);
        }
        NetworkTest::TearDown();
        stop_origin(origin);
    }

    // "{port}" is the origin's port.
    std::string fill(const std::string& text) const
    {
        return replace_all(text, "{port}", std::to_string(origin.port));
    }

    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(origin.port) + path;
    }

    // Each case: the request (and what the client sends after it), and
    // either what the origin must receive, the reply being the origin's, or
    // the page the client must get with the origin never asked.
    struct shape_case {
        std::string name;
        std::string request;
        std::string origin_sees;  // "" when the origin must not be contacted
        std::string page;         // the reply when the origin is not contacted
        std::string more = "";
    };

    void run_cases(const std::vector<shape_case>& cases)
    {
        for (const shape_case& c : cases) {
            SCOPED_TRACE(c.name);
            size_t asked_before = origin_connections(origin);
            std::string origin_sees = fill(c.origin_sees);
            if (!origin_sees.empty()) {
                origin_reply reply = reply_of(origin_hello);
                reply.body_bytes = origin_sees.size() - (origin_sees.find("\r\n\r\n") + 4);
                queue_reply(origin, reply);
            }
            answer a = exchange(fill(c.request), c.more);
            EXPECT_TRUE(a.closed);
            EXPECT_FALSE(a.reset) << "the connection was reset";
            if (origin_sees.empty()) {
                EXPECT_EQ(c.page, without_made_fields(a.bytes));
                EXPECT_EQ(asked_before, origin_connections(origin)) << "the origin was asked";
            } else {
                EXPECT_EQ(origin_hello, as_origin_sent(a.bytes));
                std::string seen = origin_request(origin, origin_used++);
                if (seen.size() + origin_sees.size() < 4096) {
                    EXPECT_EQ(origin_sees, seen);
                } else {
                    EXPECT_TRUE(origin_sees == seen) << seen.size() << " bytes came, " << origin_sees.size()
                                                     << " expected";
                }
            }
        }
    }

    scripted_origin origin;
    size_t origin_used = 0;
};

// ---------------------------------------------------------------------------

TEST_F(RequestShape, OriginSeesOneCleanShapeOrTheClientGetsTheBadRequestPage)
{
    const std::string get = "GET http://127.0.0.1:{port}/a HTTP/1.1\r\n";
    const std::string post = "POST http://127.0.0.1:{port}/a HTTP/1.1\r\n";
    const std::string to_origin = "GET /a HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n";
    const std::string post_to_origin = "POST /a HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n";
    const std::string close = "Via: 1.1 brimlode\r\nConnection: close\r\n\r\n";
    run_cases({
        {"credentials for the proxy, TE and Upgrade dropped",
         get + "Proxy-Authorization: Basic dTpw\r\nTE: trailers\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade, TE\r\nAccept: */*\r\n\r\n",
         to_origin + "Accept: */*\r\n" + close, ""},
        {"Connection never drops Host nor the body's length",
         post + "Connection: Host, Content-Length, X-Trace\r\nHost: 127.0.0.1:{port}\r\nX-Trace: 1\r\n"
                "Content-Length: 3\r\n\r\nabc",
         post_to_origin + "Content-Length: 3\r\n" + close + "abc", ""},
        {"repeated equal lengths go out as one",
         post + "Content-Length: 4\r\nX-A: 1\r\ncontent-length: 4\r\n\r\nabcd",
         post_to_origin + "Content-Length: 4\r\nX-A: 1\r\n" + close + "abcd", ""},
        {"a list of equal lengths goes out as one", post + "Content-Length: 2, 2\r\n\r\nab",
         post_to_origin + "Content-Length: 2\r\n" + close + "ab", ""},
        {"an empty body is not waited for", post + "Content-Length: 0\r\n\r\n",
         post_to_origin + "Content-Length: 0\r\n" + close, ""},
        {"folded header line", get + "X-A: 1\r\n folded\r\n\r\n", "",
         bad_request_page("a header line begins with a blank, as the rest of a folded line")},
        {"lengths that differ", post + "Content-Length: 3\r\nContent-Length: 30\r\n\r\nabc", "",
         bad_request_page("its Content-Length is not one plain decimal number")},
        {"length with a sign", post + "Content-Length: +3\r\n\r\nabc", "",
         bad_request_page("its Content-Length is not one plain decimal number")},
        {"lengths listed that differ", post + "Content-Length: 1,2\r\n\r\nab", "",
         bad_request_page("its Content-Length is not one plain decimal number")},
        {"hexadecimal length", post + "Content-Length: 0x3\r\n\r\nabc", "",
         bad_request_page("its Content-Length is not one plain decimal number")},
        // Chunks go on as they came, to the end of the trailer and no further.
        {"chunked body", post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n",
         post_to_origin + "Transfer-Encoding: chunked\r\n" + close + "3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n", "",
         "GET /smuggled HTTP/1.1\r\n\r\n"},
        {"chunks sent after the head", "PUT http://127.0.0.1:{port}/a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         "PUT /a HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nTransfer-Encoding: chunked\r\n" + close
             + "a;ext=1\r\n0123456789\r\n0\r\n\r\n",
         "", "a;ext=1\r\n0123456789\r\n0\r\n\r\n"},
        {"Connection never drops the body's coding",
         post + "Connection: Transfer-Encoding\r\ntransfer-encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
         post_to_origin + "transfer-encoding: gzip, chunked\r\n" + close + "0\r\n\r\n", ""},
        {"a body of any method, by its length", "DELETE http://127.0.0.1:{port}/a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
         "DELETE /a HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Length: 3\r\n" + close + "abc", ""},
        {"a coding that does not end in chunks", post + "Transfer-Encoding: chunked, gzip\r\n\r\n", "",
         bad_request_page("it has a Transfer-Encoding, which Brimlode does not decode"), "abc"},
        {"chunks from an HTTP/1.0 client",
         "POST http://127.0.0.1:{port}/a HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "",
         bad_request_page("it has a Transfer-Encoding, which Brimlode does not decode")},
        {"Transfer-Encoding beside Content-Length", post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
         "", bad_request_page("it has both a Content-Length and a Transfer-Encoding"), "abc"},
        {"blank before a colon", get + "Host : evil.example\r\n\r\n", "",
         bad_request_page("a blank stands between a header name and its colon")},
        {"lines ended by bare line feeds", "GET http://127.0.0.1:{port}/a HTTP/1.0\nAccept: */*\n\n", "",
         bad_request_page("a line of its head does not end in CR LF")},
        {"header line without a colon", get + "Accept\r\n\r\n", "",
         bad_request_page("its head is not a request line and header lines")},
        {"zero byte", get + std::string("X-A: \0\r\n\r\n", 9), "",
         bad_request_page("its head is not a request line and header lines")},
        {"port out of range", "GET http://127.0.0.1:65536/ HTTP/1.0\r\n\r\n", "",
         bad_request_page("its head is not a request line and header lines")},
    });
    EXPECT_EQ("", read_file(cache_file("error.log")));
}

// Heads of today's sizes are served; past the limits the pages arrive whole,
// even to a client that goes on sending.
TEST_F(RequestShape, TodaysRequestSizes)
{
    // A request for path with headers, filled by one more header line to
    // total bytes in all, and what the origin then receives.
    struct sized {
        std::string request;
        std::string origin_sees;
    };
    auto sized_head = [&](const std::string& path, const std::string& headers, size_t total) {
        std::string line = "GET " + url(path) + " HTTP/1.0\r\n";
        size_t pad = total - line.size() - headers.size() - 8 - 2 - 2;
        std::string filler = "X-Fill: " + std::string(pad, 'f') + "\r\n";
        return sized{line + headers + filler + "\r\n",
                     "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(origin.port) + "\r\n"
                         + headers + filler + "Via: 1.0 brimlode\r\nConnection: close\r\n\r\n"};
    };
    // The path that makes a request line of length bytes.
    auto path_for_line = [&](size_t length) {
        return "/" + std::string(length - ("GET " + url("/") + " HTTP/1.0").size(), 'p');
    };
    std::string cookies;
    for (char c : {'a', 'b', 'c'})
        cookies += "Cookie: " + std::string(8182, c) + "\r\n";  // lines of 8190 bytes

    sized head_1100 = sized_head("/", "", 1100);
    sized headers_51 = sized_head("/", header_lines(50), 2000);
    sized longest_lines = sized_head(path_for_line(8190), header_lines(99), 10000);
    sized head_32768 = sized_head("/", cookies, 32768);
    sized head_32769 = sized_head("/", cookies, 32769);
    const std::string unwanted_body(20000, 'b');

    run_cases({
        {"head of 1100 bytes", head_1100.request, head_1100.origin_sees, ""},
        {"51 header lines", headers_51.request, headers_51.origin_sees, ""},
        {"request line of 8190 bytes, 100 header lines", longest_lines.request, longest_lines.origin_sees, ""},
        {"head of 32768 bytes", head_32768.request, head_32768.origin_sees, ""},
        {"request line of 9000 bytes", "GET " + url(path_for_line(9000)) + " HTTP/1.0\r\nHost: x\r\n\r\n", "",
         request_line_too_long_page, unwanted_body},
        {"101 header lines", "POST " + url("/") + " HTTP/1.0\r\n" + header_lines(101) + "\r\n", "",
         headers_too_large_page, unwanted_body},
        {"header line of 8191 bytes", "GET " + url("/") + " HTTP/1.0\r\nCookie: " + std::string(8183, 'c') + "\r\n\r\n",
         "", headers_too_large_page, unwanted_body},
        {"head of 32769 bytes", head_32769.request, "", headers_too_large_page, unwanted_body},
    });
    EXPECT_EQ(1100u, head_1100.request.size());
    EXPECT_EQ(32768u, head_32768.request.size());
    EXPECT_EQ("", read_file(cache_file("error.log")));
}

// A body ends at its Content-Length: a request pipelined after it is not the
// origin's, and the answer still reaches the client whole.
TEST_F(RequestShape, PipelinedRequestAfterABodyNeverReachesTheOrigin)
{
    const std::string second = "GET " + url("/second") + " HTTP/1.0\r\n\r\n";
    run_cases({
        {"in the same send", "POST " + url("/form") + " HTTP/1.0\r\nContent-Length: 10\r\n\r\n0123456789" + second,
         "POST /form HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nContent-Length: 10\r\nVia: 1.0 brimlode\r\nConnection: close\r\n\r\n0123456789",
         ""},
        {"body longer than one read", "POST " + url("/form") + " HTTP/1.0\r\nContent-Length: 5000\r\n\r\n"
                                          + std::string(5000, 'x') + second,
         "POST /form HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nContent-Length: 5000\r\nVia: 1.0 brimlode\r\nConnection: close\r\n\r\n"
             + std::string(5000, 'x'),
         ""},
        {"after a GET", "GET " + url("/first") + " HTTP/1.0\r\n\r\n" + second,
         "GET /first HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nVia: 1.0 brimlode\r\nConnection: close\r\n\r\n", ""},
    });
}

// Control bytes that the client put into its request are written as \xNN
// in both logs; a tab stays.
TEST_F(RequestShape, ControlBytesAreEscapedInBothLogs)
{
    // An unreadable status line makes the relay write error entries with
    // the request's details.
    queue_reply(origin, reply_of("Garbage\r\n\r\n"));
    answer a = exchange("GET " + url("/a\x01" "b\x1b[31mc\x7f\td") + " HTTP/1.0\r\nUser-Agent: UA\x02\tX\x1f\r\n\r\n");
    EXPECT_EQ(0u, a.bytes.rfind("HTTP/1.0 502 Bad Gateway\r\n", 0)) << a.bytes;
    origin_request(origin, 0);

    const std::string logged = "GET http://127.0.0.1/a\\x01b\\x1B[31mc\\x7F\td";
    std::string access_log = read_file(cache_file("access.log"));
    EXPECT_NE(std::string::npos, access_log.find(" \"" + logged + "\"\n")) << access_log;
    const std::string details = "\n! " + logged + "\n! Error code 4\n! User-Agent: UA\\x02\tX\\x1F\r\n";
    std::string error_log = read_file(cache_file("error.log"));
    EXPECT_NE(std::string::npos, error_log.find(details)) << error_log;
    // Nothing of the client's reaches either log raw.
    for (const std::string* log : {&access_log, &error_log})
        for (char c : {'\x01', '\x02', '\x1b', '\x1f', '\x7f'})
            EXPECT_EQ(std::string::npos, log->find(c));
}

}  // namespace
