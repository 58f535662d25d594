// The heads a stored answer goes out with: its age of now in place of the
// stored one, a 304 for a client whose copy it is, and the head a 304 from
// the origin brings up to date; which requests a stored variant serves.
#include "config/config.h"
#include "server/http/client_conditions.h"
#include "server/http/head_update.h"
#include "server/http/request.h"
#include "server/http/response_head.h"
#include "server/http/served_head.h"
#include "server/http/variant.h"
#include "tests/support/held_head.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Fri, 01 Mar 2024 12:00:00 GMT
constexpr int64_t now = 1709294400;

// Formats the stored head into a buffer of capacity bytes and keeps the written length. A length
// of 0, when the head does not fit, gives an empty string. part defaults to zeros and matters only
// for partial answers.
std::string served(const std::string& stored, int64_t age, served_kind kind, size_t capacity = 4096,
                   served_part part = {0, 0, 0})
{
    auto head = head_of(stored);
    std::string out(capacity, '\0');
    size_t length = format_served_head(head->bytes.data(), head->head, age, kind, part, out.data(), out.size());
    return out.substr(0, length);
}

TEST(ServedHead, TheAgeOfNowReplacesTheStoredOneAndA304KeepsWhatDescribesTheCopy)
{
    const std::string stored = "HTTP/1.1 200 OK\r\nDate: Fri, 01 Mar 2024 11:00:00 GMT\r\nAge: 30\r\n"
                               "Content-Type: text/html\r\nContent-Length: 5\r\nETag: \"v1\"\r\n"
                               "Cache-Control: max-age=600\r\nage: 7\r\nVia: 1.1 brimlode\r\nConnection: close\r\n\r\n";
    // Tracing the first case: both Age lines go, whatever their case, as does the stored
    // Connection. The rest keep their order, and Age: 3630 then Connection: close are added at the
    // end. A 304 keeps the stored version in its status line and drops Content-Type and
    // Content-Length. Lines ended by a bare LF keep it, while the added lines end in CRLF. The
    // variant-key field goes even when written in lower case with a blank before its colon.
    struct served_case {
        const char* name;
        std::string stored;
        int64_t age;
        served_kind kind;
        std::string expected;
    } cases[] = {
        {"every stored Age goes, the stored Connection too", stored, 3630, served_kind::whole,
         "HTTP/1.1 200 OK\r\nDate: Fri, 01 Mar 2024 11:00:00 GMT\r\nContent-Type: text/html\r\nContent-Length: 5\r\n"
         "ETag: \"v1\"\r\nCache-Control: max-age=600\r\nVia: 1.1 brimlode\r\nAge: 3630\r\nConnection: close\r\n\r\n"},
        {"a 304 carries no body and no field of its length or type", stored, 12, served_kind::not_modified,
         "HTTP/1.1 304 Not Modified\r\nDate: Fri, 01 Mar 2024 11:00:00 GMT\r\nETag: \"v1\"\r\n"
         "Cache-Control: max-age=600\r\nVia: 1.1 brimlode\r\nAge: 12\r\nConnection: close\r\n\r\n"},
        {"a 304 of an HTTP/1.0 answer", "HTTP/1.0 200 OK\r\nExpires: Fri, 01 Mar 2024 13:00:00 GMT\r\n\r\n", 0,
         served_kind::not_modified,
         "HTTP/1.0 304 Not Modified\r\nExpires: Fri, 01 Mar 2024 13:00:00 GMT\r\nAge: 0\r\nConnection: close\r\n\r\n"},
        {"lines as an old server ended them", "HTTP/1.0 200 OK\nContent-Type: text/plain\nAge: 5\n\n", 9,
         served_kind::whole,
         "HTTP/1.0 200 OK\nContent-Type: text/plain\nAge: 9\r\nConnection: close\r\n\r\n"},
        {"a variant's key stays with the cache", "HTTP/1.1 200 OK\r\nVary: X-Team\r\nbrimlode-variant : 00ff\r\n\r\n",
         1, served_kind::whole, "HTTP/1.1 200 OK\r\nVary: X-Team\r\nAge: 1\r\nConnection: close\r\n\r\n"},
        {"and out of a 304", "HTTP/1.1 200 OK\r\nVary: X-Team\r\nBrimlode-Variant: 00ff\r\n\r\n", 1,
         served_kind::not_modified,
         "HTTP/1.1 304 Not Modified\r\nVary: X-Team\r\nAge: 1\r\nConnection: close\r\n\r\n"},
    };
    for (const served_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, served(c.stored, c.age, c.kind));
    }
    // part {1, 3, 5} is the first byte, last byte and total. Content-Range reads bytes 1-3/5, and
    // Content-Length becomes 3 - 1 + 1 = 3, replacing the stored 5. Both are added before Age.
    EXPECT_EQ("HTTP/1.1 206 Partial Content\r\nDate: Fri, 01 Mar 2024 11:00:00 GMT\r\nContent-Type: text/html\r\n"
              "ETag: \"v1\"\r\nCache-Control: max-age=600\r\nVia: 1.1 brimlode\r\nContent-Range: bytes 1-3/5\r\n"
              "Content-Length: 3\r\nAge: 3630\r\nConnection: close\r\n\r\n",
              served(stored, 3630, served_kind::partial, 4096, {1, 3, 5}));
    // A head that does not fit is not cut: nothing is written.
    std::string whole = served(stored, 3630, served_kind::whole);
    // A buffer of exactly the head's length is enough; no terminating byte is needed.
    EXPECT_EQ(whole, served(stored, 3630, served_kind::whole, whole.size()));
    EXPECT_EQ("", served(stored, 3630, served_kind::whole, whole.size() - 1));
}

// Merges a 304's head into the stored one as of now. As with served, an empty string means the
// result did not fit.
std::string updated(const std::string& stored, const std::string& not_modified, size_t capacity = 4096)
{
    auto stored_head = head_of(stored);
    auto update = head_of(not_modified);
    std::string out(capacity, '\0');
    size_t length = update_stored_head(stored_head->bytes.data(), stored_head->head, update->head, now, out.data(),
                                       out.size());
    return out.substr(0, length);
}

TEST(HeadUpdate, A304ReplacesTheFieldsItSendsButNotThoseOfTheStoredBody)
{
    const std::string stored = "HTTP/1.1 200 OK\r\nDate: Fri, 01 Mar 2024 10:00:00 GMT\r\nAge: 100\r\n"
                               "Content-Type: text/plain\r\nContent-Length: 5\r\nContent-Encoding: gzip\r\n"
                               "ETag: \"v1\"\r\nCache-Control: max-age=60\r\nLink: </a>\r\nLink: </b>\r\n"
                               "X-Kept: yes\r\nConnection: close\r\n\r\n";
    struct update_case {
        const char* name;
        std::string not_modified;
        std::string expected;
    } cases[] = {
        {"fresher copy, a new field, Link given anew",
         "HTTP/1.1 304 Not Modified\r\nDate: Fri, 01 Mar 2024 12:00:00 GMT\r\ncache-control: max-age=3600\r\n"
         "Link: </c>\r\nX-New: 1\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nContent-Encoding: gzip\r\n"
         "ETag: \"v1\"\r\nX-Kept: yes\r\nConnection: close\r\nDate: Fri, 01 Mar 2024 12:00:00 GMT\r\n"
         "cache-control: max-age=3600\r\nLink: </c>\r\nX-New: 1\r\n\r\n"},
        {"the body's own fields and the origin's hop stay as stored",
         "HTTP/1.1 304 Not Modified\r\nDate: Fri, 01 Mar 2024 12:00:00 GMT\r\nContent-Length: 10\r\n"
         "Content-Encoding: br\r\nETag: \"v2\"\r\nContent-MD5: x\r\nContent-Range: bytes 0-1/5\r\n"
         "Transfer-Encoding: chunked\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5\r\nAge: 3\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nContent-Encoding: gzip\r\n"
         "ETag: \"v1\"\r\nCache-Control: max-age=60\r\nLink: </a>\r\nLink: </b>\r\nX-Kept: yes\r\n"
         "Connection: close\r\nDate: Fri, 01 Mar 2024 12:00:00 GMT\r\nAge: 3\r\n\r\n"},
        {"a 304 without a Date: the copy is dated now, its old Age gone", "HTTP/1.1 304 Not Modified\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nContent-Encoding: gzip\r\n"
         "ETag: \"v1\"\r\nCache-Control: max-age=60\r\nLink: </a>\r\nLink: </b>\r\nX-Kept: yes\r\n"
         "Connection: close\r\nDate: Fri, 01 Mar 2024 12:00:00 GMT\r\n\r\n"},
    };
    // A variant's key is given anew by whoever stores the copy: neither the
    // stored one nor one the origin made up survives the update.
    EXPECT_EQ("HTTP/1.1 200 OK\r\nVary: X-Team\r\nDate: Fri, 01 Mar 2024 12:00:00 GMT\r\n\r\n",
              updated("HTTP/1.1 200 OK\r\nVary: X-Team\r\nBrimlode-Variant: 00ff\r\n\r\n",
                      "HTTP/1.1 304 Not Modified\r\nBRIMLODE-VARIANT: 11ee\r\n\r\n"));
    // First case: each field the 304 sends replaces every stored field of that name, compared
    // without case. So cache-control displaces Cache-Control, and one Link displaces both stored
    // Links. Untouched fields keep their order, and the 304's fields follow in its own order. The
    // stored Date and Age go in every case here. Second case: the 304's Content-Length,
    // Content-Encoding, ETag, Content-MD5, Content-Range, Transfer-Encoding, Connection and
    // Keep-Alive are dropped, but its Date and Age are taken. Third case: now, 1709294400, gives
    // the Date of 12:00:00.
    for (const update_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, updated(stored, c.not_modified));
    }
    std::string whole = updated(stored, cases[0].not_modified);
    // One byte short of the merged head writes nothing.
    EXPECT_EQ("", updated(stored, cases[0].not_modified, whole.size() - 1));
}

TEST(HeadUpdate, A304ThatNamesAnotherDateAndNoTagConfirmsNothing)
{
    const std::string tagged = "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nLast-Modified: Thu, 29 Feb 2024 12:00:00 GMT\r\n\r\n";
    const std::string dated = "HTTP/1.1 200 OK\r\nLast-Modified: Thu, 29 Feb 2024 12:00:00 GMT\r\n\r\n";
    const std::string not_modified = "HTTP/1.1 304 Not Modified\r\n";
    struct confirm_case {
        const char* name;
        std::string stored;
        std::string fields;  // of the 304
        bool confirms;
    } cases[] = {
        // The tag the copy was asked about was confirmed; the copy keeps its own.
        {"the same tag", tagged, "ETag: \"v1\"\r\n", true},
        {"another tag", tagged, "ETag: \"v2\"\r\n", true},
        {"a tag beside another date", tagged,
         "ETag: \"v1\"\r\nLast-Modified: Fri, 01 Mar 2024 09:00:00 GMT\r\n", true},
        {"the same date", dated, "Last-Modified: Thu, 29 Feb 2024 12:00:00 GMT\r\n", true},
        {"another date", dated, "Last-Modified: Fri, 01 Mar 2024 09:00:00 GMT\r\n", false},
        {"another date for a tagged copy", tagged, "Last-Modified: Fri, 01 Mar 2024 09:00:00 GMT\r\n", false},
        {"a date that cannot be read", dated, "Last-Modified: yesterday\r\n", false},
        {"a date for a copy without one", "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\n\r\n",
         "Last-Modified: Thu, 29 Feb 2024 12:00:00 GMT\r\n", false},
        {"neither: what was asked about", tagged, "Cache-Control: max-age=60\r\n", true},
    };
    // As the cases show, any ETag in the 304 confirms the copy, whatever its value. Without one, a
    // Last-Modified must read as the stored date. A 304 with neither confirms.
    for (const confirm_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stored = head_of(c.stored);
        // The 304's head is built from its status line, the case's fields and the blank line that
        // ends it.
        auto update = head_of(not_modified + c.fields + "\r\n");
        EXPECT_EQ(c.confirms, confirms_stored(stored->head, update->head, now));
    }
}

struct request_deleter {
    // Requests come from new_http_request, so the unique_ptr must release them through
    // delete_http_request rather than delete.
    void operator()(http_request* request) const { delete_http_request(request); }
};

// A parsed GET with the given header lines.
std::unique_ptr<http_request, request_deleter> request_with(const std::string& fields)
{
    load_config_file("/nonexistent/Brimlode.cfg", "/nonexistent/");
    std::unique_ptr<http_request, request_deleter> request(new_http_request());
    std::string head = "GET http://example.com/page HTTP/1.1\r\n" + fields + "\r\n";
    head_reader reader{};
    head_progress progress = head_progress::more;
    // The head is fed a byte at a time until the reader stops asking for more. A head that ends
    // early or errs therefore stops the loop and fails the check below.
    for (size_t i = 0; i < head.size() && progress == head_progress::more; ++i)
        progress = feed_request_head(reader, request.get(), head[i]);
    EXPECT_EQ(head_progress::complete, progress);
    // Parsing is a separate step, taken only after the head is complete.
    EXPECT_TRUE(parse_request(request.get()));
    return request;
}

TEST(ClientConditions, IfNoneMatchDecidesWhenSentElseIfModifiedSince)
{
    const std::string stored = "HTTP/1.1 200 OK\r\nDate: Fri, 01 Mar 2024 11:00:00 GMT\r\n"
                               "Last-Modified: Thu, 29 Feb 2024 12:00:00 GMT\r\nETag: W/\"v1\"\r\n\r\n";
    const std::string untagged = "HTTP/1.1 200 OK\r\nLast-Modified: Thu, 29 Feb 2024 12:00:00 GMT\r\n\r\n";
    struct condition_case {
        const char* name;
        std::string stored;
        std::string fields;
        bool current;
    } cases[] = {
        {"no condition", stored, "", false},
        {"the same tag, compared weakly", stored, "If-None-Match: \"v1\"\r\n", true},
        {"weak against weak", stored, "If-None-Match: W/\"v1\"\r\n", true},
        {"in a list", stored, "If-None-Match: \"v0\", W/\"v1\"\r\n", true},
        {"in a second field", stored, "If-None-Match: \"v0\"\r\nIf-None-Match: \"v1\"\r\n", true},
        {"any", stored, "If-None-Match: *\r\n", true},
        {"another tag", stored, "If-None-Match: \"v2\"\r\n", false},
        {"a tag without quotes", stored, "If-None-Match: v1\r\n", false},
        {"another tag wins over a date that holds", stored,
         "If-None-Match: \"v2\"\r\nIf-Modified-Since: Fri, 01 Mar 2024 00:00:00 GMT\r\n", false},
        {"a tag against a copy without one", untagged, "If-None-Match: \"v1\"\r\n", false},
        {"modified before the date", stored, "If-Modified-Since: Fri, 01 Mar 2024 00:00:00 GMT\r\n", true},
        {"modified at the date", stored, "If-Modified-Since: Thu, 29 Feb 2024 12:00:00 GMT\r\n", true},
        {"modified after the date", stored, "If-Modified-Since: Thu, 29 Feb 2024 11:59:59 GMT\r\n", false},
        {"a date that cannot be read", stored, "If-Modified-Since: yesterday\r\n", false},
        {"a copy without Last-Modified", "HTTP/1.1 200 OK\r\n\r\n",
         "If-Modified-Since: Fri, 01 Mar 2024 00:00:00 GMT\r\n", false},
    };
    // As the cases show, If-None-Match decides alone when it is sent. It compares weakly, so "v1"
    // matches W/"v1", and it searches lists and repeated fields, with * matching; unquoted tags
    // never match. Only without it does If-Modified-Since count. The copy is then current when its
    // Last-Modified is at or before the date, so 12:00:00 holds and 11:59:59 does not.
    for (const condition_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = request_with(c.fields);
        auto head = head_of(c.stored);
        EXPECT_EQ(c.current, client_copy_is_current(request.get(), head->head, now));
    }
}

TEST(ClientRange, OneRangeOfAKnownBodyElseTheWholeAnswer)
{
    const std::string stored = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nETag: \"s1\"\r\n"
                               "Last-Modified: Thu, 29 Feb 2024 12:00:00 GMT\r\n\r\n";
    const uint64_t none = UINT64_MAX;
    struct range_case {
        std::string fields;
        uint64_t first;  // none: the whole answer
        uint64_t count;
        // An empty stored_head stands for stored, whose Content-Length matches the default
        // body_size of 10.
        std::string stored_head = "";
        uint64_t body_size = 10;
    } cases[] = {
        {"Range: bytes=0-1\r\n", 0, 2},
        {"Range: bytes=2-\r\n", 2, 8},
        {"Range: bytes=-3\r\n", 7, 3},
        {"Range: bytes=-30\r\n", 0, 10},
        {"Range: bytes=5-100\r\n", 5, 5},
        {"Range: Bytes= 9-9 \r\n", 9, 1},
        {"Range: bytes=10-\r\n", none, 0},
        {"Range: bytes=3-2\r\n", none, 0},
        {"Range: bytes=-0\r\n", none, 0},
        {"Range: bytes=0-1,4-5\r\n", none, 0},
        {"Range: bytes=0-1\r\nRange: bytes=2-3\r\n", none, 0},
        {"Range: bytes=x-1\r\n", none, 0},
        {"Range: bytes=+1-2\r\n", none, 0},
        {"Range: items=0-1\r\n", none, 0},
        {"Range: bytes=99999999999999999999-\r\n", none, 0},
        {"Range: bytes=0-1\r\nIf-Range: \"s1\"\r\n", 0, 2},
        {"Range: bytes=0-1\r\nIf-Range: W/\"s1\"\r\n", none, 0},
        {"Range: bytes=0-1\r\nIf-Range: \"s2\"\r\n", none, 0},
        {"Range: bytes=0-1\r\nIf-Range: Thu, 29 Feb 2024 12:00:00 GMT\r\n", 0, 2},
        {"Range: bytes=0-1\r\nIf-Range: Thu, 29 Feb 2024 12:00:01 GMT\r\n", none, 0},
        // The stored body must be what its head says, and not coded.
        {"Range: bytes=0-1\r\n", none, 0, stored, 9},
        {"Range: bytes=0-1\r\n", none, 0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {"Range: bytes=0-1\r\n", none, 0, "HTTP/1.1 200 OK\r\n\r\n"},
        {"Range: bytes=0-1\r\n", none, 0, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Length: 10\r\n\r\n"},
    };
    // Worked ranges for 10 bytes: bytes=-3 is the last three, starting at 7; -30 is cut back to
    // the whole, 0 through 9; 5-100 ends at the last byte, giving a count of 5. The whole answer
    // comes instead for any of these: a start at or past 10, a reversed or zero-length range,
    // several ranges, a repeated Range field, a non-digit or signed number, another unit, or a
    // number too large for 64 bits. If-Range must match the strong tag exactly or name exactly the
    // Last-Modified date.
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.fields + c.stored_head);
        auto request = request_with(c.fields);
        auto head = head_of(c.stored_head.empty() ? stored : c.stored_head);
        byte_range range{};
        bool ranged = client_range(request.get(), head->head, c.body_size, now, &range);
        EXPECT_EQ(c.first != none, ranged);
        // first and count are compared only when a range was both expected and chosen, since range
        // is otherwise left as it was.
        if (ranged && c.first != none) {
            EXPECT_EQ(c.first, range.first);
            EXPECT_EQ(c.count, range.count);
        }
    }
}

// The stored head of a variant chosen by a request with stored_fields.
std::string keyed_head(const std::string& head, const std::string& stored_fields)
{
    // variant_key takes the chooser request's values of the fields that the head's Vary names.
    // with_variant_line then writes the head with the key line added into a buffer 128 bytes
    // larger, and a length of 0 would mean it did not fit.
    auto parsed = head_of(head);
    auto chooser = request_with(stored_fields);
    char key[variant_key_size];
    variant_key(chooser.get(), parsed->head, key);
    std::string out(head.size() + 128, '\0');
    size_t length = with_variant_line(head.data(), head.size(), key, out.data(), out.size());
    EXPECT_NE(0u, length);
    return out.substr(0, length);
}

TEST(Variant, ACopyServesTheRequestsWhoseFieldsItVariesByAreTheSame)
{
    const std::string by_language = "HTTP/1.1 200 OK\r\nVary: Accept-Language\r\n\r\n";
    const std::string by_two = "HTTP/1.1 200 OK\r\nVary: accept-language\r\nVary: , X-Team\r\n\r\n";
    struct variant_case {
        const char* name;
        std::string head;
        std::string stored_fields;  // of the request that the copy answered
        std::string fields;         // of the request it might serve
        bool serves;
    } cases[] = {
        {"the same value", by_language, "Accept-Language: en\r\n", "Accept-Language: en\r\n", true},
        {"another value", by_language, "Accept-Language: en\r\n", "Accept-Language: de\r\n", false},
        {"blanks inside and around items", by_language, "Accept-Language: en,   fr;q=0.5\r\n",
         "accept-language:en ,fr;q=0.5 \r\n", true},
        {"two lines are one list", by_language, "Accept-Language: en, fr\r\n",
         "Accept-Language: en\r\nAccept-Language: fr\r\n", true},
        {"the order of the items counts", by_language, "Accept-Language: en, fr\r\n",
         "Accept-Language: fr, en\r\n", false},
        {"the case of a value counts", by_language, "Accept-Language: en\r\n", "Accept-Language: EN\r\n", false},
        {"without the field: only for a request without it", by_language, "", "", true},
        {"a field the copy's request did not have", by_language, "", "Accept-Language: en\r\n", false},
        {"the copy's request had it, this one not", by_language, "Accept-Language: en\r\n", "", false},
        {"an empty field is not a missing one", by_language, "", "Accept-Language:\r\n", false},
        {"fields it does not vary by do not count", by_language, "Accept-Language: en\r\nCookie: a=1\r\n",
         "Accept-Language: en\r\nCookie: a=2\r\n", true},
        {"several fields, all the same", by_two, "Accept-Language: en\r\nX-Team: red\r\n",
         "X-Team: red\r\nAccept-Language: en\r\n", true},
        {"several fields, one differs", by_two, "Accept-Language: en\r\nX-Team: red\r\n",
         "Accept-Language: en\r\nX-Team: blue\r\n", false},
        // An answer that varies by nothing but an encoding it does not have
        // suits every request, key or none.
        {"unencoded, by Accept-Encoding", "HTTP/1.1 200 OK\r\nVary: Accept-Encoding\r\n\r\n",
         "Accept-Encoding: gzip\r\n", "", true},
        {"encoded, by Accept-Encoding",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nVary: Accept-Encoding\r\n\r\n",
         "Accept-Encoding: gzip\r\n", "Accept-Encoding: br\r\n", false},
        {"by anything", "HTTP/1.1 200 OK\r\nVary: *\r\n\r\n", "", "", false},
    };
    // From the cases: blanks around items and after the colon do not count, and repeated lines
    // join into one list, but the order and case of values do count. A missing field and an empty
    // one differ. Two Vary lines, one starting with an empty item and one in lower case, still
    // name both fields. Vary: * serves nobody.
    for (const variant_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stored = head_of(keyed_head(c.head, c.stored_fields));
        auto request = request_with(c.fields);
        EXPECT_EQ(c.serves, variant_matches(request.get(), stored->head));
    }
    // A varying copy without its key, or with a key cut short, serves nobody.
    auto request = request_with("");
    for (const char* key_line : {"", "Brimlode-Variant: 00ff\r\n"}) {
        SCOPED_TRACE(key_line);
        auto stored = head_of("HTTP/1.1 200 OK\r\nVary: X-Team\r\n" + std::string(key_line) + "\r\n");
        EXPECT_FALSE(variant_matches(request.get(), stored->head));
    }
}

}  // namespace
