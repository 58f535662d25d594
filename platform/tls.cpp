/*
 * Runs client TLS over a blocking socket with OpenSSL. tls_startup makes the one shared context,
 * and tls_open builds a session on it only after that has succeeded. tls_open sets the name or
 * address to verify, shakes hands, and sorts a failure into certificate, time-out or other, with a
 * readable reason. Reads and writes turn OpenSSL failures into Windows codes for
 * socket_last_error() and mark the session broken, so that tls_close then frees it without sending
 * close_notify.
 */
#include "platform/tls.h"

#include "platform/error_codes.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

struct tls_session {
    SSL* ssl;
    bool broken;  // a fatal error: no close_notify may follow
};

namespace {

// Set only by a successful tls_startup and never freed here; while it is nullptr, tls_open fails
// with a fixed reason.
SSL_CTX* context = nullptr;

void copy_text(char* out, size_t size, const char* text)
{
    snprintf(out, size, "%s", text);
}

// The library's own words for the oldest queued error, which the queue of
// this thread then forgets.
void library_reason(char* out, size_t size, const char* fallback)
{
    unsigned long code = ERR_peek_error();
    if (code == 0)
        copy_text(out, size, fallback);
    else
        ERR_error_string_n(code, out, size);
    // Clears every queued entry, not only the one reported, so stale errors never colour a later
    // reason.
    ERR_clear_error();
}

// Why a chain or a name was not accepted, in the words of the failure page;
// the verifier's own text for anything else.
void certificate_reason(long result, char* out, size_t size)
{
    switch (result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        copy_text(out, size, "its certificate has expired");
        return;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        copy_text(out, size, "its certificate is not valid yet");
        return;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        copy_text(out, size, "its certificate was issued by an unknown authority");
        return;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        copy_text(out, size, "its certificate was issued for another name");
        return;
    default:
        snprintf(out, size, "its certificate was refused: %s", X509_verify_cert_error_string(result));
        return;
    }
}

// A failed step of a blocking session as a Windows code: a would-block can
// only be the socket's time-out.
int failed_step_error(SSL* ssl, int result, int saved_errno)
{
    // With SSL_ERROR_SYSCALL and errno still 0, the peer ended the TCP connection without
    // close_notify: WSAECONNRESET, which is why a cut body reads as a failure.
    switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return WSAETIMEDOUT;
    case SSL_ERROR_SYSCALL:
        if (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK)
            return WSAETIMEDOUT;
        return saved_errno == 0 ? WSAECONNRESET : socket_error_from_errno(saved_errno);
    default:
        return WSAECONNRESET;
    }
}

bool is_ipv4_literal(const char* host)
{
    in_addr address;
    return inet_pton(AF_INET, host, &address) == 1;
}

}  // namespace

bool tls_startup(char* why, size_t why_size)
{
    // A second call answers true and leaves why untouched.
    if (context != nullptr)
        return true;
    SSL_CTX* made = SSL_CTX_new(TLS_client_method());
    if (made == nullptr) {
        library_reason(why, why_size, "SSL_CTX_new failed");
        return false;
    }
    SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION);
    // With no callback, a failed verification aborts the handshake, and SSL_get_verify_result
    // later tells why.
    SSL_CTX_set_verify(made, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(made) != 1) {
        library_reason(why, why_size, "the system's certificate store could not be loaded");
        SSL_CTX_free(made);
        return false;
    }
    // An unanswered renegotiation or ticket must not turn a blocking read
    // into a spurious failure.
    SSL_CTX_set_mode(made, SSL_MODE_AUTO_RETRY);
    context = made;
    return true;
}

tls_open_result tls_open(socket_t s, const char* host)
{
    tls_open_result r{};
    r.failure = tls_failure::failed;
    if (context == nullptr) {
        copy_text(r.reason, sizeof r.reason, "TLS is not available in this server (see error.log)");
        return r;
    }
    // Stale entries of this thread's queue must not stand in for this session's reason.
    ERR_clear_error();
    SSL* ssl = SSL_new(context);
    if (ssl == nullptr || SSL_set_fd(ssl, s) != 1) {
        library_reason(r.reason, sizeof r.reason, "a TLS session could not be made");
        SSL_free(ssl);
        return r;
    }
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    bool named = false;
    if (is_ipv4_literal(host)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(param, host) == 1;
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = X509_VERIFY_PARAM_set1_host(param, host, 0) == 1 && SSL_set_tlsext_host_name(ssl, host) == 1;
    }
    if (!named) {
        library_reason(r.reason, sizeof r.reason, "the host name cannot be checked against a certificate");
        SSL_free(ssl);
        return r;
    }

    // Zeroed so that a saved 0 means the peer closed rather than a failing system call.
    errno = 0;
    int result = SSL_connect(ssl);
    // Saved at once, before later library calls can change errno.
    int saved_errno = errno;
    if (result == 1) {
        r.session = new (std::nothrow) tls_session{ssl, false};
        if (r.session == nullptr) {
            copy_text(r.reason, sizeof r.reason, "out of memory");
            SSL_free(ssl);
            return r;
        }
        r.failure = tls_failure::none;
        return r;
    }
    long verified = SSL_get_verify_result(ssl);
    int error = failed_step_error(ssl, result, saved_errno);
    // The certificate is checked first: a refused chain also ends the handshake with a generic
    // error, and the certificate text is the more useful reason.
    if (verified != X509_V_OK) {
        r.failure = tls_failure::certificate;
        certificate_reason(verified, r.reason, sizeof r.reason);
        ERR_clear_error();
    } else if (error == WSAETIMEDOUT) {
        r.failure = tls_failure::timed_out;
        copy_text(r.reason, sizeof r.reason, "the handshake timed out");
        ERR_clear_error();
    } else {
        library_reason(r.reason, sizeof r.reason, "the connection ended during the handshake");
    }
    // Each of the three failures leaves its code, a certificate failure included.
    socket_set_last_error(error);
    SSL_free(ssl);
    return r;
}

long tls_read(tls_session* session, void* buffer, size_t size)
{
    if (size == 0)
        return 0;
    // SSL_read takes an int, so a request is capped at 1 GiB; a 3 GiB buffer gets at most 1 GiB
    // from this call.
    int wanted = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
    ERR_clear_error();
    errno = 0;
    int n = SSL_read(session->ssl, buffer, wanted);
    int saved_errno = errno;
    if (n > 0) {
        socket_set_last_error(0);
        return n;
    }
    // SSL_ERROR_ZERO_RETURN means close_notify arrived: an orderly end.
    if (SSL_get_error(session->ssl, n) == SSL_ERROR_ZERO_RETURN) {
        socket_set_last_error(0);
        return 0;
    }
    int error = failed_step_error(session->ssl, n, saved_errno);
    // Any failure, a time-out included, marks the session so that tls_close sends no close_notify.
    session->broken = true;
    ERR_clear_error();
    socket_set_last_error(error);
    return -1;
}

bool tls_write(tls_session* session, const void* data, size_t size)
{
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        // A 3 GiB send goes out as three writes of 1 GiB each.
        int wanted = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
        ERR_clear_error();
        errno = 0;
        int n = SSL_write(session->ssl, at, wanted);
        int saved_errno = errno;
        if (n <= 0) {
            session->broken = true;
            socket_set_last_error(failed_step_error(session->ssl, n, saved_errno));
            ERR_clear_error();
            return false;
        }
        at += n;
        size -= static_cast<size_t>(n);
    }
    socket_set_last_error(0);
    return true;
}

bool tls_pending(tls_session* session)
{
    // SSL_pending counts decrypted bytes; SSL_has_pending also sees records already read from the
    // socket but not yet processed.
    return SSL_pending(session->ssl) > 0 || SSL_has_pending(session->ssl) == 1;
}

void tls_close(tls_session* session)
{
    if (session == nullptr)
        return;
    if (!session->broken)
        SSL_shutdown(session->ssl);
    ERR_clear_error();
    SSL_free(session->ssl);
    delete session;
}
