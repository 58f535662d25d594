// An origin's answer: where its head ends, its fields, the framing of its
// body followed as the bytes arrive, its Cache-Control, freshness, age and
// ETag, whether the cache may keep it, and the head passed on in its place.
//
// Input: the bytes of the answer, head and body, as the origin sends them.
#include "server/http/body_framing.h"
#include "server/http/cache_rules.h"
#include "server/http/response_head.h"
#include "server/http/response_rewrite.h"

#include "fuzz_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int64_t now = 1700000000;  // 2023-11-14

bool inside(text_span span, const char* data, size_t length)
{
    return span.text >= data && span.text + span.length <= data + length;
}

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

// The end of the head, searched again each time more bytes came.
size_t head_end_in_pieces(const char* data, size_t size, size_t piece)
{
    size_t searched = 0;
    for (size_t length = std::min(size, piece);; length = std::min(size, length + piece)) {
        size_t end = find_response_head_end(data, length, searched);
        if (end != 0 || length == size)
            return end;
        searched = length;
    }
}

void check_fields(const response_head& head, const char* data, size_t length)
{
    FUZZ_CHECK(head.length == length);
    FUZZ_CHECK(head.field_count >= 0 && head.field_count <= response_field_limit);
    FUZZ_CHECK(head.status_code >= 0 && head.status_code < 1000000000);
    for (int i = 0; i < head.field_count; ++i) {
        const response_field& f = head.fields[i];
        FUZZ_CHECK(inside(f.name, data, length) && inside(f.value, data, length));
        FUZZ_CHECK(f.name.length > 0 && !blank(f.name.text[0]));
        FUZZ_CHECK(memchr(f.name.text, ':', f.name.length) == nullptr);
        FUZZ_CHECK(memchr(f.name.text, '\n', f.name.length) == nullptr
                   && memchr(f.value.text, '\n', f.value.length) == nullptr);
        FUZZ_CHECK(f.value.length == 0 || (!blank(f.value.text[0]) && !blank(f.value.text[f.value.length - 1])));
    }
}

// Where a broken body stopped being followed depends on its pieces; what
// it came to does not.
bool same_framing(const body_framing& a, const body_framing& b)
{
    return a.kind == b.kind && a.ambiguous == b.ambiguous && a.complete == b.complete && a.broken == b.broken
           && (a.broken
               || (a.chunk_step == b.chunk_step && a.size_digits == b.size_digits && a.remaining == b.remaining));
}

// The body followed whole and in pieces comes to the same state and takes
// the same bytes as its own, never more than came; a length is whole at its
// bytes, and what comes past them is not the body's.
body_framing check_framing(const response_head& head, const char* body, size_t size)
{
    body_framing whole = framing_of(head, false);
    body_framing start = whole;
    size_t taken = follow_body(whole, body, size);
    body_framing pieces = start;
    size_t piece = size % 5 + 1;
    size_t taken_in_pieces = 0;
    for (size_t at = 0; at < size; at += piece)
        taken_in_pieces += follow_body(pieces, body + at, std::min(piece, size - at));
    FUZZ_CHECK(same_framing(whole, pieces));
    FUZZ_CHECK(taken <= size);
    FUZZ_CHECK(whole.broken || taken == taken_in_pieces);
    FUZZ_CHECK(!(whole.complete && whole.broken));
    if (start.kind == body_kind::length) {
        FUZZ_CHECK(whole.complete == (size >= start.remaining));
        FUZZ_CHECK(!whole.broken);
        FUZZ_CHECK(taken == std::min<uint64_t>(size, start.remaining));
    }
    body_framing closed = whole;
    body_closed(closed);
    if (whole.kind == body_kind::until_close)
        FUZZ_CHECK(closed.complete == !whole.broken);

    body_framing for_head = framing_of(head, true);
    FUZZ_CHECK(for_head.kind == body_kind::none && for_head.complete);
    return whole;
}

void check_directives(const response_head& head)
{
    for (int i = find_field(head, "Cache-Control"); i >= 0; i = find_field(head, "Cache-Control", i + 1)) {
        text_span value = head.fields[i].value;
        text_span rest = value;
        cache_directive d;
        while (next_directive(rest, &d)) {
            FUZZ_CHECK(d.name.text >= value.text && d.name.text + d.name.length <= value.text + value.length);
            FUZZ_CHECK(d.value.text >= value.text && d.value.text + d.value.length <= value.text + value.length);
        }
    }
    cache_control control = read_cache_control(head);
    FUZZ_CHECK(control.max_age >= -1 && control.max_age <= delta_seconds_limit);
    FUZZ_CHECK(control.s_maxage >= -1 && control.s_maxage <= delta_seconds_limit);

    // Never a negative lifetime, nor one where nothing gives it; never an
    // age below the time on the way and in the cache.
    freshness_lifetime lifetime = lifetime_of(head, control, now);
    FUZZ_CHECK(lifetime.seconds >= 0);
    FUZZ_CHECK(lifetime.seconds == 0 || (lifetime.source != lifetime_source::none
                                         && lifetime.source != lifetime_source::invalid));
    int64_t age = current_age(head, now - 5, now, now + 5);
    FUZZ_CHECK(age == -1 || age >= 10);
    FUZZ_CHECK((age == -1) == (received_age(head) == -1));
    entity_tag etag;
    if (read_etag(head, &etag)) {
        int i = find_field(head, "ETag");
        FUZZ_CHECK(inside(etag.tag, head.fields[i].value.text, head.fields[i].value.length));
        FUZZ_CHECK(etag.tag.length >= 2 && etag.tag.text[0] == '"' && etag.tag.text[etag.tag.length - 1] == '"');
    }
}

// Field names are compared without regard to case: the head with its names
// in lower case is read and decided the same.
void check_names_without_case(const char* data, size_t length, const response_head& head,
                              const body_framing& framing, const answer_decision& decision)
{
    std::vector<char> lower(data, data + length);
    for (int i = 0; i < head.field_count; ++i) {
        size_t at = static_cast<size_t>(head.fields[i].name.text - data);
        for (size_t j = at; j < at + head.fields[i].name.length; ++j)
            if (lower[j] >= 'A' && lower[j] <= 'Z')
                lower[j] = static_cast<char>(lower[j] - 'A' + 'a');
    }
    auto again = std::make_unique<response_head>();
    parse_response_head(lower.data(), lower.size(), again.get());
    FUZZ_CHECK(again->field_count == head.field_count && again->unreadable == head.unreadable);
    body_framing f = framing_of(*again, false);
    FUZZ_CHECK(f.kind == framing.kind && f.ambiguous == framing.ambiguous);
    body_framing unfollowed = framing_of(head, false);
    answer_decision d = answer_storable(*again, f, now, now);
    answer_decision expected = answer_storable(head, unfollowed, now, now);
    FUZZ_CHECK(d.store == expected.store && (!d.store || d.expires == expected.expires));
    FUZZ_CHECK(expected.store == decision.store);
}

// The head passed on fits the room the relay gives it, is rewritten unless
// it is left alone on purpose, and reads back whole without the origin's hop.
void check_rewrite(const char* data, size_t length, const response_head& head)
{
    std::vector<char> out(length + rewrite_growth_limit(head));
    size_t written = rewrite_response_head(data, head, now, out.data(), out.size());
    FUZZ_CHECK((written > 0) == (!head.unreadable && head.version_major == 1 && head.status_code >= 200));
    // Three fields more may go past the table of a head that filled it.
    if (written == 0 || head.field_count + 3 > response_field_limit)
        return;
    FUZZ_CHECK(find_response_head_end(out.data(), written, 0) == written);
    auto again = std::make_unique<response_head>();
    parse_response_head(out.data(), written, again.get());
    FUZZ_CHECK(!again->unreadable && again->status_code == head.status_code);
    FUZZ_CHECK(again->version_major == 1 && again->version_minor == head.version_minor);
    int last = again->field_count - 1;
    FUZZ_CHECK(last >= 2 && find_field(*again, "Connection") == last);
    FUZZ_CHECK(span_equals_no_case(again->fields[last].value, "close"));
    FUZZ_CHECK(field_name_is(again->fields[last - 1].name, "Via") && find_field(*again, "Date") >= 0);
    for (const char* hop : {"Keep-Alive", "Proxy-Connection", "TE", "Upgrade"})
        FUZZ_CHECK(find_field(*again, hop) < 0);
    if (find_field(*again, "Transfer-Encoding") >= 0)
        FUZZ_CHECK(find_field(*again, "Content-Length") < 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const char* data = reinterpret_cast<const char*>(bytes);
    size_t end = find_response_head_end(data, size, 0);
    FUZZ_CHECK(end <= size && (end == 0 || data[end - 1] == '\n'));
    FUZZ_CHECK(head_end_in_pieces(data, size, size % 7 + 1) == end);
    if (end == 0)
        return 0;

    // The head lies in a buffer of its own size: a read past it is caught.
    std::vector<char> head_bytes(data, data + end);
    auto head = std::make_unique<response_head>();
    parse_response_head(head_bytes.data(), end, head.get());
    check_fields(*head, head_bytes.data(), end);

    body_framing framing = check_framing(*head, data + end, size - end);
    check_directives(*head);

    answer_decision decision = answer_storable(*head, framing_of(*head, false), now, now);
    if (decision.store) {
        // Never one user's answer, nor one that cannot be read one way only.
        FUZZ_CHECK(head->status_code == 200 && !head->unreadable && !framing.ambiguous);
        FUZZ_CHECK(find_field(*head, "Set-Cookie") < 0 && find_field(*head, "Set-Cookie2") < 0);
        cache_control control = read_cache_control(*head);
        FUZZ_CHECK(!control.no_store && !control.no_cache && !control.is_private);
        FUZZ_CHECK(decision.expires > now);
    }
    check_names_without_case(head_bytes.data(), end, *head, framing, decision);
    check_rewrite(head_bytes.data(), end, *head);
    return 0;
}
