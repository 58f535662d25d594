// Reading and parsing request heads: the URL split while reading, the limits
// and the growth past the record's own buffer, the cuts of the parser, the
// shapes it refuses, cacheability and the object file name.
#include "config/config.h"
#include "server/http/request.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

void use_default_config()
{
    load_config_file("/nonexistent/Brimlode.cfg", "/nonexistent/");
}

struct request_deleter {
    void operator()(http_request* request) const { delete_http_request(request); }
};
using request_pointer = std::unique_ptr<http_request, request_deleter>;

request_pointer new_connection()
{
    return request_pointer(new_http_request());
}

// Feeds the bytes through the reader one at a time, as the socket code does;
// the split is noted as read_request_head notes it.
head_progress feed(http_request& c, const std::string& bytes, size_t* used = nullptr)
{
    head_reader reader{};
    head_progress progress = head_progress::more;
    size_t i = 0;
    while (i < bytes.size() && progress == head_progress::more)
        progress = feed_request_head(reader, &c, bytes[i++]);
    if (used != nullptr)
        *used = i;
    c.split_at = static_cast<int16_t>(reader.split_at);
    c.split_length = static_cast<int16_t>(reader.split_length);
    return progress;
}

// What read_request_head makes of bytes written to a socket in one piece,
// followed by a body that must stay in the socket.
struct socket_read {
    bool complete;
    request_fault fault;
    std::string head;  // as stored, when complete
    std::string left;  // what the socket still held
};

socket_read read_from_socket(http_request& c, const std::string& bytes)
{
    const std::string body = "BODY";
    int pair[2];
    socket_read result{false, request_fault::none, "", ""};
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        ADD_FAILURE() << "socketpair";
        return result;
    }
    std::thread writer([&] {
        std::string all = bytes + body;
        EXPECT_EQ(static_cast<ssize_t>(all.size()), write(pair[1], all.data(), all.size()));
        shutdown(pair[1], SHUT_WR);
    });
    c.connection.client_socket = pair[0];
    result.complete = read_request_head(&c);
    writer.join();
    result.fault = c.fault;
    if (result.complete)
        result.head = c.request_head;
    char rest[256];
    for (ssize_t n; (n = recv(pair[0], rest, sizeof rest, MSG_DONTWAIT)) > 0;)
        result.left.append(rest, static_cast<size_t>(n));
    c.connection.client_socket = -1;
    close(pair[0]);
    close(pair[1]);
    return result;
}

std::string text(const char* p)
{
    return p != nullptr ? p : "(none)";
}

TEST(RequestHead, UrlIsSplitWhileReading)
{
    struct case_ {
        const char* sent;
        const char* stored;
    } cases[] = {
        {"GET http://host/path HTTP/1.0\r\n\r\n", "GET http://host /path HTTP/1.0\r\n\r\n"},
        {"GET http://host HTTP/1.0\r\n\r\n", "GET http://host / HTTP/1.0\r\n\r\n"},
        {"GET http://host/a/b/c HTTP/1.0\r\nX: /\r\n\r\n", "GET http://host /a/b/c HTTP/1.0\r\nX: /\r\n\r\n"},
        // Origin form has no host to split off.
        {"GET /admin HTTP/1.0\r\n\r\n", "GET /admin HTTP/1.0\r\n\r\n"},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.sent);
        auto connection = new_connection();
        ASSERT_EQ(head_progress::complete, feed(*connection, c.sent));
        EXPECT_STREQ(c.stored, connection->request_head);
    }
}

std::string header_lines(int count, size_t value_length = 1)
{
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "X-" + std::to_string(i) + ": " + std::string(value_length, 'v') + "\r\n";
    return lines;
}

// A request line of exactly length bytes, without its CR LF.
std::string request_line_of(size_t length)
{
    std::string start = "GET http://h/";
    std::string end = " HTTP/1.0";
    return start + std::string(length - start.size() - end.size(), 'a') + end;
}

// Each limit on both sides, read byte by byte and from a socket in one
// piece: the two must agree, and a refusal must leave the rest unread.
TEST(RequestHead, LimitsOnBothSides)
{
    // Head of exactly total bytes: the request line, X-Pad lines of 8190
    // bytes and one shorter line, and the blank line.
    auto head_of_total = [](size_t total) {
        std::string head = request_line_of(100) + "\r\n";
        while (total - head.size() - 2 > 8192) {
            head += "X-Pad: " + std::string(8190 - 7, 'p') + "\r\n";
        }
        size_t last = total - head.size() - 2 - 2;
        return head + "X-End: " + std::string(last - 7, 'e') + "\r\n\r\n";
    };
    struct case_ {
        std::string name;
        std::string head;
        request_fault fault;  // none: complete
    } cases[] = {
        {"request line of 8190 bytes", request_line_of(8190) + "\r\n\r\n", request_fault::none},
        {"request line of 8191 bytes", request_line_of(8191) + "\r\n\r\n", request_fault::request_line_too_long},
        {"endless request line", std::string(20000, 'a'), request_fault::request_line_too_long},
        {"header line of 8190 bytes", "GET http://h/ HTTP/1.0\r\nX: " + std::string(8187, 'v') + "\r\n\r\n",
         request_fault::none},
        {"header line of 8191 bytes", "GET http://h/ HTTP/1.0\r\nX: " + std::string(8188, 'v') + "\r\n\r\n",
         request_fault::headers_too_large},
        {"100 header lines", "GET http://h/ HTTP/1.0\r\n" + header_lines(100) + "\r\n", request_fault::none},
        {"101 header lines", "GET http://h/ HTTP/1.0\r\n" + header_lines(101) + "\r\n",
         request_fault::headers_too_large},
        {"head of 32768 bytes", head_of_total(32768), request_fault::none},
        {"head of 32769 bytes", head_of_total(32769), request_fault::headers_too_large},
        {"zero byte", std::string("GET http://h/\0 HTTP/1.0\r\n\r\n", 28), request_fault::malformed},
        {"empty request line", "\r\nGET http://h/ HTTP/1.0\r\n\r\n", request_fault::malformed},
        // A line end that is not CR LF is refused at once, whatever follows.
        {"head ended by bare line feeds", "GET http://h/ HTTP/1.0\n\n", request_fault::bare_line_end},
        {"header ended by a bare line feed", "GET http://h/ HTTP/1.0\r\nA: 1\nB: 2\r\n\r\n",
         request_fault::bare_line_end},
        {"bare carriage return", "GET http://h/ HTTP/1.0\r\nA: 1\rB: 2\r\n\r\n", request_fault::bare_line_end},
        {"line feed before carriage return", "GET http://h/ HTTP/1.0\n\r\n\r\n", request_fault::bare_line_end},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        bool complete = c.fault == request_fault::none;
        auto bytewise = new_connection();
        size_t used = 0;
        head_progress progress = feed(*bytewise, c.head, &used);
        EXPECT_EQ(complete ? head_progress::complete : head_progress::refused, progress);
        EXPECT_EQ(c.fault, bytewise->fault);
        if (complete) {
            EXPECT_EQ(c.head.size(), used);
        }

        auto whole = new_connection();
        socket_read read = read_from_socket(*whole, c.head);
        EXPECT_EQ(complete, read.complete);
        EXPECT_EQ(c.fault, read.fault);
        EXPECT_EQ(complete ? std::string(bytewise->request_head) : "", read.head);
        // Nothing after the head, nor after the byte that refused it, was taken.
        EXPECT_EQ(c.head.substr(used) + "BODY", read.left);
        uint32_t code = c.fault == request_fault::none ? 0
                        : c.fault == request_fault::malformed || c.fault == request_fault::bare_line_end
                            ? error_bad_request
                            : error_head_too_long;
        EXPECT_EQ(code, whole->connection.error_code);
    }
}

// A head that outgrows the record moves to the heap whole, the split and
// all; a head that fits stays in the record.
TEST(RequestHead, GrowsPastTheRecordOnlyWhenItMust)
{
    use_default_config();
    // 1024 bytes stored, the inserted slash included: the record's own buffer.
    std::string small = request_line_of(1024 - 5) + "\r\n\r\n";
    auto connection = new_connection();
    ASSERT_EQ(head_progress::complete, feed(*connection, small));
    EXPECT_EQ(1024u, strlen(connection->request_head));
    EXPECT_EQ(connection->head_inline, connection->request_head);

    // Heads of length bytes as sent: 44 of them around the path.
    for (size_t length : {1024u, 1100u, 8000u}) {
        SCOPED_TRACE(length);
        std::string path = "/" + std::string(length - 45, 'p');
        std::string head = "GET http://host" + path + " HTTP/1.1\r\nUser-Agent: UA\r\n\r\n";
        ASSERT_EQ(length, head.size());
        connection = new_connection();
        ASSERT_EQ(head_progress::complete, feed(*connection, head));
        EXPECT_NE(connection->head_inline, connection->request_head);
        EXPECT_EQ(head.size() + 1, strlen(connection->request_head));
        ASSERT_TRUE(parse_request(connection.get()));
        EXPECT_STREQ("host", connection->host);
        EXPECT_EQ(path, connection->path);
        EXPECT_STREQ("HTTP/1.1", connection->version);
        EXPECT_STREQ("UA", connection->details.user_agent);
        // Too long for an object path: relayed, never kept.
        EXPECT_EQ(0, connection->cache.cacheable);
    }

    // Grown more than once, by long header lines.
    std::string cookies;
    for (char c : {'a', 'b', 'c'})
        cookies += "Cookie: " + std::string(6000, c) + "\r\n";
    std::string head = "GET http://host/x HTTP/1.1\r\n" + cookies + "User-Agent: UA\r\n\r\n";
    connection = new_connection();
    ASSERT_EQ(head_progress::complete, feed(*connection, head));
    ASSERT_TRUE(parse_request(connection.get()));
    ASSERT_EQ(4, connection->header_count);
    EXPECT_EQ(std::string(6000, 'c'), connection->headers[2].value);
    EXPECT_STREQ("UA", connection->details.user_agent);
    EXPECT_EQ(1, connection->cache.cacheable);
}

// The head is read from a socket; the bytes after it must stay there, whether
// they come in one piece or one byte at a time.
TEST(RequestHead, BodyAfterTheHeadStaysInTheSocket)
{
    const std::string head = "POST http://h/form HTTP/1.0\r\nContent-Length: 4\r\n\r\n";
    const std::string body = "a=12";
    for (bool bytewise : {false, true}) {
        SCOPED_TRACE(bytewise ? "byte by byte" : "in one piece");
        int pair[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
        std::thread writer([&] {
            std::string all = head + body;
            if (!bytewise) {
                EXPECT_EQ(static_cast<ssize_t>(all.size()), write(pair[1], all.data(), all.size()));
                return;
            }
            for (char c : all) {
                EXPECT_EQ(1, write(pair[1], &c, 1));
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        auto connection = new_connection();
        connection->connection.client_socket = pair[0];
        EXPECT_TRUE(read_request_head(connection.get()));
        writer.join();
        EXPECT_EQ("POST http://h /form HTTP/1.0\r\nContent-Length: 4\r\n\r\n",
                  std::string(connection->request_head));
        char rest[16] = {};
        EXPECT_EQ(4, recv(pair[0], rest, sizeof rest, MSG_DONTWAIT));
        EXPECT_EQ(body, rest);
        close(pair[0]);
        close(pair[1]);
    }
}

TEST(RequestHead, ConnectionClosedMidHeadFails)
{
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    const char partial[] = "GET http://h/ HTTP/1.0\r\nHost: h\r\n";
    ASSERT_EQ(static_cast<ssize_t>(strlen(partial)), write(pair[1], partial, strlen(partial)));
    close(pair[1]);
    auto connection = new_connection();
    connection->connection.client_socket = pair[0];
    EXPECT_FALSE(read_request_head(connection.get()));
    EXPECT_EQ(0u, connection->connection.error_code);
    close(pair[0]);
}

struct parsed {
    std::string method, scheme, user, password, host, path, version;
    int port;
    int protocol;
    int refresh;
    int headers;
};

// Feeds and parses; false when either refuses the head.
bool parse(http_request& c, const std::string& head)
{
    return feed(c, head) == head_progress::complete && parse_request(&c);
}

parsed fields(const http_request& c)
{
    return {c.method, c.scheme, text(c.url_user), text(c.url_password), c.host, c.path,
            c.version, c.port, c.protocol, c.refresh_requested, c.header_count};
}

TEST(ParseRequest, TakesTheHeadApart)
{
    use_default_config();
    struct case_ {
        std::string head;
        parsed expected;
    } cases[] = {
        {"GET http://www.example.com/index.html HTTP/1.0\r\nUser-Agent: t\r\n\r\n",
         {"GET", "http", "(none)", "(none)", "www.example.com", "/index.html", "HTTP/1.0", 80, 0, 0, 1}},
        {"GET http://host HTTP/1.1\r\n\r\n",
         {"GET", "http", "(none)", "(none)", "host", "/", "HTTP/1.1", 80, 0, 0, 0}},
        {"get HTTP://host:8080/a?b=c HTTP/1.0\r\n\r\n",
         {"get", "HTTP", "(none)", "(none)", "host", "/a?b=c", "HTTP/1.0", 8080, 0, 0, 0}},
        {"GET ftp://user:secret@ftp.host/pub/ HTTP/1.0\r\n\r\n",
         {"GET", "ftp", "user", "secret", "ftp.host", "/pub/", "HTTP/1.0", 21, 1, 0, 0}},
        {"GET ftp://anon@ftp.host/ HTTP/1.0\r\n\r\n",
         {"GET", "ftp", "anon", "(none)", "ftp.host", "/", "HTTP/1.0", 21, 1, 0, 0}},
        // An "@" in the path is no user information.
        {"GET gopher://g.host/1/a@b HTTP/1.0\r\n\r\n",
         {"GET", "gopher", "(none)", "(none)", "g.host", "/1/a@b", "HTTP/1.0", 70, 2, 0, 0}},
        {"GET http://host/page.html;refresh HTTP/1.0\r\n\r\n",
         {"GET", "http", "(none)", "(none)", "host", "/page.html", "HTTP/1.0", 80, 0, 1, 0}},
        // https is fetched as http over TLS: HTTP's row, port 443 by default.
        {"GET https://secure.host/a HTTP/1.0\r\n\r\n",
         {"GET", "https", "(none)", "(none)", "secure.host", "/a", "HTTP/1.0", 443, 0, 0, 0}},
        {"POST HTTPS://secure.host:8443/a;refresh HTTP/1.0\r\n\r\n",
         {"POST", "HTTPS", "(none)", "(none)", "secure.host", "/a", "HTTP/1.0", 8443, 0, 1, 0}},
        {"GET http://host:65535/ HTTP/1.0\r\n\r\n",
         {"GET", "http", "(none)", "(none)", "host", "/", "HTTP/1.0", 65535, 0, 0, 0}},
        {"GET http://host/ HTTP/1.0\r\n" + header_lines(100) + "\r\n",
         {"GET", "http", "(none)", "(none)", "host", "/", "HTTP/1.0", 80, 0, 0, 100}},
        {"GET http://" + std::string(214, 'h') + "/ HTTP/1.0\r\n\r\n",
         {"GET", "http", "(none)", "(none)", std::string(214, 'h'), "/", "HTTP/1.0", 80, 0, 0, 0}},
        {"GET /admin/status HTTP/1.0\r\nHost: proxy:3128\r\n\r\n",
         {"GET", "http", "(none)", "(none)", "localhost", "/admin/status", "HTTP/1.0", 80, 0, 0, 1}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.head.substr(0, 80));
        auto connection = new_connection();
        ASSERT_TRUE(parse(*connection, c.head));
        parsed got = fields(*connection);
        const parsed& want = c.expected;
        EXPECT_EQ(want.method, got.method);
        EXPECT_EQ(want.scheme, got.scheme);
        EXPECT_EQ(want.user, got.user);
        EXPECT_EQ(want.password, got.password);
        EXPECT_EQ(want.host, got.host);
        EXPECT_EQ(want.path, got.path);
        EXPECT_EQ(want.version, got.version);
        EXPECT_EQ(want.port, got.port);
        EXPECT_EQ(want.protocol, got.protocol);
        EXPECT_EQ(want.refresh, got.refresh);
        EXPECT_EQ(want.headers, got.headers);
        if (got.headers > 0) {
            EXPECT_NE(nullptr, connection->headers[got.headers - 1].name);
            EXPECT_EQ(got.headers > inline_headers, connection->headers != connection->headers_inline);
        }
    }

    // Lines past the record's own pairs keep their order and texts.
    auto connection = new_connection();
    ASSERT_TRUE(parse(*connection, "GET http://host/ HTTP/1.0\r\n" + header_lines(100) + "\r\n"));
    for (int i : {0, 49, 50, 99}) {
        EXPECT_EQ("X-" + std::to_string(i), connection->headers[i].name);
        EXPECT_STREQ("v", connection->headers[i].value);
    }
}

// Each head that is refused, with the fault its page names: heads that are
// no request, and shapes that an origin could read otherwise than the relay.
TEST(ParseRequest, RefusesMalformedHeads)
{
    use_default_config();
    const std::string line = "GET http://host/ HTTP/1.0\r\n";
    const std::string line_1_1 = "POST http://host/ HTTP/1.1\r\n";
    struct case_ {
        std::string head;
        request_fault fault;
    } cases[] = {
        {line + "No colon here\r\n\r\n", request_fault::malformed},
        {"GET http://" + std::string(215, 'h') + "/ HTTP/1.0\r\n\r\n", request_fault::malformed},
        {"GET http://host:99999/ HTTP/1.0\r\n\r\n", request_fault::malformed},
        {"GET http://host:x/ HTTP/1.0\r\n\r\n", request_fault::malformed},
        {"GET http://host:/ HTTP/1.0\r\n\r\n", request_fault::malformed},
        {"GET http://host:80x/ HTTP/1.0\r\n\r\n", request_fault::malformed},
        {"GARBAGE\r\n\r\n", request_fault::malformed},
        {"GET http://host/path\r\nHost: a b\r\n\r\n", request_fault::malformed},
        {"GET host/path HTTP/1.0\r\n\r\n", request_fault::malformed},
        {"GET http:host/path HTTP/1.0\r\n\r\n", request_fault::malformed},
        {line + "X Y: z\r\n\r\n", request_fault::malformed},
        {line + ": z\r\n\r\n", request_fault::malformed},
        {line + "X\x01Y: z\r\n\r\n", request_fault::malformed},
        {line + "Host: a\nAccept: b\r\n\r\n", request_fault::bare_line_end},
        {"GET http://host/a HTTP/1.0\nX-Injected: 1\r\n\r\n", request_fault::bare_line_end},
        {"GET http://host/a\nSet-Cookie: x;refresh HTTP/1.0\r\n\r\n", request_fault::bare_line_end},
        {line + "X-A: 1\r\n continued\r\n\r\n", request_fault::folded_line},
        {line + "X-A: 1\r\n\tcontinued\r\n\r\n", request_fault::folded_line},
        {line + " X-A: 1\r\n\r\n", request_fault::folded_line},
        {line + "Host : x\r\n\r\n", request_fault::blank_before_colon},
        // Credentials however spaced are refused, never passed for another field.
        {line + "Authorization : Basic eDp5\r\n\r\n", request_fault::blank_before_colon},
        {line + "AUTHORIZATION\t: Basic eDp5\r\n\r\n", request_fault::blank_before_colon},
        {line + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", request_fault::bad_content_length},
        {line + "Content-Length: 1,2\r\n\r\n", request_fault::bad_content_length},
        {line + "Content-Length: +5\r\n\r\n", request_fault::bad_content_length},
        {line + "Content-Length: -1\r\n\r\n", request_fault::bad_content_length},
        {line + "Content-Length: 0x10\r\n\r\n", request_fault::bad_content_length},
        {line + "Content-Length: 5 5\r\n\r\n", request_fault::bad_content_length},
        {line + "Content-Length: \"5\"\r\n\r\n", request_fault::bad_content_length},
        {line + "Content-Length:\r\n\r\n", request_fault::bad_content_length},
        {line + "Content-Length: 99999999999999999999\r\n\r\n", request_fault::bad_content_length},
        // Chunks only in HTTP/1.1, and only as the last coding.
        {line + "Transfer-Encoding: chunked\r\n\r\n", request_fault::transfer_encoding},
        {line_1_1 + "Transfer-Encoding: identity\r\n\r\n", request_fault::transfer_encoding},
        {line_1_1 + "Transfer-Encoding: chunked, chunked\r\n\r\n", request_fault::transfer_encoding},
        {line_1_1 + "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n", request_fault::transfer_encoding},
        {line_1_1 + "Transfer-Encoding:\r\n\r\n", request_fault::transfer_encoding},
        {line_1_1 + "Content-Length: 3\r\ntransfer-encoding: chunked\r\n\r\n", request_fault::length_and_coding},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.head.substr(0, 80));
        auto connection = new_connection();
        EXPECT_FALSE(parse(*connection, c.head));
        EXPECT_EQ(c.fault, connection->fault);
    }
}

// The body's length: repeated or listed values that agree are one.
TEST(ParseRequest, ContentLengthOfTheBody)
{
    use_default_config();
    struct case_ {
        std::string headers;
        int64_t length;
    } cases[] = {
        {"", -1},
        {"Content-Length: 0\r\n", 0},
        {"Content-Length: 007\r\n", 7},
        {"Content-Length:12 \t\r\n", 12},
        {"Content-Length: 5, 5\r\n", 5},
        {"Content-Length: 7\r\nX: y\r\ncontent-length: 7\r\n", 7},
        {"Content-Length: 1000000000000\r\n", 1000000000000},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.headers);
        auto connection = new_connection();
        ASSERT_TRUE(parse(*connection, "POST http://host/ HTTP/1.0\r\n" + c.headers + "\r\n"));
        EXPECT_EQ(c.length, connection->content_length);
        EXPECT_EQ(0, connection->chunked_body);
    }
    // Chunks as the last coding of an HTTP/1.1 body.
    for (const char* coding : {"chunked", "gzip, Chunked", "gzip\r\nTransfer-Encoding: chunked"}) {
        SCOPED_TRACE(coding);
        auto connection = new_connection();
        ASSERT_TRUE(parse(*connection, "POST http://host/ HTTP/1.1\r\nTransfer-Encoding: " + std::string(coding)
                                           + "\r\n\r\n"));
        EXPECT_EQ(-1, connection->content_length);
        EXPECT_EQ(1, connection->chunked_body);
    }
}

// A scheme or host becomes part of the object path: one that could name a
// place outside the cache, or two words, never gets that far, and the
// request line can still be shown as the client sent it.
TEST(ParseRequest, RefusesSchemesAndHostsThatNameNoPlaceInTheCache)
{
    use_default_config();
    struct case_ {
        std::string sent;
        std::string shown;
    } cases[] = {
        {"GET a b:///x/y /z HTTP/1.0", "GET a b:///x/y /z HTTP/1.0"},
        {"GET http://../x HTTP/1.0", "GET http://../x HTTP/1.0"},
        {"GET http://. HTTP/1.0", "GET http://. HTTP/1.0"},
        {"GET http://..:8080/ HTTP/1.0", "GET http://..:8080/ HTTP/1.0"},
        {"GET http:///x HTTP/1.0", "GET http:///x HTTP/1.0"},
        {"GET http://u:p@/x HTTP/1.0", "GET http://u:p@/x HTTP/1.0"},
        {"GET http://a\tb/ HTTP/1.0", "GET http://a?b/ HTTP/1.0"},
        {"GET http://a\x7f/ HTTP/1.0", "GET http://a?/ HTTP/1.0"},
        {"GET ://host/ HTTP/1.0", "GET ://host/ HTTP/1.0"},
        {"GET h\x01ttp://host/ HTTP/1.0", "GET h?ttp://host/ HTTP/1.0"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.sent);
        auto connection = new_connection();
        ASSERT_EQ(head_progress::complete, feed(*connection, c.sent + "\r\nHost: x\r\n\r\n"));
        EXPECT_FALSE(parse_request(connection.get()));
        EXPECT_EQ(error_bad_url, connection->connection.error_code);
        EXPECT_EQ(request_fault::bad_url, connection->fault);
        char line[1024];
        request_line_as_sent(connection.get(), line, sizeof line);
        EXPECT_EQ(c.shown, line);
    }

    // Names that merely look odd are still fetched.
    for (const char* head : {"GET http://a..b/ HTTP/1.0\r\n\r\n", "GET http://.a/ HTTP/1.0\r\n\r\n",
                             "GET x-y+z.1://h/ HTTP/1.0\r\n\r\n", "GET http://h%2Fx/ HTTP/1.0\r\n\r\n"}) {
        SCOPED_TRACE(head);
        auto connection = new_connection();
        EXPECT_TRUE(parse(*connection, head));
    }
}

TEST(ParseRequest, HeaderValuesAsSent)
{
    use_default_config();
    auto connection = new_connection();
    ASSERT_TRUE(parse(*connection, "GET http://h/ HTTP/1.0\r\nA: one\r\nB:two\r\nC:  three\r\n"
                                   "user-agent: first\r\nUser-Agent: second\r\n\r\n"));
    ASSERT_EQ(5, connection->header_count);
    EXPECT_STREQ("one", connection->headers[0].value);
    EXPECT_STREQ("two", connection->headers[1].value);
    EXPECT_STREQ(" three", connection->headers[2].value);
    EXPECT_STREQ("first", find_header(connection.get(), "USER-AGENT"));
    EXPECT_EQ(nullptr, find_header(connection.get(), "Accept"));
}

TEST(ParseRequest, CacheabilityAndObjectFileName)
{
    use_default_config();
    struct case_ {
        const char* head;
        bool cacheable;
    } cases[] = {
        {"GET http://www.example.com/index.html HTTP/1.0\r\n\r\n", true},
        {"get http://www.example.com/index.html HTTP/1.0\r\n\r\n", true},
        {"POST http://www.example.com/form HTTP/1.0\r\n\r\n", false},
        {"GET http://www.example.com/ HTTP/1.0\r\nauthorization: Basic eDp5\r\n\r\n", false},
        {"GET http://www.example.com/ HTTP/1.0\r\nX-Authorization: x\r\n\r\n", true},
        {"GET http://www.example.com/ HTTP/1.0\r\nCache-Control: max-age=0, No-Store\r\n\r\n", false},
        {"GET http://www.example.com/ HTTP/1.0\r\nCache-Control: max-age=0\r\n\r\n", true},
        {"GET http://u:p@www.example.com/ HTTP/1.0\r\n\r\n", false},
        {"GET http://www.example.com/manager/x HTTP/1.0\r\n\r\n", false},
        {"GET http://a23456789012345678901234567890123456789012345678901234567890123/ HTTP/1.0\r\n\r\n", true},
        {"GET http://a234567890123456789012345678901234567890123456789012345678901234/ HTTP/1.0\r\n\r\n", false},
        {"GET verylongs://h/ HTTP/1.0\r\n\r\n", false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.head);
        auto connection = new_connection();
        ASSERT_TRUE(parse(*connection, c.head));
        EXPECT_EQ(c.cacheable, connection->cache.cacheable != 0);
    }

    auto connection = new_connection();
    ASSERT_TRUE(parse(*connection, "GET http://www.example.com/index.html HTTP/1.0\r\n\r\n"));
    // MD5 of "GET http://www.example.com:80/index.html".
    EXPECT_STREQ("www.example.com.dns/2b6dd59f534c7d3571c6cfb7bd0aab98.cch", connection->cache.file_name);
    // The same place over https is another object: "GET https://www.example.com:443/index.html".
    connection = new_connection();
    ASSERT_TRUE(parse(*connection, "GET https://www.example.com/index.html HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(1, connection->cache.cacheable);
    EXPECT_STREQ("www.example.com.dns/539f8924d4f686389fee48abd35cf928.cch", connection->cache.file_name);

    get_config().cache_enabled = 0;
    connection = new_connection();
    ASSERT_TRUE(parse(*connection, "GET http://www.example.com/index.html HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(0, connection->cache.cacheable);

    use_default_config();
    snprintf(ttl_rules()[0].url_pattern, sizeof ttl_rules()[0].url_pattern, "%s", "/nocache/");
    ttl_rules()[0].ttl_days = 0;
    get_config().ttl_rule_count = 1;
    connection = new_connection();
    ASSERT_TRUE(parse(*connection, "GET http://www.example.com/nocache/x HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(0, connection->cache.cacheable);
    use_default_config();
}

}  // namespace
