// An origin's answer as the cache reads it: where its head ends and what it
// says, where its body ends, its dates and its Cache-Control, and whether it
// may be stored for others. Everything that reads bytes off a socket is fed
// whole and one byte at a time.
#include "server/cache/object_store.h"
#include "server/http/body_framing.h"
#include "server/http/cache_rules.h"
#include "server/http/http_date.h"
#include "server/http/response_head.h"
#include "tests/support/held_head.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// 2024-03-01 12:00:00 UTC, a Friday.
constexpr int64_t now = 1709294400;

std::string text(text_span span)
{
    return std::string(span.text, span.length);
}

// The head end as the relay finds it: bytes arriving in pieces of step.
size_t head_end_in_pieces(const std::string& bytes, size_t step)
{
    size_t searched = 0;
    for (size_t have = step; searched < bytes.size(); have += step) {
        have = std::min(have, bytes.size());
        size_t end = find_response_head_end(bytes.data(), have, searched);
        if (end > 0)
            return end;
        searched = have;
    }
    return 0;
}

TEST(ResponseHead, EndIsFoundWholeAndByteByByte)
{
    struct end_case {
        const char* name;
        std::string bytes;
        size_t end;  // 0: not ended
    } cases[] = {
        {"CR LF", "HTTP/1.1 200 OK\r\nA: 1\r\n\r\nbody", 25},
        {"bare LF", "HTTP/1.0 302 Found\nLocation: /x\n\nrest", 33},
        {"mixed", "HTTP/1.0 200 OK\r\nA: 1\n\r\nbody", 24},
        {"status line alone", "HTTP/1.0 204 No Content\r\n\r\n", 27},
        {"a blank line inside a value is no end", "HTTP/1.0 200 OK\r\nA: \r \n\r\n", 25},
        {"not yet", "HTTP/1.0 200 OK\r\nA: 1\r\n", 0},
        {"CR CR is no end", "HTTP/1.0 200 OK\r\r\n", 0},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.end, find_response_head_end(c.bytes.data(), c.bytes.size(), 0));
        EXPECT_EQ(c.end, head_end_in_pieces(c.bytes, 1));
        EXPECT_EQ(c.end, head_end_in_pieces(c.bytes, 7));
    }
}

TEST(ResponseHead, StatusVersionAndFieldsAsTheyLie)
{
    auto answer = head_of("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nSet-Cookie :  a=1 \r\n"
                        "X-Empty:\r\nset-cookie: b=2\r\n\r\nbody");
    EXPECT_EQ(200, answer->head.status_code);
    EXPECT_EQ(1, answer->head.version_major);
    EXPECT_EQ(1, answer->head.version_minor);
    EXPECT_FALSE(answer->head.unreadable);
    ASSERT_EQ(4, answer->head.field_count);
    EXPECT_EQ("Set-Cookie ", text(answer->head.fields[1].name));
    EXPECT_EQ("a=1", text(answer->head.fields[1].value));
    EXPECT_EQ("", text(answer->head.fields[2].value));
    EXPECT_EQ(1, find_field(answer->head, "SET-COOKIE"));
    EXPECT_EQ(3, find_field(answer->head, "Set-Cookie", 2));
    EXPECT_EQ(-1, find_field(answer->head, "Set-Cookie", 4));
    EXPECT_EQ(-1, find_field(answer->head, "Content"));

    struct status_case {
        const char* line;
        int code;
    } statuses[] = {
        {"HTTP/1.0 200 OK\r\n", 200},
        {"HTTP/1.0   404\r\n", 404},
        {"HTTP/1.0 OK\r\n", 0},
        {"HTTP/1.0 2000 OK\r\n", 2000},
        {"HTTP/1.0 1234567890123 x\r\n", 123456789},
        {"HTTP/1.0   \r\n", -1},
        {"Garbage\r\n", -1},
    };
    for (const status_case& s : statuses) {
        SCOPED_TRACE(s.line);
        EXPECT_EQ(s.code, read_status_code(s.line, strlen(s.line)));
    }
}

TEST(ResponseHead, LinesThatCannotBeReadMakeTheHeadUnreadable)
{
    std::string many = "HTTP/1.0 200 OK\r\n";
    for (int i = 0; i < response_field_limit; ++i)
        many += "X: " + std::to_string(i) + "\r\n";
    struct unreadable_case {
        const char* name;
        std::string bytes;
        bool unreadable;
    } cases[] = {
        {"no colon", "HTTP/1.0 200 OK\r\nNo colon\r\n\r\n", true},
        {"folded", "HTTP/1.0 200 OK\r\nCache-Control: public,\r\n private\r\n\r\n", true},
        {"empty name", "HTTP/1.0 200 OK\r\n: x\r\n\r\n", true},
        {"as many fields as the table holds", many + "\r\n", false},
        {"one more", many + "X: more\r\n\r\n", true},
    };
    for (const unreadable_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.unreadable, head_of(c.bytes)->head.unreadable);
    }
}

// ---------------------------------------------------------------------------

struct framing_case {
    const char* name;
    std::string head;
    std::string body;
    bool closed;      // the origin closed in order after the body
    bool complete;
    bool ambiguous = false;
    bool head_request = false;
    size_t passed = std::string::npos;  // bytes of body that belong to it; npos: all
};

// The framing after the body bytes, given in pieces of step (0: whole);
// passed counts the bytes it took for the body.
body_framing framed(const framing_case& c, size_t step, size_t* passed)
{
    auto answer = head_of(c.head);
    body_framing framing = framing_of(answer->head, c.head_request);
    *passed = 0;
    if (step == 0) {
        *passed = follow_body(framing, c.body.data(), c.body.size());
    } else {
        for (size_t at = 0; at < c.body.size(); at += step)
            *passed += follow_body(framing, c.body.data() + at, std::min(step, c.body.size() - at));
    }
    if (c.closed)
        body_closed(framing);
    return framing;
}

TEST(BodyFraming, KnowsWhenTheBodyIsWhole)
{
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string chunks = "5\r\nhello\r\n1A;name=\"x;y\"\r\n" + std::string(26, 'z') + "\r\n0\r\n\r\n";
    const framing_case cases[] = {
        {"length reached", ok + "Content-Length: 5\r\n\r\n", "hello", false, true},
        {"length short, closed", ok + "Content-Length: 5\r\n\r\n", "hell", true, false},
        {"length passed", ok + "Content-Length: 5\r\n\r\n", "hello!", true, true, false, false, 5},
        {"length zero", ok + "Content-Length: 0\r\n\r\n", "", false, true},
        {"same length twice", ok + "Content-Length: 5\r\nContent-Length: 5, 5\r\n\r\n", "hello", false, true},
        {"lengths differ", ok + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n", "hello", true, true, true},
        {"length no number", ok + "Content-Length: 5x\r\n\r\n", "hello", true, true, true},
        {"length negative", ok + "Content-Length: -1\r\n\r\n", "", true, true, true},
        {"length beyond any body", ok + "Content-Length: 99999999999999999999\r\n\r\n", "", true, true, true},
        {"close, orderly", ok + "\r\n", "anything", true, true},
        {"close, not yet", ok + "\r\n", "anything", false, false},
        {"chunked, whole", chunked, chunks, false, true},
        {"chunked, trailer", chunked, "3\r\nabc\r\n0\r\nX-Sum: 1\r\nY: 2\r\n\r\n", false, true},
        {"chunked, bare LF", chunked, "3\nabc\n0\n\n", false, true},
        {"chunked, upper hex and blank before extension", chunked, "A ;x\r\n0123456789\r\n0\r\n\r\n", false, true},
        {"chunked, cut in data", chunked, "5\r\nhel", true, false},
        {"chunked, last chunk without the final line", chunked, "5\r\nhello\r\n0\r\n", true, false},
        {"chunked, in a trailer", chunked, "5\r\nhello\r\n0\r\nX: 1\r\n", true, false},
        {"chunked, no CR LF after data", chunked, "5\r\nhelloX\r\n0\r\n\r\n", true, false},
        {"chunked, size no hex", chunked, "g\r\n", true, false},
        {"chunked, size too large", chunked, "1000000000000\r\n", true, false},
        {"chunked, bytes after the end", chunked, "0\r\n\r\nextra", true, true, false, false, 5},
        {"chunked, and a length", ok + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", "0\r\n\r\n",
         false, true, true},
        {"chunked in HTTP/1.0", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "0\r\n\r\n", false, true,
         true},
        {"chunked twice", ok + "Transfer-Encoding: chunked, chunked\r\n\r\n", "0\r\n\r\n", false, true, true},
        {"gzip then chunked", ok + "Transfer-Encoding: gzip\r\nTransfer-Encoding: Chunked\r\n\r\n", "0\r\n\r\n",
         false, true},
        {"chunked then gzip: closed", ok + "Transfer-Encoding: chunked, gzip\r\n\r\n", "x", true, true, true},
        {"204", "HTTP/1.1 204 No Content\r\n\r\n", "", false, true},
        {"304 with a body", "HTTP/1.1 304 Not Modified\r\n\r\n", "x", true, true, false, false, 0},
        {"HEAD", ok + "Content-Length: 5\r\n\r\n", "", false, true, false, true},
    };
    for (const framing_case& c : cases) {
        for (size_t step : {size_t{0}, size_t{1}, size_t{4}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
            size_t passed = 0;
            body_framing framing = framed(c, step, &passed);
            EXPECT_EQ(c.complete, framing.complete);
            EXPECT_EQ(c.ambiguous, framing.ambiguous);
            EXPECT_EQ(c.passed == std::string::npos ? c.body.size() : c.passed, passed);
        }
    }
}

// ---------------------------------------------------------------------------

TEST(HttpDate, ThreeFormsStrictly)
{
    // 1994-11-06 08:49:37 UTC.
    constexpr int64_t example = 784111777;
    struct date_case {
        const char* text;
        int64_t seconds;  // -1: refused
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", example},
        {"Sunday, 06-Nov-94 08:49:37 GMT", example},
        {"Sun Nov  6 08:49:37 1994", example},
        {"sun, 06 nov 1994 08:49:37 gmt", example},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
        // Two-digit years: never more than 50 years after 2024.
        {"Thursday, 01-Jan-70 00:00:00 GMT", 3155760000},
        {"Friday, 01-Jan-75 00:00:00 GMT", 157766400},
        {"Sat Nov 16 08:49:37 1994", 784975777},
        {"Sun, 06 Nov 1994 08:49:37 UTC", -1},
        {"Sun, 06 Nov 1994 08:49:37 +0000", -1},
        {"Sun, 6 Nov 1994 08:49:37 GMT", -1},
        {"Sun, 06 Nov 94 08:49:37 GMT", -1},
        {"Sun,06 Nov 1994 08:49:37 GMT", -1},
        {"Sun, 06 Nov 1994 08:49:37 GMT ", -1},
        {"Sun, 06 Nov 1994 8:49:37 GMT", -1},
        {"Sun, 30 Feb 1994 08:49:37 GMT", -1},
        {"Sun, 29 Feb 2023 08:49:37 GMT", -1},
        {"Sun, 06 Nov 1994 24:00:00 GMT", -1},
        {"Sun, 06 Nov 1994 08:60:00 GMT", -1},
        {"Sun, 06 Foo 1994 08:49:37 GMT", -1},
        {"Xyz, 06 Nov 1994 08:49:37 GMT", -1},
        {"Sun Nov 6 08:49:37 1994", -1},
        {"Sunday, 06-Nov-1994 08:49:37 GMT", -1},
        {"0", -1},
        {"-1", -1},
        {"", -1},
    };
    for (const date_case& c : cases) {
        SCOPED_TRACE(c.text);
        int64_t seconds = -1;
        bool read = parse_http_date(c.text, strlen(c.text), now, &seconds);
        EXPECT_EQ(c.seconds >= 0, read);
        if (c.seconds >= 0) {
            EXPECT_EQ(c.seconds, seconds);
        }
    }
}

TEST(HttpDate, TwoDigitYearsLieWithinFiftyYearsOfNow)
{
    // From 2060 a year "05" is 2105, not a century back (2005).
    constexpr int64_t in_2060 = 2840140800;
    int64_t seconds = -1;
    const char text[] = "Sunday, 06-Nov-05 08:49:37 GMT";
    ASSERT_TRUE(parse_http_date(text, strlen(text), in_2060, &seconds));
    EXPECT_EQ(4286940577, seconds);
    // And today it is 2005.
    ASSERT_TRUE(parse_http_date(text, strlen(text), now, &seconds));
    EXPECT_EQ(1131266977, seconds);
}

// ---------------------------------------------------------------------------

TEST(CacheControl, DirectivesOfEveryFieldTakenTogether)
{
    struct expected_control {
        bool no_store, no_cache, is_private;
        int64_t max_age, s_maxage;
        bool bad_age;
    };
    struct control_case {
        const char* fields;
        expected_control expected;
    } cases[] = {
        {"Cache-Control: max-age=60\r\n", {false, false, false, 60, -1, false}},
        {"Cache-Control: PUBLIC, Max-Age=60, S-MAXAGE=30\r\n", {false, false, false, 60, 30, false}},
        {"cache-control: private\r\n", {false, false, true, -1, -1, false}},
        {"Cache-Control: private=\"Set-Cookie, X\"\r\n", {false, false, true, -1, -1, false}},
        {"Cache-Control: no-cache=\"Set-Cookie\"\r\n", {false, true, false, -1, -1, false}},
        {"Cache-Control: public\r\nCache-Control: no-store\r\n", {true, false, false, -1, -1, false}},
        {"Cache-Control: ext=\"no-store, private\", max-age=5\r\n", {false, false, false, 5, -1, false}},
        {"Cache-Control: ext=\"a\\\"b, no-store\"\r\n", {false, false, false, -1, -1, false}},
        {"Cache-Control: ,, max-age=1 ,\r\n", {false, false, false, 1, -1, false}},
        {"Cache-Control: max-age=\"120\"\r\n", {false, false, false, 120, -1, false}},
        {"Cache-Control: max-age=0\r\n", {false, false, false, 0, -1, false}},
        {"Cache-Control: max-age=99999999999999999999\r\n", {false, false, false, delta_seconds_limit, -1, false}},
        {"Cache-Control: max-age=60, max-age=60\r\n", {false, false, false, 60, -1, false}},
        {"Cache-Control: max-age=60\r\nCache-Control: max-age=30\r\n", {false, false, false, 60, -1, true}},
        {"Cache-Control: max-age=-1\r\n", {false, false, false, -1, -1, true}},
        {"Cache-Control: max-age=1.5\r\n", {false, false, false, -1, -1, true}},
        {"Cache-Control: max-age\r\n", {false, false, false, -1, -1, true}},
        {"Cache-Control: s-maxage=\r\n", {false, false, false, -1, -1, true}},
        {"Cache-Controls: no-store\r\n", {false, false, false, -1, -1, false}},
    };
    for (const control_case& c : cases) {
        SCOPED_TRACE(c.fields);
        auto answer = head_of(std::string("HTTP/1.1 200 OK\r\n") + c.fields + "\r\n");
        cache_control got = read_cache_control(answer->head);
        EXPECT_EQ(c.expected.no_store, got.no_store);
        EXPECT_EQ(c.expected.no_cache, got.no_cache);
        EXPECT_EQ(c.expected.is_private, got.is_private);
        EXPECT_EQ(c.expected.max_age, got.max_age);
        EXPECT_EQ(c.expected.s_maxage, got.s_maxage);
        EXPECT_EQ(c.expected.bad_age, got.bad_age);
    }
}

// ---------------------------------------------------------------------------

TEST(AnswerStorable, PrivateOrExpiredAnswersAreRefusedOthersKeepTheirExpiry)
{
    const char* const date_now = "Date: Fri, 01 Mar 2024 12:00:00 GMT\r\n";
    const int64_t never = no_answer_expiry;
    struct storable_case {
        std::string head;  // fields after the status line of a 200
        int64_t expires;   // -1: refused
    } cases[] = {
        {"Content-Type: text/html\r\n", never},
        {"Content-Length: 5\r\n", never},
        {"Set-Cookie: sid=1\r\n", -1},
        {"set-cookie2: sid=1\r\n", -1},
        {"Set-Cookie : sid=1\r\n", -1},
        {"Cache-Control: private\r\n", -1},
        {"Cache-Control: no-store\r\n", -1},
        {"Cache-Control: No-Cache\r\n", -1},
        {"Cache-Control: public, must-revalidate\r\n", never},
        {"Pragma: no-cache\r\n", -1},
        {"Pragma: x, NO-CACHE\r\n", -1},
        {"Pragma: x-no-cache\r\n", never},
        // A variant is kept for the requests that select it; one that any
        // request might select, never.
        {"Vary: Accept-Encoding\r\n", never},
        {"Vary: accept-encoding\r\nContent-Encoding: gzip\r\n", never},
        {"Vary: Accept-Encoding, Cookie\r\n", never},
        {"Vary: User-Agent\r\n", never},
        {"Vary: *\r\n", -1},
        {"Vary: Accept-Language, *\r\n", -1},
        {"Vary: Cookie\r\nVary: *\r\n", -1},
        {"Cache-Control: max-age=60\r\n", now + 60},
        {"Cache-Control: max-age=60, s-maxage=30\r\n", now + 30},
        {"Cache-Control: s-maxage=600, max-age=0\r\n", now + 600},
        {"Cache-Control: max-age=0\r\n", -1},
        {"Cache-Control: max-age=abc\r\n", -1},
        {"Cache-Control: max-age=60\r\nExpires: 0\r\n", now + 60},
        {std::string(date_now) + "Expires: Fri, 01 Mar 2024 13:00:00 GMT\r\n", now + 3600},
        // The origin's clock runs an hour behind ours: the hour it seems to
        // have spent on its way ages it, and it arrives stale.
        {"Date: Fri, 01 Mar 2024 11:00:00 GMT\r\nExpires: Fri, 01 Mar 2024 12:00:00 GMT\r\n", -1},
        // Ahead of ours: Expires counts from its Date.
        {"Date: Fri, 01 Mar 2024 13:00:00 GMT\r\nExpires: Fri, 01 Mar 2024 14:00:00 GMT\r\n", now + 3600},
        {"Expires: Fri, 01 Mar 2024 12:30:00 GMT\r\n", now + 1800},
        {"Date: yesterday\r\nExpires: Fri, 01 Mar 2024 12:30:00 GMT\r\n", now + 1800},
        {std::string(date_now) + "Expires: Fri, 01 Mar 2024 12:00:00 GMT\r\n", -1},
        {std::string(date_now) + "Expires: Thu, 01 Jan 1970 00:00:00 GMT\r\n", -1},
        {"Expires: 0\r\n", -1},
        {"Expires: Fri, 01 Mar 2024 13:00:00 GMT\r\nExpires: Fri, 01 Mar 2024 14:00:00 GMT\r\n", -1},
        {"Content-Length: 5\r\nContent-Length: 6\r\n", -1},
        {"No colon\r\n", -1},
    };
    for (const storable_case& c : cases) {
        SCOPED_TRACE(c.head);
        auto answer = head_of("HTTP/1.1 200 OK\r\n" + c.head + "\r\n");
        answer_decision decision = answer_storable(answer->head, framing_of(answer->head, false), now, now);
        EXPECT_EQ(c.expires >= 0, decision.store);
        if (c.expires >= 0) {
            EXPECT_EQ(c.expires, decision.expires);
        }
    }

    for (const char* status : {"HTTP/1.1 206 Partial Content\r\n", "HTTP/1.0 404 Not Found\r\n",
                               "HTTP/1.0 OK\r\n"}) {
        SCOPED_TRACE(status);
        auto answer = head_of(std::string(status) + "\r\n");
        EXPECT_FALSE(answer_storable(answer->head, framing_of(answer->head, false), now, now).store);
    }
}

// The expiry of a kept answer is its lifetime from when it came, less the
// age it came with; the administrator's rule alone keeps an answer that
// says nothing of its freshness, and one that can be revalidated.
TEST(AnswerStorable, ExpiryIsTheLifetimeLessTheAgeOnArrival)
{
    const std::string date_now = "Date: Fri, 01 Mar 2024 12:00:00 GMT\r\n";
    const std::string ten_days_ago = "Last-Modified: Tue, 20 Feb 2024 12:00:00 GMT\r\n";
    const int64_t never = no_answer_expiry;
    struct age_case {
        std::string head;       // fields after the status line of a 200
        int64_t request_time;   // the answer comes at now
        int64_t expires;        // -1: refused
    } cases[] = {
        {"Cache-Control: max-age=600\r\nAge: 100\r\n", now, now + 500},
        {"Cache-Control: max-age=600\r\nAge: 599\r\n", now, now + 1},
        {"Cache-Control: max-age=600\r\nAge: 600\r\n", now, -1},
        {"Cache-Control: max-age=600\r\n", now - 30, now + 570},
        {"Cache-Control: must-revalidate, max-age=600\r\nAge: 100\r\n", now - 30, now + 470},
        {"Date: Fri, 01 Mar 2024 11:55:00 GMT\r\nCache-Control: max-age=600\r\n", now, now + 300},
        {date_now + "Expires: Fri, 01 Mar 2024 13:00:00 GMT\r\nAge: 3600\r\n", now, -1},
        // An unreadable Age makes any answer stale.
        {"Cache-Control: max-age=600\r\nAge: soon\r\n", now, -1},
        {"Age: 1\r\nAge: 2\r\n", now, -1},
        {"Age: -5\r\n", now, -1},
        {"Age: 100\r\n", now, never},
        {"ETag: \"v1\"\r\n", now, never},
        // With a validator the rule alone keeps the copy: once stale, its
        // origin is asked whether it still holds. It must be fresh on
        // arrival all the same (a heuristic tenth of the time since
        // Last-Modified counts).
        {"Cache-Control: max-age=600\r\nETag: \"v1\"\r\n", now, never},
        {date_now + ten_days_ago, now, never},
        {date_now + ten_days_ago + "Age: 3600\r\n", now, never},
        {date_now + "Last-Modified: Fri, 01 Mar 2024 11:59:00 GMT\r\n", now, never},
        {date_now + "Last-Modified: Fri, 01 Mar 2024 12:00:00 GMT\r\n", now, -1},
        {date_now + "Last-Modified: Fri, 01 Mar 2024 12:00:01 GMT\r\n", now, never},
        {"Cache-Control: max-age=600\r\nETag: \"v1\"\r\nAge: 600\r\n", now, -1},
        // no-cache: revalidated before every use, so kept only with a
        // validator to revalidate by, however fresh or stale.
        {"Cache-Control: no-cache, s-maxage=600\r\n", now, -1},
        {"Cache-Control: no-cache\r\nETag: \"v1\"\r\n", now, never},
        {"Cache-Control: no-cache, max-age=0\r\n" + ten_days_ago, now, never},
        {"Cache-Control: max-age =600\r\n", now, -1},
    };
    for (const age_case& c : cases) {
        SCOPED_TRACE(c.head);
        auto answer = head_of("HTTP/1.1 200 OK\r\n" + c.head + "\r\n");
        answer_decision decision = answer_storable(answer->head, framing_of(answer->head, false), c.request_time, now);
        EXPECT_EQ(c.expires >= 0, decision.store);
        if (c.expires >= 0) {
            EXPECT_EQ(c.expires, decision.expires);
        }
    }
}

}  // namespace
