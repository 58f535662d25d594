// Reading and parsing request heads: the URL split while reading, the limits,
// the cuts of the parser, cacheability and the object file name.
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

std::unique_ptr<http_request> new_connection()
{
    return std::unique_ptr<http_request>(new_http_request());
}

// Feeds the bytes through the reader as the socket code does.
head_progress feed(http_request& c, const std::string& bytes, size_t* used = nullptr)
{
    head_reader reader{};
    head_progress progress = head_progress::more;
    size_t i = 0;
    while (i < bytes.size() && progress == head_progress::more)
        progress = feed_request_head(reader, c.request_head, bytes[i++]);
    if (used != nullptr)
        *used = i;
    return progress;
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

TEST(RequestHead, LimitOf1024BytesCountsTheInsertedSlash)
{
    // "GET http://h/" + filler + " HTTP/1.0\r\n\r\n", padded so that the
    // stored head (one character longer than sent) has the given size.
    auto head_of_stored_size = [](size_t stored) {
        std::string start = "GET http://h/";
        std::string end = " HTTP/1.0\r\n\r\n";
        return start + std::string(stored - 1 - start.size() - end.size(), 'a') + end;
    };
    auto connection = new_connection();
    EXPECT_EQ(head_progress::complete, feed(*connection, head_of_stored_size(1024)));
    EXPECT_EQ(1024u, strlen(connection->request_head));
    connection = new_connection();
    EXPECT_EQ(head_progress::too_long, feed(*connection, head_of_stored_size(1025)));

    connection = new_connection();
    EXPECT_EQ(head_progress::too_long, feed(*connection, std::string(5000, 'x')));
}

TEST(RequestHead, ZeroByteIsRefused)
{
    auto connection = new_connection();
    EXPECT_EQ(head_progress::malformed, feed(*connection, std::string("GET http://h/\0 HTTP/1.0\r\n\r\n", 28)));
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

std::string headers(int count)
{
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "X-" + std::to_string(i) + ": v\r\n";
    return lines;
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
        {"GET http://host:65535/ HTTP/1.0\r\n\r\n",
         {"GET", "http", "(none)", "(none)", "host", "/", "HTTP/1.0", 65535, 0, 0, 0}},
        {"GET http://host/ HTTP/1.0\r\n" + headers(50) + "\r\n",
         {"GET", "http", "(none)", "(none)", "host", "/", "HTTP/1.0", 80, 0, 0, 50}},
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
    }
}

TEST(ParseRequest, RefusesMalformedHeads)
{
    use_default_config();
    const std::string cases[] = {
        "GET http://host/ HTTP/1.0\r\n" + headers(51) + "\r\n",
        "GET http://host/ HTTP/1.0\r\nNo colon here\r\n\r\n",
        "GET http://host/ HTTP/1.0\r\nHost: a\nAccept: b\r\n\r\n",
        "GET http://" + std::string(215, 'h') + "/ HTTP/1.0\r\n\r\n",
        "GET http://host:99999/ HTTP/1.0\r\n\r\n",
        "GET http://host:x/ HTTP/1.0\r\n\r\n",
        "GET http://host:/ HTTP/1.0\r\n\r\n",
        "GET http://host:80x/ HTTP/1.0\r\n\r\n",
        "GARBAGE\r\n\r\n",
        "GET http://host/path\r\nHost: a b\r\n\r\n",
        "GET host/path HTTP/1.0\r\n\r\n",
        "GET http:host/path HTTP/1.0\r\n\r\n",
        "GET http://host/a HTTP/1.0\nX-Injected: 1\r\n\r\n",
        "GET http://host/a\nSet-Cookie: x;refresh HTTP/1.0\r\n\r\n",
    };
    for (const std::string& head : cases) {
        SCOPED_TRACE(head.substr(0, 80));
        auto connection = new_connection();
        EXPECT_FALSE(parse(*connection, head));
        EXPECT_NE(error_bad_url, connection->connection.error_code) << "closed without a reply";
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
        head_reader reader{};
        std::string head = c.sent + "\r\nHost: x\r\n\r\n";
        head_progress progress = head_progress::more;
        for (char byte : head)
            if (progress == head_progress::more)
                progress = feed_request_head(reader, connection->request_head, byte);
        ASSERT_EQ(head_progress::complete, progress);
        connection->split_at = static_cast<int16_t>(reader.split_at);
        connection->split_length = static_cast<int16_t>(reader.split_length);
        EXPECT_FALSE(parse_request(connection.get()));
        EXPECT_EQ(error_bad_url, connection->connection.error_code);
        char line[request_head_size];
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
        // Credentials are credentials however the name is spaced.
        {"GET http://www.example.com/ HTTP/1.0\r\nAuthorization : Basic eDp5\r\n\r\n", false},
        {"GET http://www.example.com/ HTTP/1.0\r\nAUTHORIZATION\t: Basic eDp5\r\n\r\n", false},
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
