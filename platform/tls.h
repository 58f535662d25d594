// TLS on an origin connection, for the https:// gateway.
//
// One client context, made at the start: TLS 1.2 or newer, the system's CA
// store (which honours SSL_CERT_FILE and SSL_CERT_DIR) and full verification
// of the chain and of the name; there is no way around a failed check. A
// session runs over a connected, blocking socket and keeps its time-outs: a
// read or a handshake step that outwaits the receive time-out fails with
// WSAETIMEDOUT, as a plain receive would.
#pragma once

#include "platform/sockets.h"

#include <cstddef>

struct tls_session;

// Makes the context, once for the life of the process (a restart of the
// server keeps it); false (with why, a text for error.log) when it cannot be
// had. Sessions then fail to open, and say so.
bool tls_startup(char* why, size_t why_size);

// Why tls_open failed.
enum class tls_failure { none, certificate, timed_out, failed };

struct tls_open_result {
    tls_session* session;   // nullptr on failure
    tls_failure failure;
    char reason[256];       // what went wrong, plain text from the library or of our own
};

// Shakes hands over s as a client of host (a name gets SNI and name
// verification, an IPv4 literal IP verification).
tls_open_result tls_open(socket_t s, const char* host);

// Like socket_recv: the count, 0 when the peer ended the session in order,
// -1 on failure with a Windows code in socket_last_error(). An end without
// the peer's close_notify is a failure (WSAECONNRESET): a body cut there
// must not pass for whole.
long tls_read(tls_session* session, void* buffer, size_t size);
// Like socket_send: all of data, or false.
bool tls_write(tls_session* session, const void* data, size_t size);
// Bytes already decrypted or buffered, which no poll of the socket shows.
bool tls_pending(tls_session* session);
// Sends close_notify when the session is still sound, and frees it; the
// socket stays open for its owner.
void tls_close(tls_session* session);
