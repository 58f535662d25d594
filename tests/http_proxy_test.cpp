// The HTTP proxy end to end: the server program relays between a client on
// loopback and a real web server (nginx) or a scripted origin that can
// misbehave, answers each routing failure with its page, and survives heads
// that break the limits.
#include "tests/support/made_head.h"
#include "tests/support/net_client.h"
#include "tests/support/network_test.h"
#include "tests/support/passed_on.h"
#include "tests/support/scripted_origin.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_ports.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {


// ---------------------------------------------------------------------------
// Expected answers of the server, spelled out.

// A page of the proxy: the status line of the failure it reports, then the
// body.
std::string page(const std::string& status, const std::string& body)
{
    return "HTTP/1.0 " + status + "\r\nContent-Type: text/html\r\n\r\n" + body;
}

const std::string error_footer =
    "<p><I>Error detected by <B><font SIZE=+2><font COLOR=\"#FF0000\">Brim</font>"
    "<font COLOR=\"#0000FF\">lode</font></font>&nbsp;1.2  </B></I>";
// Asked of the administration pages for a page they do not have.
const std::string admin_answer = "HTTP/1.0 404 Not Found\r\n\r\n<H2>Not Found</H2>";
const std::string manager_redirect =
    "HTTP/1.0 301 Moved Permanently\r\nContent-Type: text/html\r\nLocation: /admin\r\n\r\n";
const std::string not_a_proxy_request_page =
    page("400 Bad Request", "<H2>Bad Request</H2><HR>Brimlode is a proxy server: set it as the HTTP proxy "
                            "of your browser. Its administration pages are at <B>/admin</B>.");
const std::string origin_hello = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello";
const std::string error_separator =
    "***************************************************************\n";

std::string bad_request_page(const std::string& reason)
{
    return "HTTP/1.0 400 Bad Request\r\nContent-Type: text/html\r\n\r\n<H2>Bad Request</H2><HR>Brimlode can't "
           "serve the request: " + reason + ".";
}

const std::string malformed_page = bad_request_page("its head is not a request line and header lines");

std::string forbidden_page(const std::string& url)
{
    return page("403 Forbidden", "<H2> Forbidden </H2><HR>You are not allowed to access<P><B>" + url
                                     + "</B><P>because of Brimlode access configuration rule.");
}

std::string no_name_page(const std::string& host)
{
    return page("502 Bad Gateway",
                "<H2><font COLOR=\"#FF0000\">Error :</font></H2><P> Host <B> " + host + " </B> doesn't have DNS entry!");
}

std::string refused_page(const std::string& host, const std::string& port)
{
    return page("502 Bad Gateway", "<H2><font COLOR=\"#FF0000\">Error :</font></H2><P> Can't connect to host <B>"
                                       + host + "</B> on port <B>" + port
                                       + "</B>!<HR><B>Reason </B>: Connection refused." + error_footer);
}

std::string timeout_page(const std::string& host, const std::string& port)
{
    return page("504 Gateway Timeout", "<H2><font COLOR=\"#FF0000\">Error :</font></H2><P> Host <B>" + host
                                           + "</B> on port <B>" + port + "</B> didn't answer in time!<HR>"
                                           + error_footer);
}

std::string no_answer_page(const std::string& host, const std::string& port)
{
    return page("502 Bad Gateway", "<H2><font COLOR=\"#FF0000\">Error :</font></H2><P> Host <B>" + host
                                       + "</B> on port <B>" + port + "</B> sent no valid answer!<HR>" + error_footer);
}

// Never kept by the browser, or a second ";refresh" would not come back.
std::string refresh_redirect(const std::string& url)
{
    return "HTTP/1.0 301 Moved Permanently\r\nContent-Type: text/html\r\nLocation: " + url
           + "\r\nCache-Control: no-store\r\n\r\n";
}

// ---------------------------------------------------------------------------
// Client side.

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The proxy's own answers, in the tables that mix them with what it passes
// on, are told by the heads it writes (HTML pages, redirects, the 404 of
// its administration pages) and compared without their Date and
// Connection; the others as the origin sent them.
std::string as_compared(const std::string& expected, const std::string& received)
{
    std::string head = expected.substr(0, expected.find("\r\n\r\n") + 2);
    bool made = expected.rfind(admin_answer, 0) == 0
                || (head.rfind("HTTP/1.0 ", 0) == 0 && head.find("\r\nContent-Type: text/html\r\n") != std::string::npos);
    return made ? without_made_fields(received) : as_origin_sent(received);
}

// Bytes that may be large or binary are printed only when they are short.
void expect_same_bytes(const std::string& expected, const std::string& actual)
{
    if (expected.size() + actual.size() <= 4096) {
        EXPECT_EQ(expected, actual);
        return;
    }
    size_t same = 0;
    while (same < expected.size() && same < actual.size() && expected[same] == actual[same])
        ++same;
    EXPECT_TRUE(expected == actual) << expected.size() << " bytes expected, " << actual.size()
                                    << " came, the first " << same << " of them right";
}

// The cache would answer a repeated URL by itself: these tests are about
// the way to the origin and back.
config_record proxy_config()
{
    config_record config = default_config();
    config.cache_enabled = 0;
    return config;
}

// One client connection, and what the origin saw of it.
struct exchange_case {
    std::string name{};
    std::string request{};
    std::string reply{};        // what the client gets; "" for a close without a word
    std::string origin_sees{};  // request bytes at the origin; "" when it is not contacted
    std::string body_later{};   // sent by the client after the request, in a send of its own
    bool half_close = false;   // the client ends its sending side after the request
};

class HttpProxyTest : public NetworkTest {
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(start_origin(origin));
        closed_port = free_port();
        ASSERT_NE(0, closed_port);
    }

    void TearDown() override
    {
        // The server first: its connections to the origin then end at once.
        if (server.pid > 0) {
            EXPECT_EQ(0, stop_server_process(server)) << server_errors(server);
        }
        NetworkTest::TearDown();
        stop_origin(origin);
    }

    bool start_proxy(const config_record& config)
    {
        write_config(server.directory, config);
        return start_server_process(server);
    }

    // "{port}" is the origin's port, "{closed}" one where nobody listens.
    std::string fill(const std::string& text) const
    {
        return replace_all(replace_all(text, "{port}", std::to_string(origin.port)), "{closed}",
                           std::to_string(closed_port));
    }

    void run_case(const exchange_case& c)
    {
        SCOPED_TRACE(c.name);
        std::string origin_sees = fill(c.origin_sees);
        if (!origin_sees.empty()) {
            origin_reply reply = origin.default_reply;
            reply.body_bytes = origin_sees.size() - (origin_sees.find("\r\n\r\n") + 4);
            queue_reply(origin, reply);
        }
        int s = connect_to("127.0.0.1", proxy_port);
        ASSERT_GE(s, 0);
        EXPECT_TRUE(send_all(s, fill(c.request)));
        if (!c.body_later.empty()) {
            EXPECT_TRUE(send_all(s, c.body_later));
        }
        if (c.half_close)
            shutdown(s, SHUT_WR);
        if (c.reply.empty()) {
            EXPECT_TRUE(closed_without_data(s));
        } else {
            expect_same_bytes(fill(c.reply), as_compared(fill(c.reply), receive_until_close(s)));
        }
        close(s);
        if (!origin_sees.empty()) {
            expect_same_bytes(origin_sees, origin_request(origin, origin_connections_used++));
        }
    }

    scripted_origin origin;
    uint16_t closed_port = 0;
    size_t origin_connections_used = 0;
};

// ---------------------------------------------------------------------------
// The request on its way to the origin.

using HttpProxyRelay = HttpProxyTest;

TEST_F(HttpProxyRelay, RequestReachesTheOriginInOriginFormWithoutHopByHopHeaders)
{
    config_record config = proxy_config();
    // A deny list whose empty pattern would refuse every URL, switched off.
    config.access_enabled = 0;
    config.access_deny = 1;
    config.access_rule_count = 1;
    access_rules()[0].url_pattern[0] = 0;
    ASSERT_TRUE(start_proxy(config)) << server_errors(server);

    const std::string body_5000 = binary_bytes(5000);
    const exchange_case cases[] = {
        {"headers kept in order",
         "GET http://127.0.0.1:{port}/dir/page.html?q=1 HTTP/1.0\r\nUser-Agent: Test/1.0\r\n"
         "Accept: */*\r\nCookie: a=b; c=d\r\n\r\n",
         origin_hello,
         "GET /dir/page.html?q=1 HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nUser-Agent: Test/1.0\r\nAccept: */*\r\n"
         "Cookie: a=b; c=d\r\nVia: 1.0 brimlode\r\nConnection: close\r\n\r\n"},
        {"no path asks for /", "GET http://127.0.0.1:{port} HTTP/1.0\r\nAccept: */*\r\n\r\n",
         origin_hello, "GET / HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\nVia: 1.0 brimlode\r\nConnection: close\r\n\r\n"},
        {"hop-by-hop headers and those Connection names dropped",
         "GET http://127.0.0.1:{port}/ HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
         "Proxy-Connection: keep-alive\r\nconnection: Keep-Alive, X-Trace\r\nKEEP-ALIVE: 300\r\n"
         "x-trace: 1\r\nX-Tracer: 2\r\n\r\n",
         origin_hello, "GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Tracer: 2\r\nVia: 1.1 brimlode\r\nConnection: close\r\n\r\n"},
        {"user and password before the host",
         "GET http://user:secret@127.0.0.1:{port}/private HTTP/1.0\r\n\r\n", origin_hello,
         "GET /private HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nVia: 1.0 brimlode\r\nConnection: close\r\n\r\n"},
        {"POST body of Content-Length sent after the head",
         "POST http://127.0.0.1:{port}/form HTTP/1.0\r\nContent-Type: text/plain\r\n"
         "Content-Length: 10\r\n\r\n",
         origin_hello,
         "POST /form HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nContent-Type: text/plain\r\n"
         "Content-Length: 10\r\nVia: 1.0 brimlode\r\nConnection: close\r\n\r\na=1&b=2&c3",
         "a=1&b=2&c3"},
        {"POST body longer than one read",
         "POST http://127.0.0.1:{port}/upload HTTP/1.0\r\nContent-Length: 5000\r\n\r\n" + body_5000,
         origin_hello,
         "POST /upload HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nContent-Length: 5000\r\nVia: 1.0 brimlode\r\nConnection: close\r\n\r\n"
             + body_5000},
        {"POST without Content-Length passes what came with the head",
         "POST http://127.0.0.1:{port}/form HTTP/1.0\r\n\r\nname=value", origin_hello,
         "POST /form HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nVia: 1.0 brimlode\r\nConnection: close\r\n\r\nname=value"},
        // The origin is asked for the host of the URL, whatever the client
        // says: it is the host whose object the cache keeps.
        {"Host of another site replaced in its place",
         "GET http://localhost:{port}/ HTTP/1.1\r\nAccept: */*\r\nHost: evil.example\r\nX-After: 1\r\n\r\n",
         origin_hello,
         "GET / HTTP/1.1\r\nAccept: */*\r\nHost: localhost:{port}\r\nX-After: 1\r\nVia: 1.1 brimlode\r\nConnection: close\r\n\r\n"},
        {"Host repeated",
         "GET http://LocalHost:{port}/ HTTP/1.1\r\nHost: evil.example\r\nhost: evil.example\r\n\r\n",
         origin_hello, "GET / HTTP/1.1\r\nHost: LocalHost:{port}\r\nVia: 1.1 brimlode\r\nConnection: close\r\n\r\n"},
        // Our Via follows the ones of the proxies before us.
        {"Via after those already there",
         "GET http://127.0.0.1:{port}/ HTTP/1.1\r\nVia: 1.0 first, 1.1 second\r\nvia: 1.1 third\r\n\r\n",
         origin_hello,
         "GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nVia: 1.0 first, 1.1 second\r\nvia: 1.1 third\r\n"
         "Via: 1.1 brimlode\r\nConnection: close\r\n\r\n"},
        // OPTIONS and TRACE count their hops down; other methods and values
        // that are no number go on as they came.
        {"OPTIONS with hops left goes on with one less",
         "OPTIONS http://127.0.0.1:{port}/ HTTP/1.1\r\nMax-Forwards: 3\r\n\r\n", origin_hello,
         "OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nMax-Forwards: 2\r\nVia: 1.1 brimlode\r\n"
         "Connection: close\r\n\r\n"},
        {"TRACE with hops left goes on with one less",
         "TRACE http://127.0.0.1:{port}/t HTTP/1.0\r\nmax-forwards: 1\r\n\r\n", origin_hello,
         "TRACE /t HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nMax-Forwards: 0\r\nVia: 1.0 brimlode\r\n"
         "Connection: close\r\n\r\n"},
        {"GET keeps its Max-Forwards",
         "GET http://127.0.0.1:{port}/ HTTP/1.1\r\nMax-Forwards: 0\r\n\r\n", origin_hello,
         "GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nMax-Forwards: 0\r\nVia: 1.1 brimlode\r\n"
         "Connection: close\r\n\r\n"},
        {"a Max-Forwards that is no number goes on unchanged",
         "OPTIONS http://127.0.0.1:{port}/ HTTP/1.1\r\nMax-Forwards: -1\r\n\r\n", origin_hello,
         "OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nMax-Forwards: -1\r\nVia: 1.1 brimlode\r\n"
         "Connection: close\r\n\r\n"},
        // Without a path an OPTIONS asks about the server as a whole.
        {"OPTIONS of a URL without a path", "OPTIONS http://127.0.0.1:{port} HTTP/1.1\r\n\r\n", origin_hello,
         "OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nVia: 1.1 brimlode\r\nConnection: close\r\n\r\n"},
        {"GET of a URL without a path", "GET http://127.0.0.1:{port} HTTP/1.1\r\n\r\n", origin_hello,
         "GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nVia: 1.1 brimlode\r\nConnection: close\r\n\r\n"},
    };
    for (const exchange_case& c : cases)
        run_case(c);
    EXPECT_EQ("", read_file(cache_file("error.log")));
}

// The URL names the scheme's own port or none: the Host names none either.
TEST_F(HttpProxyRelay, HostNamesNoPortWhenTheUrlUsesTheDefault)
{
    scripted_origin on_80;
    ASSERT_TRUE(start_origin(on_80, 80));
    ASSERT_TRUE(start_proxy(proxy_config())) << server_errors(server);
    struct host_case {
        std::string request;
        std::string origin_sees;
    } cases[] = {
        {"GET http://localhost/a HTTP/1.0\r\n\r\n", "GET /a HTTP/1.0\r\nHost: localhost\r\nVia: 1.0 brimlode\r\nConnection: close\r\n\r\n"},
        {"GET http://localhost:80/a HTTP/1.1\r\nHost: localhost:8080\r\n\r\n",
         "GET /a HTTP/1.1\r\nHost: localhost\r\nVia: 1.1 brimlode\r\nConnection: close\r\n\r\n"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].request);
        EXPECT_EQ(origin_hello, as_origin_sent(reply_to(proxy_port, cases[i].request)));
        EXPECT_EQ(cases[i].origin_sees, origin_request(on_80, i));
    }
    EXPECT_EQ(0, stop_server_process(server));
    stop_origin(on_80);
}

// An OPTIONS or TRACE with no hop left is answered here and never reaches
// the origin; TRACE shows the request as it came, less what would give the
// user's credentials and cookies away on the way back.
TEST_F(HttpProxyRelay, TheLastHopOfOptionsAndTraceAnswersItself)
{
    ASSERT_TRUE(start_proxy(proxy_config())) << server_errors(server);
    std::string options = reply_to(proxy_port, fill("OPTIONS http://127.0.0.1:{port}/ HTTP/1.1\r\n"
                                                    "Max-Forwards: 0\r\n\r\n"));
    EXPECT_EQ("HTTP/1.1 200 OK\r\nAllow: GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS, TRACE, CONNECT\r\n"
              "Content-Length: 0\r\n\r\n",
              without_made_fields(options));

    std::string request = fill("TRACE http://127.0.0.1:{port}/path?q HTTP/1.1\r\nMax-Forwards: 0\r\n"
                               "Cookie: session=secret\r\nX-Kept: yes\r\nAuthorization: Basic dTpw\r\n"
                               "Proxy-Authorization: Basic cDpx\r\n\r\n");
    std::string trace = reply_to(proxy_port, request);
    std::string echoed = fill("TRACE http://127.0.0.1:{port}/path?q HTTP/1.1\r\nMax-Forwards: 0\r\n"
                              "X-Kept: yes\r\n\r\n");
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Type: message/http\r\nContent-Length: " + std::to_string(echoed.size())
                  + "\r\n\r\n" + echoed,
              without_made_fields(trace));
    ASSERT_GE(trace.size(), echoed.size());
    EXPECT_EQ(echoed, trace.substr(trace.size() - echoed.size()));
    EXPECT_EQ(std::string::npos, trace.find("secret"));
    EXPECT_EQ(std::string::npos, trace.find("dTpw"));
    EXPECT_EQ(std::string::npos, trace.find("cDpx"));

    // Neither went to the origin.
    EXPECT_EQ(0u, origin_connections(origin));
}

TEST_F(HttpProxyRelay, ResponseReachesTheClientByteForByte)
{
    ASSERT_TRUE(start_proxy(proxy_config())) << server_errors(server);

    const std::string binary =
        "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + binary_bytes(100000);
    // The status line is read up to 2049 bytes, its line feed included.
    const std::string longest_status = "HTTP/1.0 200 " + std::string(2049 - 15, 'x') + "\r\n";
    const std::string too_long_status = "HTTP/1.0 200 " + std::string(2050 - 15, 'x') + "\r\n";
    struct response_case {
        const char* name;
        std::vector<std::string> pieces;
        std::string client_gets;  // the proxy's own fields in the head aside
    };
    const response_case cases[] = {
        {"binary body", {binary}, binary},
        {"status other than 200",
         {"HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 9\r\n\r\nNot here\n"},
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 9\r\n\r\nNot here\n"},
        {"status without a number", {"HTTP/1.0 OK\r\n\r\nodd"}, "HTTP/1.0 OK\r\n\r\nodd"},
        // A head the proxy passes on is written with CR LF.
        {"lines ended by line feeds only", {"HTTP/1.0 302 Found\nLocation: /x\n\n"},
         "HTTP/1.0 302 Found\r\nLocation: /x\r\n\r\n"},
        // Bytes past the length are no part of the answer.
        {"body beyond its Content-Length", {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nabcdef"},
         "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nab"},
        {"status line alone", {"HTTP/1.0 204 No Content\r\n"}, "HTTP/1.0 204 No Content\r\n"},
        // Interim answers are the origin's word to this hop; the final one
        // is what the client gets, whether it came with them or later.
        {"interim answers in the same read",
         {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"
          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
        {"an interim answer, then the final one", {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 404 Not Found\r\n\r\n"},
         "HTTP/1.1 404 Not Found\r\n\r\n"},
        {"slow origin, status line in pieces", {"HTT", "P/1.0 2", "00 OK\r", "\n", "\r\nbo", "dy"},
         "HTTP/1.0 200 OK\r\n\r\nbody"},
        {"longest status line", {longest_status + "\r\nend"}, longest_status + "\r\nend"},
        // No answer to pass on: the client is told so.
        {"status line too long", {too_long_status + "\r\nend"}, no_answer_page("127.0.0.1", "{port}")},
        {"origin closes before a line feed", {"HTTP/1.0 200 OK"}, no_answer_page("127.0.0.1", "{port}")},
        {"origin closes without a word", {}, no_answer_page("127.0.0.1", "{port}")},
        // Lengths that cannot all be true: nobody can know where the body ends.
        {"Content-Length values that differ", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc"},
         no_answer_page("127.0.0.1", "{port}")},
        {"a Content-Length list that differs", {"HTTP/1.1 200 OK\r\nContent-Length: 3, 2\r\n\r\nabc"},
         no_answer_page("127.0.0.1", "{port}")},
        {"a Content-Length that is no number", {"HTTP/1.1 200 OK\r\nContent-Length: +3\r\n\r\nabc"},
         no_answer_page("127.0.0.1", "{port}")},
        {"a Content-Length repeated alike", {"HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\nContent-Length: 3\r\n\r\nabc"},
         "HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\nContent-Length: 3\r\n\r\nabc"},
        // The transfer coding frames the body; the lengths are dropped.
        {"a bad Content-Length beside chunks",
         {"HTTP/1.1 200 OK\r\nContent-Length: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
    };
    for (const response_case& c : cases) {
        SCOPED_TRACE(c.name);
        origin_reply reply;
        reply.pieces = c.pieces;
        reply.pause_ms = c.pieces.size() > 1 ? 20 : 0;
        queue_reply(origin, reply);
        int s = connect_to("127.0.0.1", proxy_port);
        ASSERT_GE(s, 0);
        EXPECT_TRUE(send_all(s, fill("GET http://127.0.0.1:{port}/file HTTP/1.0\r\n\r\n")));
        expect_same_bytes(fill(c.client_gets), as_compared(fill(c.client_gets), receive_until_close(s)));
        close(s);
        EXPECT_EQ(fill("GET /file HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nVia: 1.0 brimlode\r\nConnection: close\r\n\r\n"),
                  origin_request(origin, origin_connections_used++));
    }
    // None of these is an error of the server's own.
    EXPECT_EQ("", read_file(cache_file("error.log")));
}

TEST_F(HttpProxyRelay, UnreadableStatusLineIsLoggedTwiceAndTheClientIsToldSo)
{
    ASSERT_TRUE(start_proxy(proxy_config())) << server_errors(server);

    const std::string request =
        "GET http://127.0.0.1:{port}/news/today HTTP/1.0\r\nUser-Agent: First/1.0\r\n"
        "Accept: */*\r\nUser-Agent: Second/2.0\r\n\r\n";
    const std::string details =
        "\n! GET http://127.0.0.1/news/today\n! Error code 4\n! User-Agent: Second/2.0\r\n"
        + error_separator;
    struct status_case {
        const char* name;
        std::string status_line;
        std::string logged_as;
    };
    const status_case cases[] = {
        {"no blank", "Garbage\r\n", "Garbage"},
        {"only blanks after the first", "HTTP/1.0   \r\n", "HTTP/1.0   "},
    };
    std::string log;
    for (const status_case& c : cases) {
        SCOPED_TRACE(c.name);
        queue_reply(origin, reply_of(c.status_line + "Content-Type: text/plain\r\n\r\nbody"));
        int s = connect_to("127.0.0.1", proxy_port);
        ASSERT_GE(s, 0);
        EXPECT_TRUE(send_all(s, fill(request)));
        EXPECT_EQ(no_answer_page("127.0.0.1", std::to_string(origin.port)), without_made_fields(receive_until_close(s)));
        close(s);
        origin_request(origin, origin_connections_used++);

        log += "! Error; process_http() : Error reading response from server,\n"
               "! Error;  status line is : " + c.logged_as + "\n" + details
               + "! Error; process_http() : Error receiving or sending data : error code 4\n"
               + details;
        EXPECT_EQ(log, read_file(cache_file("error.log")));
    }
}

// ---------------------------------------------------------------------------
// The pages of the routing.

using HttpProxyRouting = HttpProxyTest;

TEST_F(HttpProxyRouting, EveryPageAndTheAccessLogLineOfEachRequest)
{
    config_record config = proxy_config();
    config.log_access = 1;
    config.access_enabled = 1;
    config.access_deny = 1;
    config.access_rule_count = 1;
    strcpy(access_rules()[0].url_pattern, "forbidden");
    ASSERT_TRUE(start_proxy(config)) << server_errors(server);

    struct page_case {
        const char* name;
        std::string request;
        std::string reply;
        std::string logged;  // the request as the access log has it; "" when not logged
    };
    const page_case cases[] = {
        {"deny pattern in the host", "GET http://www.forbidden.invalid/ HTTP/1.0\r\n\r\n",
         forbidden_page("http://www.forbidden.invalid/"), "GET http://www.forbidden.invalid/"},
        {"deny pattern in the path, markup shown as text",
         "GET http://example.invalid:8080/forbidden/<b>\"x\" HTTP/1.0\r\n\r\n",
         forbidden_page("http://example.invalid/forbidden/&lt;b&gt;&quot;x&quot;"),
         "GET http://example.invalid/forbidden/<b>\"x\""},
        {"deny pattern is case-sensitive", "GET http://example.invalid/FORBIDDEN HTTP/1.0\r\n\r\n",
         no_name_page("example.invalid"), "GET http://example.invalid/FORBIDDEN"},
        {"refresh", "GET http://example.invalid/page.html;refresh HTTP/1.0\r\n\r\n",
         refresh_redirect("http://example.invalid/page.html"), "GET http://example.invalid/page.html"},
        {"refresh keeps a port of its own", "GET http://example.invalid:8080/a;refresh HTTP/1.0\r\n\r\n",
         refresh_redirect("http://example.invalid:8080/a"), "GET http://example.invalid/a"},
        {"refresh drops the default port", "GET http://example.invalid:80/a;refresh HTTP/1.0\r\n\r\n",
         refresh_redirect("http://example.invalid/a"), "GET http://example.invalid/a"},
        {"no name", "GET http://no-such-host.invalid/index.html HTTP/1.0\r\n\r\n",
         no_name_page("no-such-host.invalid"), "GET http://no-such-host.invalid/index.html"},
        {"no name, markup shown as text", "GET http://bad<host>.invalid/ HTTP/1.0\r\n\r\n",
         no_name_page("bad&lt;host&gt;.invalid"), "GET http://bad<host>.invalid/"},
        {"no connection", "GET http://127.0.0.1:{closed}/ HTTP/1.0\r\n\r\n",
         refused_page("127.0.0.1", "{closed}"), "GET http://127.0.0.1/"},
        {"manager", "GET http://127.0.0.1/manager HTTP/1.0\r\n\r\n", manager_redirect,
         "GET http://127.0.0.1/manager"},
        {"manager below", "GET http://localhost/manager/stats HTTP/1.0\r\n\r\n", manager_redirect,
         "GET http://localhost/manager/stats"},
        {"manager of another host, relayed to it", "GET http://no-such-host.invalid/manager HTTP/1.0\r\n\r\n",
         no_name_page("no-such-host.invalid"), "GET http://no-such-host.invalid/manager"},
        {"admin", "GET http://127.0.0.1/admin/no-such-page HTTP/1.0\r\n\r\n", admin_answer,
         "GET http://127.0.0.1/admin/no-such-page"},
        {"admin, host by name", "GET http://localhost/admin/no-such-page HTTP/1.0\r\n\r\n",
         admin_answer, "GET http://localhost/admin/no-such-page"},
        {"admin of another host, relayed to it", "GET http://no-such-host.invalid/admin HTTP/1.0\r\n\r\n",
         no_name_page("no-such-host.invalid"), "GET http://no-such-host.invalid/admin"},
        {"not a proxy request", "GET / HTTP/1.0\r\n\r\n", not_a_proxy_request_page, ""},
        {"admin asked as of a web server", "GET /admin/no-such-page HTTP/1.0\r\nHost: 127.0.0.1:3128\r\n\r\n",
         admin_answer, "GET http://localhost/admin/no-such-page"},
        {"CONNECT", "CONNECT www.example.invalid:443 HTTP/1.1\r\nHost: www.example.invalid:443\r\n\r\n",
         no_name_page("www.example.invalid"), "CONNECT https://www.example.invalid:443"},
    };
    std::vector<std::string> logged;
    for (const page_case& c : cases) {
        run_case({c.name, c.request, c.reply});
        if (!c.logged.empty())
            logged.push_back(fill(c.logged));
    }

    // Each line: 127.0.0.1 - - [dd/mm/yyyy hh:mm:ss] "request"
    const std::string shape = "127.0.0.1 - - [dd/dd/dddd dd:dd:dd] \"";
    std::istringstream access_log(read_file(cache_file("access.log")));
    std::vector<std::string> requests;
    for (std::string line; std::getline(access_log, line);) {
        if (line.rfind("Message - - ", 0) == 0)
            continue;
        bool shaped = line.size() > shape.size() && line.back() == '"';
        for (size_t i = 0; shaped && i < shape.size(); ++i)
            shaped = shape[i] == 'd' ? isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
        EXPECT_TRUE(shaped) << line;
        requests.push_back(shaped ? line.substr(shape.size(), line.size() - shape.size() - 1) : line);
    }
    EXPECT_EQ(logged, requests);
    EXPECT_EQ("", read_file(cache_file("error.log")));
}

TEST_F(HttpProxyRouting, AllowListRefusesEveryOtherUrl)
{
    config_record config = proxy_config();
    config.access_enabled = 1;
    config.access_deny = 0;
    config.access_rule_count = 2;
    strcpy(access_rules()[0].url_pattern, "allowed.invalid");
    strcpy(access_rules()[1].url_pattern, "127.0.0.1:{port}");
    strcpy(access_rules()[1].url_pattern, fill(access_rules()[1].url_pattern).c_str());
    ASSERT_TRUE(start_proxy(config)) << server_errors(server);

    const exchange_case cases[] = {
        {"pattern in the host", "GET http://www.allowed.invalid/page HTTP/1.0\r\n\r\n",
         no_name_page("www.allowed.invalid")},
        {"pattern in the path", "GET http://other.invalid/allowed.invalid HTTP/1.0\r\n\r\n",
         no_name_page("other.invalid")},
        {"pattern with a port never matches", "GET http://127.0.0.1:{port}/ HTTP/1.0\r\n\r\n",
         forbidden_page("http://127.0.0.1/")},
        {"administration pages", "GET http://127.0.0.1/admin HTTP/1.0\r\n\r\n",
         forbidden_page("http://127.0.0.1/admin")},
        {"administration pages as of a web server", "GET /admin HTTP/1.0\r\nHost: localhost\r\n\r\n",
         forbidden_page("http://localhost/admin")},
    };
    for (const exchange_case& c : cases)
        run_case(c);
}

// ---------------------------------------------------------------------------
// Heads that are refused end their own connection, with their page, never
// the server.

using HttpProxyBadInput = HttpProxyTest;

TEST_F(HttpProxyBadInput, EachBadHeadEndsOnlyItsOwnConnection)
{
    ASSERT_TRUE(start_proxy(proxy_config())) << server_errors(server);

    // A client that sends nothing holds its thread all along; the others
    // are served meanwhile.
    int silent = connect_to("127.0.0.1", proxy_port);
    ASSERT_GE(silent, 0);

    const std::string origin_prefix = "GET http://127.0.0.1:" + std::to_string(origin.port);
    // A head that the server stores in exactly stored bytes, inserted ones
    // included: one before a path, two ("/ ") when the URL has none.
    auto head_taking = [&](size_t stored, bool with_path, std::string* origin_sees) {
        std::string line = origin_prefix + (with_path ? "/" : "") + " HTTP/1.0\r\nX-Pad: ";
        std::string pad(stored - (with_path ? 1 : 2) - line.size() - 4, 'p');
        *origin_sees = "GET / HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nX-Pad: " + pad + "\r\nVia: 1.0 brimlode\r\nConnection: close\r\n\r\n";
        return line + pad + "\r\n\r\n";
    };
    auto headers = [](int count) {
        std::string lines;
        for (int i = 0; i < count; ++i)
            lines.append("H").append(std::to_string(100 + i)).append(": v\r\n");
        return lines;
    };

    std::vector<exchange_case> cases;
    std::string origin_sees;
    std::string request = head_taking(1024, true, &origin_sees);
    cases.push_back({"head of 1024 bytes", request, origin_hello, origin_sees});
    request = head_taking(1024, false, &origin_sees);
    cases.push_back({"head of 1024 bytes, URL without path", request, origin_hello, origin_sees});
    // Past the record's own buffer.
    request = head_taking(1025, true, &origin_sees);
    cases.push_back({"head of 1025 bytes", request, origin_hello, origin_sees});
    request = head_taking(1100, false, &origin_sees);
    cases.push_back({"head of 1100 bytes, URL without path", request, origin_hello, origin_sees});
    cases.push_back({"51 headers", "GET http://127.0.0.1:{port}/ HTTP/1.0\r\n" + headers(51) + "\r\n",
                     origin_hello, "GET / HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n" + headers(51) + "Via: 1.0 brimlode\r\nConnection: close\r\n\r\n"});
    cases.push_back({"header line without colon",
                     "GET http://127.0.0.1:{port}/ HTTP/1.0\r\nAccept: */*\r\nNoColonHere\r\n\r\n", malformed_page});
    cases.push_back({"header line ended by a bare line feed",
                     "GET http://127.0.0.1:{port}/ HTTP/1.0\r\nX-A: 1\nX-B: 2\r\n\r\n",
                     bad_request_page("a line of its head does not end in CR LF")});
    cases.push_back({"zero byte in the head",
                     "GET http://127.0.0.1:{port}/ HTTP/1.0\r\nX-A: " + std::string(1, '\0') + "\r\n\r\n",
                     malformed_page});
    cases.push_back({"host of 214 characters",
                     "GET http://" + std::string(214, 'h') + "/ HTTP/1.0\r\n\r\n",
                     no_name_page(std::string(214, 'h'))});
    cases.push_back({"host of 215 characters",
                     "GET http://" + std::string(215, 'h') + "/ HTTP/1.0\r\n\r\n", malformed_page});
    cases.push_back({"highest port", "GET http://127.0.0.1:65535/ HTTP/1.0\r\n\r\n",
                     refused_page("127.0.0.1", "65535")});
    for (const char* port : {"65536", "99999", "x", ""})
        cases.push_back({std::string("port \"") + port + "\"",
                         std::string("GET http://127.0.0.1:") + port + "/ HTTP/1.0\r\n\r\n", malformed_page});
    cases.push_back({"request line without blanks", "GETnothing\r\n\r\n", malformed_page});
    cases.push_back({"request line without version", "GET http://127.0.0.1:{port}/\r\n\r\n", malformed_page});
    exchange_case cut{"connection closed in the middle of the head",
                      "GET http://127.0.0.1:{port}/ HTTP/1.0\r\nAccept: */*\r\nX-Half: 1", ""};
    cut.half_close = true;
    cases.push_back(cut);

    const exchange_case still_served{"a good request after it",
                                     "GET http://127.0.0.1/admin/no-such-page HTTP/1.0\r\n\r\n",
                                     admin_answer};
    for (const exchange_case& c : cases) {
        run_case(c);
        SCOPED_TRACE(c.name);
        run_case(still_served);
    }

    pollfd p{silent, POLLIN, 0};
    EXPECT_EQ(0, poll(&p, 1, 0)) << "the silent client got an answer or was closed";
    close(silent);
    EXPECT_EQ("", read_file(cache_file("error.log")));
}

// ---------------------------------------------------------------------------
// An origin that keeps silent, and a client that goes away: neither holds a
// connection for longer than it must.

// The TCP connections that process pid holds now, in any state but
// listening: sockets of its own namespace, so /proc/net/tcp knows them.
int connections_held(pid_t pid)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    std::map<std::string, std::string> state_of;  // by inode
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string field[10];
        for (std::string& f : field)
            fields >> f;
        state_of[field[9]] = field[3];
    }
    int count = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored)) {
        std::error_code unread;
        std::string target = std::filesystem::read_symlink(it->path(), unread).string();
        if (target.rfind("socket:[", 0) != 0)
            continue;
        auto found = state_of.find(target.substr(8, target.size() - 9));
        if (found != state_of.end() && found->second != "0A")
            ++count;
    }
    return count;
}

// Waits (10 s at most, a safety limit) until process pid holds no TCP
// connection.
bool holds_no_connection(pid_t pid)
{
    for (int i = 0; i < 1000 && connections_held(pid) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return connections_held(pid) == 0;
}

// The total of the status page's connection table, the asking one left out.
std::string connections_shown()
{
    const std::string page = reply_to(proxy_port, "GET http://127.0.0.1/admin/status HTTP/1.0\r\n\r\n");
    const std::string label = "Total Connections : <B>";
    size_t at = page.find(label);
    if (at == std::string::npos)
        return "(no status page)";
    at += label.size();
    return page.substr(at, page.find("</B>", at) - at);
}

using HttpProxySilentOrigin = HttpProxyTest;

TEST_F(HttpProxySilentOrigin, TimeOutBeforeTheHeadGivesThe504PageAndAfterItACutBody)
{
    set_test_seam(server, "TIMEOUT_MS", "500");
    ASSERT_TRUE(start_proxy(proxy_config())) << server_errors(server);

    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\n";
    const std::string timed_out = timeout_page("127.0.0.1", std::to_string(origin.port));
    struct silent_case {
        const char* name;
        std::string sent;  // by the origin before it keeps silent
        std::string reply;
    };
    const silent_case cases[] = {
        {"silent from the start", "", timed_out},
        {"silent inside the status line", "HTTP/1.0 200", timed_out},
        {"silent inside the head", head.substr(0, 30), timed_out},
        {"silent inside the body", head + "hello", head + "hello"},
    };
    size_t connection = 0;
    for (const silent_case& c : cases) {
        SCOPED_TRACE(c.name);
        peer_script script = {expect_until("\r\n\r\n")};
        if (!c.sent.empty())
            script.push_back(send_text(c.sent));
        script.push_back(expect_close());
        queue_script(origin.peer, script);
        EXPECT_EQ(c.reply,
                  as_compared(c.reply, reply_to(proxy_port, fill("GET http://127.0.0.1:{port}/ HTTP/1.0\r\n\r\n"))));
        // The proxy let the origin go, and said nothing more to it.
        peer_connection record = peer_record(origin.peer, connection++);
        EXPECT_EQ("", record.failure);
        EXPECT_TRUE(record.partner_closed);
        EXPECT_EQ("", record.came.back());
    }
    EXPECT_EQ("0", connections_shown());
    EXPECT_TRUE(holds_no_connection(server.pid)) << connections_held(server.pid) << " connections";
    // A silent origin is no error of the server's own.
    EXPECT_EQ("", read_file(cache_file("error.log")));
}

TEST_F(HttpProxySilentOrigin, ClientThatGoesAwayReleasesTheOriginAtOnce)
{
    // The origin's time-out stays at its ten minutes: only the client's
    // leaving can end these exchanges in time.
    ASSERT_TRUE(start_proxy(proxy_config())) << server_errors(server);

    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    struct leaving_case {
        const char* name;
        std::string sent;  // by the origin before it keeps silent
        bool reset;        // the client resets instead of closing
    };
    const leaving_case cases[] = {
        {"closes before the head", "", false},
        {"resets before the head", "", true},
        {"closes inside the body", head + "part of it", false},
        {"resets inside the body", head + "part of it", true},
    };
    size_t connection = 0;
    for (const leaving_case& c : cases) {
        SCOPED_TRACE(c.name);
        peer_script script = {expect_until("\r\n\r\n")};
        if (!c.sent.empty())
            script.push_back(send_text(c.sent));
        script.push_back(expect_close());
        queue_script(origin.peer, script);

        int s = connect_to("127.0.0.1", proxy_port);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(send_all(s, fill("GET http://127.0.0.1:{port}/ HTTP/1.0\r\n\r\n")));
        // Whenever the client leaves, the origin has had the request whole
        // (its first step fails otherwise) and never answers it.
        if (!c.sent.empty()) {
            EXPECT_EQ(c.sent, as_origin_sent(receive_passed_on(s, c.sent)));
        }
        if (c.reset) {
            linger now{1, 0};
            setsockopt(s, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        }
        close(s);

        peer_connection record = peer_record(origin.peer, connection++);
        EXPECT_EQ("", record.failure);
        EXPECT_TRUE(record.partner_closed);
    }
    EXPECT_EQ("0", connections_shown());
    EXPECT_TRUE(holds_no_connection(server.pid)) << connections_held(server.pid) << " connections";
    EXPECT_EQ("", read_file(cache_file("error.log")));
}

// ---------------------------------------------------------------------------
// A real web server behind the proxy, and a real client.

// Runs a program with its standard output in a file; its exit status, or -1.
int run_program(const std::vector<std::string>& arguments, const std::string& output)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char*> argv;
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

struct nginx_process {
    std::string directory;  // ending in "/"
    std::string server_directives;  // added to its server block
    uint16_t port = 0;
    pid_t pid = -1;
};

bool start_nginx(nginx_process& nginx, const std::string& program)
{
    nginx.port = free_port();
    if (nginx.port == 0)
        return false;
    const std::string& d = nginx.directory;
    mkdir((d + "temp").c_str(), 0755);
    // Everything nginx writes stays in the directory; it keeps connections
    // open long after a response, as a modern server does.
    write_file(d + "nginx.conf",
               "daemon off;\nmaster_process off;\nworker_processes 1;\n"
               "pid " + d + "nginx.pid;\nerror_log " + d + "error.log;\n"
               "events { worker_connections 64; }\n"
               "http {\n"
               "  access_log " + d + "access.log;\n"
               "  client_body_temp_path " + d + "temp/body;\n"
               "  proxy_temp_path " + d + "temp/proxy;\n"
               "  fastcgi_temp_path " + d + "temp/fastcgi;\n"
               "  uwsgi_temp_path " + d + "temp/uwsgi;\n"
               "  scgi_temp_path " + d + "temp/scgi;\n"
               "  keepalive_timeout 600s;\n"
               "  types { text/html html; application/octet-stream bin; }\n"
               "  server { listen 127.0.0.1:" + std::to_string(nginx.port) + "; root " + d + "www; "
                   + nginx.server_directives + " }\n"
               "}\n");
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // Gone with the test, even when the test is killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int out = open((d + "nginx.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        execl(program.c_str(), program.c_str(), "-p", d.c_str(), "-c", (d + "nginx.conf").c_str(),
              "-e", (d + "error.log").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    nginx.pid = pid;
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            nginx.pid = -1;
            return false;
        }
        int c = connect_to("127.0.0.1", nginx.port);
        if (c >= 0) {
            close(c);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void stop_nginx(nginx_process& nginx)
{
    if (nginx.pid < 0)
        return;
    kill(nginx.pid, SIGTERM);
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(nginx.pid, nullptr, WNOHANG) == nginx.pid) {
            nginx.pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(nginx.pid, SIGKILL);
    waitpid(nginx.pid, nullptr, 0);
    nginx.pid = -1;
}

// nginx as the origin beside the server; each fixture says what it serves.
class NginxOrigin : public NetworkTest {
protected:
    // Skips the test without nginx; curl_program stays empty without curl.
    void SetUp() override
    {
        NetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        nginx_program = find_program("nginx");
        curl_program = find_program("curl");
        if (nginx_program.empty())
            GTEST_SKIP() << "needs nginx (tools/install-deps installs it)";
    }

    // nginx serving files (name under www/, content) with directives added
    // to its server block, then the server with config.
    void start_with(const std::vector<std::pair<std::string, std::string>>& files, const std::string& directives,
                    const config_record& config)
    {
        nginx.directory = server.directory + "nginx/";
        nginx.server_directives = directives;
        ASSERT_EQ(0, mkdir(nginx.directory.c_str(), 0755));
        ASSERT_EQ(0, mkdir((nginx.directory + "www").c_str(), 0755));
        for (const auto& file : files)
            write_file(nginx.directory + "www/" + file.first, file.second);
        ASSERT_TRUE(start_nginx(nginx, nginx_program)) << read_file(nginx.directory + "nginx.out")
                                                       << read_file(nginx.directory + "error.log");
        write_config(server.directory, config);
        ASSERT_TRUE(start_server_process(server)) << server_errors(server);
    }

    void TearDown() override
    {
        if (server.pid > 0) {
            EXPECT_EQ(0, stop_server_process(server)) << server_errors(server);
        }
        stop_nginx(nginx);
        NetworkTest::TearDown();
    }

    std::string nginx_program;
    std::string curl_program;
    nginx_process nginx;
};

class HttpProxyNginx : public NginxOrigin {
protected:
    void SetUp() override
    {
        NginxOrigin::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (curl_program.empty())
            GTEST_SKIP() << "needs curl (tools/install-deps installs it)";

        page = "<!DOCTYPE html>\n<html><head><title>Test page</title></head>\n"
               "<body><h1>Brimlode</h1><p>A page served by nginx.</p></body></html>\n";
        data = binary_bytes(300 * 1024);
        config_record config = proxy_config();
        config.log_access = 1;  // shows that the answers came through the proxy
        start_with({{"index.html", page}, {"data.bin", data}}, "", config);
    }

    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(nginx.port) + path;
    }

    std::string page;
    std::string data;
};

TEST_F(HttpProxyNginx, CurlFetchesFilesByteIdentical)
{
    struct fetch_case {
        const char* path;
        const std::string* content;
        std::vector<std::string> options;
    };
    const fetch_case cases[] = {
        {"/index.html", &page, {"--http1.0"}},
        {"/index.html", &page, {}},
        {"/data.bin", &data, {"--http1.0"}},
        {"/data.bin", &data, {"-H", "Connection: keep-alive"}},
    };
    const std::string body = server.directory + "curl.body";
    const std::string output = server.directory + "curl.out";
    for (const fetch_case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.options.empty() ? "" : " " + c.options[0]));
        // "--noproxy" with no host: a NO_PROXY of the environment must not
        // send curl around the proxy.
        std::vector<std::string> arguments = {curl_program, "-q", "-sS", "--max-time", "30",
                                              "-x", "127.0.0.1:" + std::to_string(proxy_port),
                                              "--noproxy", "", "-o", body, "-w", "%{http_code}"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(url(c.path));
        EXPECT_EQ(0, run_program(arguments, output)) << read_file(output);
        EXPECT_EQ("200", read_file(output));
        expect_same_bytes(*c.content, read_file(body));
    }
    // The access log names the host without its port.
    std::string access_log = read_file(cache_file("access.log"));
    size_t fetches = 0;
    for (size_t at = access_log.find("\"GET http://127.0.0.1/"); at != std::string::npos;
         at = access_log.find("\"GET http://127.0.0.1/", at + 1))
        ++fetches;
    EXPECT_EQ(std::size(cases), fetches) << access_log;
    EXPECT_EQ("", read_file(cache_file("error.log")));
}

// Today's requests: a long query, a big cookie and many headers, as a site
// with trackers makes a browser send.
TEST_F(HttpProxyNginx, CurlWithALongUrlAndManyHeadersIsServed)
{
    const std::string body = server.directory + "curl.body";
    const std::string output = server.directory + "curl.out";
    std::vector<std::string> arguments = {curl_program, "-q", "-sS", "--max-time", "30",
                                          "-x", "127.0.0.1:" + std::to_string(proxy_port),
                                          "--noproxy", "", "-o", body, "-w", "%{http_code}",
                                          "-H", "Cookie: session=" + std::string(6000, 's')};
    for (int i = 0; i < 60; ++i)
        arguments.insert(arguments.end(), {"-H", "X-Header-" + std::to_string(i) + ": value " + std::to_string(i)});
    arguments.push_back(url("/index.html?q=" + std::string(3000, 'q')));
    EXPECT_EQ(0, run_program(arguments, output)) << read_file(output);
    EXPECT_EQ("200", read_file(output));
    EXPECT_EQ(page, read_file(body));
    EXPECT_EQ("", read_file(cache_file("error.log")));
}

TEST_F(HttpProxyNginx, KeepAliveClientIsAnsweredAndClosedAndA404IsRelayedUnchanged)
{
    // The two answers may be a second apart.
    auto without_date = [](std::string response) {
        size_t date = response.find("\r\nDate: ");
        if (date != std::string::npos)
            response.erase(date, response.find("\r\n", date + 2) - date);
        return response;
    };
    const std::string host = "127.0.0.1:" + std::to_string(nginx.port);

    // nginx would keep this connection open for minutes if it were asked to.
    int s = connect_to("127.0.0.1", proxy_port);
    ASSERT_GE(s, 0);
    EXPECT_TRUE(send_all(s, "GET " + url("/index.html") + " HTTP/1.1\r\nHost: " + host
                                + "\r\nConnection: keep-alive\r\nProxy-Connection: keep-alive\r\n\r\n"));
    std::string response = receive_until_close(s);
    close(s);
    EXPECT_EQ(0u, response.rfind("HTTP/1.1 200 OK\r\n", 0)) << response;
    EXPECT_NE(std::string::npos, response.find("\r\nConnection: close\r\n")) << response;
    EXPECT_EQ("\r\n\r\n" + page, response.substr(response.find("\r\n\r\n"))) << response;

    s = connect_to("127.0.0.1", proxy_port);
    ASSERT_GE(s, 0);
    EXPECT_TRUE(send_all(s, "GET " + url("/missing.html") + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    std::string relayed = receive_until_close(s);
    close(s);
    s = connect_to("127.0.0.1", nginx.port);
    ASSERT_GE(s, 0);
    EXPECT_TRUE(send_all(s, "GET /missing.html HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n"));
    std::string direct = receive_until_close(s);
    close(s);
    EXPECT_EQ(0u, relayed.rfind("HTTP/1.1 404 Not Found\r\n", 0)) << relayed;
    // As nginx sent it, less the Connection of nginx's own hop.
    const std::string nginx_close = "\r\nConnection: close";
    ASSERT_NE(std::string::npos, direct.find(nginx_close + "\r\n")) << direct;
    direct.erase(direct.find(nginx_close + "\r\n"), nginx_close.size());
    EXPECT_EQ(without_date(direct), without_date(as_origin_sent(relayed, true)));
}

// A change made through the proxy to a resource that it stores: nginx with
// its WebDAV methods, answers fresh for an hour.
class CacheInvalidationNginx : public NginxOrigin {
protected:
    void SetUp() override
    {
        NginxOrigin::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        start_with({{"doc.html", "first version"}}, "dav_methods PUT DELETE; expires 1h;", default_config());
    }

    // The whole answer to one request through the proxy.
    std::string ask(const std::string& method, const std::string& body = "")
    {
        std::string url = "http://127.0.0.1:" + std::to_string(nginx.port) + "/doc.html";
        std::string request = method + " " + url + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(nginx.port)
                              + "\r\n";
        if (method != "GET" && method != "DELETE")
            request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return reply_to(proxy_port, request + "\r\n" + body);
    }

    std::string status_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

    std::string body_of(const std::string& answer)
    {
        size_t end = answer.find("\r\n\r\n");
        return end == std::string::npos ? "" : answer.substr(end + 4);
    }

    // The file changes behind the proxy's back: what the proxy answers then
    // shows whether it answered from its copy.
    void change_on_disk(const std::string& content) { write_file(nginx.directory + "www/doc.html", content); }
};

TEST_F(CacheInvalidationNginx, ASuccessfulChangeEndsTheStoredCopyAndAFailedOneKeepsIt)
{
    EXPECT_EQ("first version", body_of(ask("GET")));
    change_on_disk("changed behind the proxy");
    EXPECT_EQ("first version", body_of(ask("GET"))) << "the answer was not stored";

    // nginx refuses a POST to a file: nothing changed, the copy stays.
    EXPECT_EQ("HTTP/1.1 405 Not Allowed", status_of(ask("POST", "form=1")));
    EXPECT_EQ("first version", body_of(ask("GET")));

    std::string put = ask("PUT", "second version");
    EXPECT_EQ("HTTP/1.1 204 No Content", status_of(put)) << put;
    EXPECT_EQ("second version", body_of(ask("GET")));
    change_on_disk("changed again");
    EXPECT_EQ("second version", body_of(ask("GET"))) << "the new answer was not stored";

    std::string deleted = ask("DELETE");
    EXPECT_EQ("HTTP/1.1 204 No Content", status_of(deleted)) << deleted;
    EXPECT_EQ("HTTP/1.1 404 Not Found", status_of(ask("GET")));
    EXPECT_EQ("", read_file(cache_file("error.log")));
}

// A body sent in chunks, as curl sends a file whose length it does not
// announce, reaches nginx whole.
TEST_F(CacheInvalidationNginx, ChunkedUploadReachesTheOriginWhole)
{
    if (curl_program.empty())
        GTEST_SKIP() << "needs curl (tools/install-deps installs it)";
    const std::string data = binary_bytes(300 * 1024, 7);
    const std::string upload = server.directory + "upload.bin";
    const std::string output = server.directory + "curl.out";
    write_file(upload, data);
    std::vector<std::string> arguments = {curl_program, "-q", "-sS", "--max-time", "30",
                                          "-x", "127.0.0.1:" + std::to_string(proxy_port), "--noproxy", "",
                                          "-H", "Transfer-Encoding: chunked", "-H", "Expect:", "-T", upload,
                                          "-o", "/dev/null", "-w", "%{http_code}",
                                          "http://127.0.0.1:" + std::to_string(nginx.port) + "/uploaded.bin"};
    EXPECT_EQ(0, run_program(arguments, output)) << read_file(output);
    EXPECT_EQ("201", read_file(output));
    expect_same_bytes(data, read_file(nginx.directory + "www/uploaded.bin"));
    EXPECT_EQ("", read_file(cache_file("error.log")));
}

}  // namespace
