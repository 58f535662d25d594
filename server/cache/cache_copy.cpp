#include "server/cache/cache_copy.h"

#include "platform/error_codes.h"
#include "server/core/connection.h"
#include "server/core/origin_io.h"
#include "server/core/server_state.h"
#include "server/core/socket_io.h"

#include <cstdarg>
#include <cstdio>

bool relay_data(cache_handle& cache, const char* data, size_t length)
{
    return relay_data_stored_as(cache, data, length, data, length);
}

bool relay_data_stored_as(cache_handle& cache, const char* sent, size_t sent_length, const char* stored,
                          size_t stored_length)
{
    connection_record* connection = cache.connection;
    if (server_stopping())
        return false;
    bool client_served = !cache.client_gone;
    bool go_on = true;
    if (client_served && !socket_send(connection->client_socket, sent, sent_length)) {
        connection->error_code = static_cast<uint32_t>(socket_last_error());
        client_served = false;
        // A client that reset its connection may leave an object loading
        // on without it; any other failure ends the transfer.
        bool stop = cache.cacheable ? cache_client_abort(cache) : true;
        go_on = connection->error_code == WSAECONNRESET && !stop;
        cache.client_gone = go_on ? 1 : 0;
    }
    // Written even when the send failed: an object that others still read,
    // or that a gateway forgives one failed send, must not have a hole.
    if (cache.cacheable && !cache_write(cache, stored, stored_length)) {
        // The object is given up; the client is served on all the same.
        cache.cacheable = 0;
        if (!client_served)
            return false;
    }
    // Nobody left to serve: neither the client nor the cache.
    if (!client_served && !cache.cacheable)
        return false;
    return go_on && !server_stopping();
}

bool relay_long_text(cache_handle& cache, const char* format, ...)
{
    char text[long_text_size];
    va_list arguments;
    va_start(arguments, format);
    long n = format_long_text(text, format, arguments);
    va_end(arguments);
    return n >= 0 && relay_data(cache, text, static_cast<size_t>(n));
}

void relay_generated_by_footer(cache_handle& cache)
{
    char footer[512];
    int n = format_generated_by_footer(footer, sizeof footer);
    if (n > 0)
        relay_data(cache, footer, static_cast<size_t>(n));
}

origin_wait wait_for_origin(cache_handle& cache, socket_t s)
{
    connection_record* connection = cache.connection;
    // What TLS has taken off the socket already would wait for more in vain.
    if (s == connection->origin_socket && origin_pending(*connection))
        return origin_wait::readable;
    for (;;) {
        socket_t watched = cache.client_gone ? no_socket : connection->client_socket;
        switch (socket_wait(s, watched)) {
        case socket_wait_end::readable:
            return origin_wait::readable;
        case socket_wait_end::timed_out:
            connection->error_code = WSAETIMEDOUT;
            return origin_wait::timed_out;
        case socket_wait_end::failed:
            connection->error_code = static_cast<uint32_t>(socket_last_error());
            return origin_wait::failed;
        case socket_wait_end::watched_gone:
            break;
        }
        // Nothing more can reach the client; the object may still be wanted.
        connection->error_code = WSAECONNRESET;
        if (!cache.cacheable || cache_client_abort(cache))
            return origin_wait::client_gone;
        cache.client_gone = 1;
    }
}

relay_end relay_from_origin(cache_handle& cache)
{
    // Larger pieces than a 2048-byte work buffer: the bytes on the wire and
    // in the cache are the same whatever the size.
    char piece[65536];
    connection_record* connection = cache.connection;
    for (;;) {
        switch (wait_for_origin(cache, connection->origin_socket)) {
        case origin_wait::readable:
            break;
        case origin_wait::client_gone:
            return relay_end::send_failed;
        case origin_wait::timed_out:
        case origin_wait::failed:
            return relay_end::receive_failed;
        }
        long n = origin_recv(*connection, piece, sizeof piece);
        if (n < 0) {
            connection->error_code = static_cast<uint32_t>(socket_last_error());
            return relay_end::receive_failed;
        }
        if (n == 0)
            return relay_end::origin_closed;
        if (!relay_data(cache, piece, static_cast<size_t>(n)))
            return relay_end::send_failed;
    }
}
