// The two log files of the cache directory and the connection counters.
//
// "error.log" is rewritten at every start and receives every failure message;
// "access.log" grows from run to run and is written only with log_access set.
// One lock guards both files, the formatting buffer and both counters.
#pragma once

struct connection_context;

// Creates cache_dir, opens error.log (truncated) and, with log_access, appends
// to access.log; 1 on success, 0 on failure.
int log_init();
void close_logs();
// 1 when the last log_init managed to open error.log.
int error_log_opened();

// Writes an error entry. With a connection: nothing when its request has no
// host yet or its error_code is 0; otherwise the message is followed by the
// request, the last User-Agent and a separator line.
void write_error(const connection_context* connection, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Access-log lines; nothing unless access logging is on.
void write_access_line(const connection_context* connection);
void write_tunnel_line(const char* client_address, const char* host, int port);
void write_socks_line(const char* client_address, const char* destination, int port);
void log_message(const char* text);

// Adds both changes under the log lock.
void count_connections(int active_change, int dial_up_change);
int active_connections();
int dial_up_connections();
