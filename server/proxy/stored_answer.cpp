#include "server/proxy/stored_answer.h"

#include "server/cache/object_store.h"
#include "server/cache/protocols.h"
#include "server/core/log.h"
#include "server/http/body_framing.h"
#include "server/http/cache_rules.h"
#include "server/http/client_conditions.h"
#include "server/http/freshness.h"
#include "server/http/head_update.h"
#include "server/http/request.h"
#include "server/http/response_head.h"
#include "server/http/served_head.h"
#include "server/http/timeout_page.h"
#include "server/http/variant.h"

#include "platform/error_codes.h"
#include "platform/sockets.h"
#include "platform/threads.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// A reader that joins a load right after the object was made finds its head
// a moment later; a head that never comes whole is served as stored.
constexpr unsigned head_wait_step_ms = 10;
constexpr int head_wait_steps = 30000;

// Most heads fit in this much; a longer one is read into a buffer of its own.
constexpr size_t usual_head_bytes = 8192;

// What a hit reads and writes: on the heap, whose memory a thread finds in
// use already, not on a new thread's stack, whose pages it would fault in.
struct hit_buffers {
    char stored[usual_head_bytes];
    response_head head;
    char served[usual_head_bytes + 512];
};

void report_send_failure(connection_record& connection)
{
    if (connection.error_code != WSAECONNRESET)
        write_error(&connection, "! Error; proxy_process_request() : Error sending data to client\n");
}

void send_stored_bytes(http_request* request, uint64_t from, uint64_t count = UINT64_MAX)
{
    if (!cache_send(request->cache, from, count))
        report_send_failure(request->connection);
}

// Sends the head made for the client; more says that stored bytes follow.
// False when the send failed (it is reported).
bool send_made_bytes(connection_record& connection, const char* bytes, size_t length, bool more)
{
    bool sent = more ? socket_send_more(connection.client_socket, bytes, length)
                     : socket_send(connection.client_socket, bytes, length);
    if (!sent) {
        connection.error_code = static_cast<uint32_t>(socket_last_error());
        report_send_failure(connection);
    }
    return sent;
}

enum class head_read { whole, longer, none };

// The stored head into bytes, once it is whole: longer when it did not end
// within capacity, none when it never will (then the bytes are served as
// stored).
// whole_copy, when given, is the count of bytes read when they are the
// whole copy (it was not being loaded and ended within capacity), else 0.
head_read read_stored_head(cache_handle& cache, char* bytes, size_t capacity, response_head* head,
                           size_t* whole_copy = nullptr)
{
    for (int step = 0;; ++step) {
        bool loading = cache_loading(cache);
        long n = cache_read_stored(cache, bytes, capacity);
        if (n < 0)
            return head_read::none;
        if (whole_copy != nullptr)
            *whole_copy = !loading && static_cast<size_t>(n) < capacity ? static_cast<size_t>(n) : 0;
        size_t length = find_response_head_end(bytes, static_cast<size_t>(n), 0);
        if (length > 0) {
            parse_response_head(bytes, length, head);
            return head->unreadable ? head_read::none : head_read::whole;
        }
        if (static_cast<size_t>(n) == capacity)
            return capacity < response_head_limit ? head_read::longer : head_read::none;
        if (!loading || step == head_wait_steps)
            return head_read::none;
        sleep_ms(head_wait_step_ms);
    }
}

// When the copy was stored: the file's birth time. Without one, the copy
// counts as received now, and its age is reckoned from its Date and Age
// alone.
int64_t received_at(const cache_handle& cache, int64_t now)
{
    int64_t stored_at = cache_stored_at(cache);
    return stored_at > 0 && stored_at <= now ? stored_at : now;
}

// Conditions of the client's own: the origin answers them, not the copy.
constexpr const char* client_condition_fields[] = {
    "If-None-Match", "If-Modified-Since", "If-Match", "If-Unmodified-Since", "If-Range",
};

// A stale copy is asked about when it has a validator that fits the request
// and the client sets no condition of its own; the validators go into the
// request.
bool may_revalidate(http_request* request, const response_head& head, int64_t received)
{
    for (const char* name : client_condition_fields)
        if (find_header(request, name) != nullptr)
            return false;
    stored_validators& v = request->validators;
    v.etag[0] = 0;
    v.last_modified[0] = 0;
    entity_tag etag;
    if (read_etag(head, &etag)) {
        text_span value = head.fields[find_field(head, "ETag")].value;
        if (value.length < sizeof v.etag)
            snprintf(v.etag, sizeof v.etag, "%.*s", static_cast<int>(value.length), value.text);
    }
    int64_t modified = 0;
    if (read_last_modified(head, received, &modified)) {
        text_span value = head.fields[find_field(head, "Last-Modified")].value;
        if (value.length < sizeof v.last_modified)
            snprintf(v.last_modified, sizeof v.last_modified, "%.*s", static_cast<int>(value.length), value.text);
    }
    request->revalidating = v.etag[0] != 0 || v.last_modified[0] != 0 ? 1 : 0;
    return request->revalidating != 0;
}

// Serves the copy whose head is in bytes (and whose whole_copy bytes are
// all of it, when not 0), unless it is too old; usual is room for the head
// served, and a small body with it.
stored_use serve_http_copy(http_request* request, const char* bytes, size_t whole_copy, const response_head& head,
                           char* usual, size_t usual_size)
{
    cache_handle& cache = request->cache;
    // Another request's variant: the answer to this one takes its place.
    if (!variant_matches(request, head))
        return stored_use::to_origin;
    bool loading = cache_loading(cache);
    int64_t now = static_cast<int64_t>(time(nullptr));
    int64_t received = received_at(cache, now);
    int64_t age = current_age(head, received, received, now);
    bool usable = age >= 0;
    if (usable && !loading) {
        cache_control control = read_cache_control(head);
        freshness_lifetime lifetime = lifetime_of(head, control, received);
        usable = !control.no_cache
                 && (lifetime.source == lifetime_source::none || is_fresh(lifetime.seconds, age));
    }
    if (!usable)
        return may_revalidate(request, head, received) ? stored_use::revalidate : stored_use::to_origin;

    served_kind kind = served_kind::whole;
    served_part part = {0, UINT64_MAX, 0};
    byte_range range{};
    if (client_copy_is_current(request, head, now)) {
        kind = served_kind::not_modified;
    } else if (!loading && find_header(request, "Range") != nullptr) {
        uint64_t stored = cache_stored_size(cache);
        part.size = stored > head.length ? stored - head.length : 0;
        if (client_range(request, head, part.size, now, &range)) {
            kind = served_kind::partial;
            part.first = range.first;
            part.count = range.count;
        }
    }
    // A small copy that was read whole goes out in one send, head and body.
    bool whole_copy_read = kind == served_kind::whole && whole_copy >= head.length;
    size_t body = whole_copy_read ? whole_copy - head.length : 0;
    size_t room = head.length + 256 + body;
    char* served = room <= usual_size ? usual : static_cast<char*>(malloc(room));
    size_t length = served != nullptr ? format_served_head(bytes, head, age, kind, part, served, room) : 0;
    cache_count_hit(cache);
    connection_record& connection = request->connection;
    if (length == 0) {
        send_stored_bytes(request, 0);
    } else if (whole_copy_read) {
        memcpy(served + length, bytes + head.length, body);
        send_made_bytes(connection, served, length + body, false);
    } else if (kind == served_kind::not_modified) {
        send_made_bytes(connection, served, length, false);
    } else if (send_made_bytes(connection, served, length, true)) {
        send_stored_bytes(request, head.length + part.first, part.count);
    }
    if (served != usual)
        free(served);
    return stored_use::served;
}

// A gateway's copy keeps the head its first client got, the Date and the
// Connection it was made with among them: it goes out with its age, as an
// http copy does, and with one Connection. Its freshness is the cache's
// time-to-live alone. A head that cannot be read goes as stored.
void serve_gateway_copy(http_request* request, hit_buffers* buffers)
{
    cache_handle& cache = request->cache;
    head_read read = buffers != nullptr ? read_stored_head(cache, buffers->stored, sizeof buffers->stored, &buffers->head)
                                        : head_read::none;
    cache_count_hit(cache);
    if (read != head_read::whole) {
        send_stored_bytes(request, 0);
        return;
    }
    const response_head& head = buffers->head;
    int64_t now = static_cast<int64_t>(time(nullptr));
    int64_t received = received_at(cache, now);
    int64_t age = current_age(head, received, received, now);
    size_t length = format_served_head(buffers->stored, head, age < 0 ? 0 : age, served_kind::whole,
                                       {0, UINT64_MAX, 0}, buffers->served, sizeof buffers->served);
    if (length == 0)
        send_stored_bytes(request, 0);
    else if (send_made_bytes(request->connection, buffers->served, length, true))
        send_stored_bytes(request, head.length);
}

}  // namespace

stored_use serve_stored_answer(http_request* request)
{
    cache_handle& cache = request->cache;
    stored_use use = stored_use::served;
    hit_buffers* buffers = static_cast<hit_buffers*>(malloc(sizeof(hit_buffers)));
    if (request->protocol != protocol_http) {
        serve_gateway_copy(request, buffers);
        free(buffers);
    } else if (buffers != nullptr) {
        size_t got = 0;
        head_read read = read_stored_head(cache, buffers->stored, sizeof buffers->stored, &buffers->head, &got);
        if (read == head_read::whole) {
            use = serve_http_copy(request, buffers->stored, got, buffers->head, buffers->served,
                                  sizeof buffers->served);
        } else if (read == head_read::longer) {
            char* bytes = static_cast<char*>(malloc(response_head_limit));
            read = bytes != nullptr ? read_stored_head(cache, bytes, response_head_limit, &buffers->head, &got)
                                    : head_read::none;
            if (read == head_read::whole)
                use = serve_http_copy(request, bytes, got, buffers->head, buffers->served, sizeof buffers->served);
            free(bytes);
        }
        if (read != head_read::whole) {
            cache_count_hit(cache);
            send_stored_bytes(request, 0);
        }
        free(buffers);
    } else {
        cache_count_hit(cache);
        send_stored_bytes(request, 0);
    }
    if (use == stored_use::to_origin)
        cache_end(cache);
    return use;
}

namespace {

// The heads of a confirmed copy: too big for a connection's stack.
struct confirmed_heads {
    char stored[response_head_limit];
    response_head stored_head;
    char updated[response_head_limit + 64];
    response_head updated_head;
    char keyed[response_head_limit + 192];
    char served[response_head_limit + 192];
};

}  // namespace

void serve_confirmed_copy(http_request* request, const response_head& not_modified, int64_t request_time)
{
    cache_handle& cache = request->cache;
    connection_record& connection = request->connection;
    confirmed_heads* heads = static_cast<confirmed_heads*>(malloc(sizeof(confirmed_heads)));
    if (heads == nullptr) {
        connection.error_code = error_out_of_memory;
        write_error(&connection, "! Error; process_http() : Not enough memory for the stored copy\n");
        return;
    }
    int64_t now = static_cast<int64_t>(time(nullptr));
    size_t length = 0;
    if (read_stored_head(cache, heads->stored, sizeof heads->stored, &heads->stored_head) == head_read::whole) {
        if (!confirms_stored(heads->stored_head, not_modified, now)) {
            // The origin holds another answer than the copy: the copy goes,
            // and the client, who asked for no 304, is told as for an origin
            // without a valid answer.
            cache_discard(cache);
            connection.error_code = error_status_line;
            write_error(&connection, "! Error; process_http() : The origin confirmed another answer than the stored copy\n");
            send_origin_no_answer_page(request);
            free(heads);
            return;
        }
        length = update_stored_head(heads->stored, heads->stored_head, not_modified, now, heads->updated,
                                    sizeof heads->updated);
    }
    if (length == 0) {
        // Nothing to serve the confirmation with: the client is told as for
        // an origin that failed.
        connection.error_code = error_status_line;
        write_error(&connection, "! Error; process_http() : The stored copy could not be brought up to date\n");
        free(heads);
        return;
    }
    parse_response_head(heads->updated, length, &heads->updated_head);
    uint64_t body_at = heads->stored_head.length;
    if (heads->updated_head.unreadable) {
        // More fields than a head may hold: the copy holds, and is served
        // as it was stored; it stays stale, to be asked about again.
        memcpy(heads->updated, heads->stored, heads->stored_head.length);
        length = heads->stored_head.length;
        parse_response_head(heads->updated, length, &heads->updated_head);
    } else {
        const response_head& updated = heads->updated_head;
        answer_decision decision = answer_storable(updated, framing_of(updated, false), request_time, now);
        // The request that selected the copy is the one the 304 confirms it
        // for.
        const char* stored = heads->updated;
        size_t stored_length = length;
        if (decision.store && answer_varies(updated)) {
            char key[variant_key_size];
            variant_key(request, updated, key);
            stored = heads->keyed;
            stored_length = with_variant_line(heads->updated, length, key, heads->keyed, sizeof heads->keyed);
            decision.store = stored_length > 0;
        }
        if (decision.store && cache_refresh(cache, stored, stored_length, body_at, decision.expires))
            body_at = stored_length;
        else if (!decision.store)
            cache_discard(cache);
    }
    const response_head& updated = heads->updated_head;
    int64_t age = current_age(updated, request_time, now, now);
    size_t served = format_served_head(heads->updated, updated, age < 0 ? 0 : age, served_kind::whole, {0, 0, 0},
                                       heads->served, sizeof heads->served);
    cache_count_hit(cache);
    if (served == 0)
        send_stored_bytes(request, 0);
    else if (send_made_bytes(connection, heads->served, served, true))
        send_stored_bytes(request, body_at);
    free(heads);
}
