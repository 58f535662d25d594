// How fresh and how old an origin's answer is, and what validates it, read
// from its head the way a shared cache must: Cache-Control, Expires and
// Date, Last-Modified for a heuristic lifetime, Age and the time on the way.
#include "server/http/freshness.h"
#include "server/http/response_head.h"
#include "tests/support/held_head.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// 2024-03-01 12:00:00 UTC, a Friday.
constexpr int64_t now = 1709294400;
// Seconds in a day; a Last-Modified ten days (864000 seconds) before now gives a heuristic
// lifetime of a tenth of that, 86400, which is why rows below expect day.
constexpr int64_t day = 24 * 3600;

// The head of an answer with that status line and those fields.
std::unique_ptr<held_head> answer(const std::string& status, const std::string& fields)
{
    // The fields in each row already end with their own CRLF, so the added CRLF is the blank line
    // that closes the head; empty fields give just the status line and the blank line. Callers
    // keep the returned object in a local while they read head->head.
    return head_of(status + "\r\n" + fields + "\r\n");
}

// Most rows need only a 200 answer, where the status plays no part in what is read.
std::unique_ptr<held_head> ok(const std::string& fields)
{
    return answer("HTTP/1.1 200 OK", fields);
}

// Copies exactly length bytes starting at text, so the comparison with the expected C string
// covers the span and nothing after it.
std::string text(text_span span)
{
    return std::string(span.text, span.length);
}

// Each row gives the fields of a 200 answer and the full cache_control it must read to; -1 stands
// for a directive that is absent or not taken, and bad_age marks a freshness value that could not
// be read.
TEST(Freshness, CacheControlDirectivesAndTheirValues)
{
    // Lists the members in the order the rows below give them, so each row fills them by position.
    struct expected_control {
        bool no_store, no_cache, is_private, is_public, must_revalidate, proxy_revalidate;
        int64_t max_age, s_maxage;
        bool bad_age;
        int64_t stale_while_revalidate, stale_if_error;
    };
    // Every flag false and every number -1: what an answer without Cache-Control reads to, and
    // also rows whose directives are present but all refused.
    const expected_control nothing = {false, false, false, false, false, false, -1, -1, false, -1, -1};
    struct control_case {
        const char* fields;
        expected_control expected;
    } cases[] = {
        {"", nothing},
        {"Cache-Control: Must-Revalidate, PROXY-revalidate, Public, immutable\r\n",
         {false, false, false, true, true, true, -1, -1, false, -1, -1}},
        {"Cache-Control: max-age=600, stale-while-revalidate=30, STALE-IF-ERROR=\"86400\"\r\n",
         {false, false, false, false, false, false, 600, -1, false, 30, 86400}},
        // Only freshness is spoilt by an unreadable value; the others are
        // merely not taken.
        {"Cache-Control: stale-while-revalidate=-1, stale-if-error\r\n", nothing},
        // Names and commas inside quoted strings, escaped quotes included,
        // are no directives.
        {"Cache-Control: ext=\"max-age=5, no-store\", s-maxage=9\r\n",
         {false, false, false, false, false, false, -1, 9, false, -1, -1}},
        {"Cache-Control: ext=\"a\\\", private, max-age=1\"\r\n", nothing},
        {"Cache-Control: ext=\"a\\\\\", private\r\n", {false, false, true, false, false, false, -1, -1, false, -1, -1}},
        // The grammar allows no blanks next to "=": such a value is no
        // number, and the answer is stale rather than kept by the rule.
        {"Cache-Control: max-age =60\r\n", {false, false, false, false, false, false, -1, -1, true, -1, -1}},
        {"Cache-Control: max-age= 60\r\n", {false, false, false, false, false, false, -1, -1, true, -1, -1}},
        {"Cache-Control: max-age=\"60\"x\r\n", {false, false, false, false, false, false, -1, -1, true, -1, -1}},
        {"Cache-Control: max-age=\"6\\0\"\r\n", {false, false, false, false, false, false, -1, -1, true, -1, -1}},
        // A repeat with another value, in another field, spoils it; the
        // same value again does not.
        {"Cache-Control: s-maxage=60\r\ncache-control: S-MaxAge=60, max-age=1\r\n",
         {false, false, false, false, false, false, 1, 60, false, -1, -1}},
        {"Cache-Control: s-maxage=60\r\nCache-Control: s-maxage=61\r\n",
         {false, false, false, false, false, false, -1, 60, true, -1, -1}},
        {"Cache-Control: max-age=2147483648\r\n",
         {false, false, false, false, false, false, delta_seconds_limit, -1, false, -1, -1}},
        {"Cache-Control: max-age=2147483647\r\n",
         {false, false, false, false, false, false, delta_seconds_limit - 1, -1, false, -1, -1}},
    };
    // SCOPED_TRACE prints the raw fields, so a failing EXPECT names its row; read_cache_control
    // gathers directives across every Cache-Control field, which is how one row ends with both
    // max_age 1 and s_maxage 60.
    for (const control_case& c : cases) {
        SCOPED_TRACE(c.fields);
        auto head = ok(c.fields);
        cache_control got = read_cache_control(head->head);
        const expected_control& e = c.expected;
        EXPECT_EQ(e.no_store, got.no_store);
        EXPECT_EQ(e.no_cache, got.no_cache);
        EXPECT_EQ(e.is_private, got.is_private);
        EXPECT_EQ(e.is_public, got.is_public);
        EXPECT_EQ(e.must_revalidate, got.must_revalidate);
        EXPECT_EQ(e.proxy_revalidate, got.proxy_revalidate);
        // The two limit rows show the clamp: 2147483648 and anything larger read as
        // delta_seconds_limit, while 2147483647 stays one below it.
        EXPECT_EQ(e.max_age, got.max_age);
        EXPECT_EQ(e.s_maxage, got.s_maxage);
        EXPECT_EQ(e.bad_age, got.bad_age);
        EXPECT_EQ(e.stale_while_revalidate, got.stale_while_revalidate);
        EXPECT_EQ(e.stale_if_error, got.stale_if_error);
    }
}

// The rows show the order: s-maxage before max-age before Expires before the heuristic, and an
// unreadable max-age or s-maxage gives invalid even when Expires is there.
TEST(Freshness, LifetimeFromSMaxageMaxAgeExpiresOrLastModified)
{
    // date_now equals the constant now, in_an_hour is 3600 seconds after it, and ten_days_ago is
    // 864000 seconds before it.
    const std::string date_now = "Date: Fri, 01 Mar 2024 12:00:00 GMT\r\n";
    const std::string in_an_hour = "Expires: Fri, 01 Mar 2024 13:00:00 GMT\r\n";
    const std::string ten_days_ago = "Last-Modified: Tue, 20 Feb 2024 12:00:00 GMT\r\n";
    using s = lifetime_source;
    // The status is part of the row because whether the heuristic applies depends on the status
    // code, or on public.
    struct lifetime_case {
        std::string status;
        std::string fields;
        lifetime_source source;
        int64_t seconds;
    } cases[] = {
        {"HTTP/1.1 200 OK", "", s::none, 0},
        {"HTTP/1.1 200 OK", "ETag: \"v1\"\r\n", s::none, 0},
        {"HTTP/1.1 200 OK", date_now + in_an_hour + "Cache-Control: max-age=60, s-maxage=5\r\n", s::s_maxage, 5},
        {"HTTP/1.1 200 OK", date_now + in_an_hour + "Cache-Control: max-age=60\r\n", s::max_age, 60},
        {"HTTP/1.1 200 OK", "Cache-Control: max-age=0\r\n" + ten_days_ago, s::max_age, 0},
        {"HTTP/1.1 200 OK", date_now + in_an_hour + "Cache-Control: max-age=-1\r\n", s::invalid, 0},
        {"HTTP/1.1 200 OK", in_an_hour + "Cache-Control: s-maxage=1, max-age=x\r\n", s::invalid, 0},
        {"HTTP/1.1 200 OK", date_now + in_an_hour, s::expires, 3600},
        // Counted from the origin's own Date, whatever our clock says.
        {"HTTP/1.1 200 OK", "Date: Fri, 01 Mar 2024 10:00:00 GMT\r\n" + in_an_hour, s::expires, 3 * 3600},
        // Without a readable Date, from the time of receipt.
        {"HTTP/1.1 200 OK", in_an_hour, s::expires, 3600},
        {"HTTP/1.1 200 OK", "Date: Fri, 01 Mar 2024 10:00\r\n" + in_an_hour, s::expires, 3600},
        {"HTTP/1.1 200 OK", date_now + date_now + in_an_hour, s::expires, 3600},
        {"HTTP/1.1 200 OK", date_now + "Expires: Friday, 01-Mar-24 12:10:00 GMT\r\n", s::expires, 600},
        {"HTTP/1.1 200 OK", date_now + "Expires: Fri Mar  1 12:20:00 2024\r\n", s::expires, 1200},
        // Already expired: in the past, unreadable, or more than one.
        {"HTTP/1.1 200 OK", date_now + "Expires: Fri, 01 Mar 2024 11:00:00 GMT\r\n", s::expires, 0},
        {"HTTP/1.1 200 OK", date_now + "Expires: 0\r\n" + ten_days_ago, s::expires, 0},
        {"HTTP/1.1 200 OK", date_now + "Expires: Fri, 01 Mar 2024 13:00:00 CET\r\n", s::expires, 0},
        {"HTTP/1.1 200 OK", date_now + in_an_hour + in_an_hour, s::expires, 0},
        {"HTTP/1.1 200 OK", date_now + "Expires:\r\n", s::expires, 0},
        // A tenth of the time since Last-Modified, for the status codes
        // that allow it or a public answer.
        {"HTTP/1.1 200 OK", date_now + ten_days_ago, s::heuristic, day},
        {"HTTP/1.1 200 OK", ten_days_ago, s::heuristic, day},
        {"HTTP/1.1 200 OK", date_now + "Last-Modified: Fri, 01 Mar 2024 12:00:00 GMT\r\n", s::heuristic, 0},
        {"HTTP/1.1 404 Not Found", date_now + ten_days_ago, s::heuristic, day},
        {"HTTP/1.1 301 Moved Permanently", date_now + ten_days_ago, s::heuristic, day},
        {"HTTP/1.1 302 Found", date_now + ten_days_ago, s::none, 0},
        {"HTTP/1.1 302 Found", date_now + ten_days_ago + "Cache-Control: public\r\n", s::heuristic, day},
        {"HTTP/1.1 500 Internal Server Error", date_now + ten_days_ago, s::none, 0},
        // A Last-Modified later than Date, or unreadable, is none.
        {"HTTP/1.1 200 OK", date_now + "Last-Modified: Fri, 01 Mar 2024 12:00:01 GMT\r\n", s::none, 0},
        {"HTTP/1.1 200 OK", "Date: Tue, 20 Feb 2024 11:00:00 GMT\r\n" + ten_days_ago, s::none, 0},
        {"HTTP/1.1 200 OK", date_now + "Last-Modified: yesterday\r\n", s::none, 0},
        {"HTTP/1.1 200 OK", date_now + ten_days_ago + ten_days_ago, s::none, 0},
    };
    // Each row gets a fresh head; the constant now is passed as the receipt time, which is what
    // the rows without a readable Date, or with two of them, count Expires from.
    for (const lifetime_case& c : cases) {
        SCOPED_TRACE(c.status + " / " + c.fields);
        auto head = answer(c.status, c.fields);
        freshness_lifetime got = lifetime_of(head->head, read_cache_control(head->head), now);
        // Both sides are cast to int so that a mismatch prints as a number.
        EXPECT_EQ(static_cast<int>(c.source), static_cast<int>(got.source));
        EXPECT_EQ(c.seconds, got.seconds);
    }

    // Codes allowed a heuristic lifetime; 0 and the listed 2xx, 3xx and 5xx codes are not.
    for (int code : {200, 203, 204, 206, 300, 301, 308, 404, 405, 410, 414, 501})
        EXPECT_TRUE(heuristically_cacheable(code)) << code;
    for (int code : {0, 201, 302, 303, 307, 400, 403, 500, 502, 503})
        EXPECT_FALSE(heuristically_cacheable(code)) << code;
}

// Worked cases: with Date at the response time and Age 100, a request sent 7 seconds earlier gives
// 100 + 7 = 107. A Date 300 seconds behind gives an apparent age of 300, which beats 107. With Age
// 500 and one second kept, the age is 500 + 7 + 1 = 508.
TEST(Freshness, CurrentAgeFromAgeDateDelayAndResidence)
{
    const std::string date_now = "Date: Fri, 01 Mar 2024 12:00:00 GMT\r\n";
    struct age_case {
        std::string fields;
        // request_time is when the query went out, response_time when the answer came, and at is
        // the moment whose age is asked for; at - response_time adds the time the answer has been
        // held.
        int64_t request_time, response_time, at;
        int64_t age;  // -1: unreadable Age
    } cases[] = {
        {"", now, now, now, 0},
        {date_now, now, now, now + 90, 90},
        {date_now + "Age: 100\r\n", now, now, now, 100},
        // The time on the way counts against the Age that came.
        {date_now + "Age: 100\r\n", now - 7, now, now, 107},
        {"Age: 0\r\n", now - 7, now, now + 3, 10},
        // The origin's clock behind ours: the apparent age wins when larger.
        {"Date: Fri, 01 Mar 2024 11:55:00 GMT\r\nAge: 100\r\n", now - 7, now, now, 300},
        {"Date: Fri, 01 Mar 2024 11:55:00 GMT\r\nAge: 500\r\n", now - 7, now, now + 1, 508},
        // Ahead of ours: never a negative apparent age.
        {"Date: Fri, 01 Mar 2024 13:00:00 GMT\r\n", now, now, now, 0},
        {"Age: 99999999999999999999\r\n", now, now, now, delta_seconds_limit},
        {"Age: -1\r\n", now, now, now, -1},
        {"Age: 1.5\r\n", now, now, now, -1},
        {"Age: +5\r\n", now, now, now, -1},
        {"Age: 5 s\r\n", now, now, now, -1},
        {"Age: 5, 6\r\n", now, now, now, -1},
        {"Age:\r\n", now, now, now, -1},
        {"Age: 5\r\nage: 5\r\n", now, now, now, -1},
    };
    for (const age_case& c : cases) {
        SCOPED_TRACE(c.fields);
        auto head = ok(c.fields);
        // current_age returns -1 for an Age that is signed, fractional, listed, empty or repeated,
        // and holds an overlong Age at delta_seconds_limit.
        EXPECT_EQ(c.age, current_age(head->head, c.request_time, c.response_time, c.at));
    }

    // is_fresh holds only while the age is strictly below the lifetime, so a lifetime of 0 is
    // never fresh and the -1 of an unreadable Age is never fresh.
    struct fresh_case {
        int64_t lifetime, age;
        bool fresh;
    } fresh_cases[] = {
        {60, 0, true}, {60, 59, true}, {60, 60, false}, {60, 61, false}, {0, 0, false}, {60, -1, false},
    };
    for (const fresh_case& c : fresh_cases)
        EXPECT_EQ(c.fresh, is_fresh(c.lifetime, c.age)) << c.lifetime << " " << c.age;
}

// An ETag is taken only when exactly one well-formed quoted tag is present; the tag text keeps its
// quotes, and only an upper-case W/ marks it weak.
TEST(Freshness, ValidatorsAreReadStrictlyAndMalformedOnesIgnored)
{
    const std::string date_now = "Date: Fri, 01 Mar 2024 12:00:00 GMT\r\n";
    struct validator_case {
        std::string fields;
        const char* etag;  // nullptr: none
        bool weak;
        int64_t last_modified;  // -1: none
    } cases[] = {
        {date_now, nullptr, false, -1},
        {"ETag: \"v1\"\r\n", "\"v1\"", false, -1},
        {"etag: W/\"v1\"\r\n", "\"v1\"", true, -1},
        {"ETag: \"\"\r\n", "\"\"", false, -1},
        {"ETag: \"caf\xc3\xa9!#~\"\r\n", "\"caf\xc3\xa9!#~\"", false, -1},
        {"ETag: v1\r\n", nullptr, false, -1},
        {"ETag: w/\"v1\"\r\n", nullptr, false, -1},
        {"ETag: \"v 1\"\r\n", nullptr, false, -1},
        {"ETag: \"v\"1\"\r\n", nullptr, false, -1},
        {"ETag: \"v1\r\n", nullptr, false, -1},
        {"ETag: \"v1\", \"v2\"\r\n", nullptr, false, -1},
        {"ETag: \"v1\"\r\nETag: \"v1\"\r\n", nullptr, false, -1},
        {"ETag: W/\r\n", nullptr, false, -1},
        {date_now + "Last-Modified: Thu, 29 Feb 2024 12:00:00 GMT\r\n", nullptr, false, now - day},
        {date_now + "Last-Modified: Fri, 01 Mar 2024 12:00:00 GMT\r\n", nullptr, false, now},
        {"Last-Modified: Fri, 01 Mar 2024 12:00:00 GMT\r\n", nullptr, false, now},
        {date_now + "Last-Modified: Fri, 01 Mar 2024 12:00:01 GMT\r\n", nullptr, false, -1},
        {"Last-Modified: Fri, 01 Mar 2024 12:00:01 GMT\r\n", nullptr, false, -1},
        {date_now + "Last-Modified: 1709294400\r\n", nullptr, false, -1},
        {"ETag: W/\"x\"\r\n" + date_now + "Last-Modified: Thu, 29 Feb 2024 12:00:00 GMT\r\n", "\"x\"", true, now - day},
    };
    for (const validator_case& c : cases) {
        SCOPED_TRACE(c.fields);
        auto head = ok(c.fields);
        // Value-initialised so the struct has defined contents even in rows where read_etag finds
        // nothing.
        entity_tag etag{};
        bool has_etag = read_etag(head->head, &etag);
        EXPECT_EQ(c.etag != nullptr, has_etag);
        // Tag and weakness are compared only when a tag was both found and expected; a wrong
        // presence has already failed the line above.
        if (has_etag && c.etag != nullptr) {
            EXPECT_EQ(c.etag, text(etag.tag));
            EXPECT_EQ(c.weak, etag.weak);
        }
        int64_t modified = 0;
        // now is passed because a Last-Modified later than Date, or later than now when there is
        // no Date, is refused, as in the rows one second past now; a bare number is refused too.
        bool has_modified = read_last_modified(head->head, now, &modified);
        EXPECT_EQ(c.last_modified >= 0, has_modified);
        if (has_modified) {
            EXPECT_EQ(c.last_modified, modified);
        }
        // has_validator is true when either validator reads; the last row has both.
        EXPECT_EQ(c.etag != nullptr || c.last_modified >= 0, has_validator(head->head, now));
    }
}

}  // namespace
