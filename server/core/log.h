// The two log files of the cache directory.
//
// "error.log" is rewritten at every start and receives every failure message;
// "access.log" grows from run to run and is written only with log_access set.
// One lock guards both files and the formatting buffer.
#pragma once

#include <cstddef>

struct connection_record;

// Creates cache_dir, opens error.log (truncated) and, with log_access, appends
// to access.log; false on failure.
bool log_init();
void close_logs();
// Whether the last log_init managed to open error.log.
bool error_log_opened();

// Text that a client chose (the request's method, URL and User-Agent, a
// tunnel's or SOCKS destination) is written with its control bytes, tab
// aside, as \xNN.

// The same escape for a peer's text that a message quotes (an origin's
// status line): into out, always terminated, cut rather than overflowing.
void escape_log_text(const char* text, char* out, size_t size);

// Writes an error entry. With a connection that carries a request: nothing
// when the request has no host yet or the connection's error_code is 0;
// otherwise the message is followed by the request, the last User-Agent and
// a separator line. Without a connection, or with one that carries no
// request (the side servers), the message is always written.
void write_error(const connection_record* connection, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Access-log lines; nothing unless access logging is on. The proxy request
// line names the request that the connection carries.
void write_access_line(const connection_record* connection);
void write_tunnel_line(const char* client_address, const char* host, int port);
void write_socks_line(const char* client_address, const char* destination, int port);
void log_message(const char* text);
