#include "server/core/tcp_service.h"

#include "platform/error_codes.h"
#include "platform/test_seams.h"
#include "server/core/connection.h"
#include "server/core/log.h"
#include "server/core/secure_interfaces.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr unsigned client_timeout_ms = 600000;  // 10 minutes without data ends a connection
constexpr unsigned retry_pause_ms = 100;

void client_thread(void* argument)
{
    connection_record* connection = static_cast<connection_record*>(argument);
    tcp_service& service = *connection->service;
    socket_set_timeouts(connection->client_socket, seam_timeout_ms(client_timeout_ms));
    service.serve(connection);
    service.end(connection);
}

// A failure that passes: written once while it lasts, then a short pause so
// that a full descriptor table is not hammered.
void passing_failure(bool& reported, const char* text, int code)
{
    if (!reported)
        write_error(nullptr, text, code);
    reported = true;
    sleep_ms(retry_pause_ms);
}

void accept_loop(void* argument)
{
    tcp_service& service = *static_cast<tcp_service*>(argument);
    const tcp_service_texts& texts = *service.texts;
    char thread_name[16];
    snprintf(thread_name, sizeof thread_name, "%s-client", service.name);
    bool reported = false;

    for (;;) {
        sockaddr_in peer{};
        socket_t s = listening_socket_accept(service.listener, &peer);
        if (s == no_socket) {
            int error = socket_last_error();
            if (error == WSAEINTR)
                break;
            passing_failure(reported, texts.accept_failed, error);
            continue;
        }
        if (!serves_client(service.name, s, peer.sin_addr.s_addr)) {
            socket_close(s);
            continue;
        }

        connection_record* connection = service.new_client(service);
        if (connection == nullptr) {
            socket_close(s);
            passing_failure(reported, texts.low_memory, error_out_of_memory);
            continue;
        }
        connection->client_socket = s;
        connection->service = &service;
        address_text(peer.sin_addr.s_addr, connection->client_address, sizeof connection->client_address);

        if (!start_thread(thread_name, client_thread, connection)) {
            int error = errno;
            service.end(connection);
            passing_failure(reported, texts.client_thread_failed, error);
            continue;
        }
        reported = false;
    }
    listening_socket_close(service.listener);
}

}  // namespace

bool tcp_service_start(tcp_service& service, uint16_t port)
{
    const tcp_service_texts& texts = *service.texts;
    socket_t s = socket_tcp();
    if (s == no_socket) {
        write_error(nullptr, texts.socket_failed, socket_last_error());
        return false;
    }
    if (!socket_bind(s, htonl(INADDR_ANY), port)) {
        write_error(nullptr, texts.bind_failed, socket_last_error());
        socket_close(s);
        return false;
    }
    // A short queue drops the SYNs of a burst of clients, and each waits a
    // second or more to retry; the kernel caps the length at somaxconn.
    if (!socket_listen(s, SOMAXCONN)) {
        write_error(nullptr, texts.listen_failed, socket_last_error());
        socket_close(s);
        return false;
    }
    listening_socket_attach(service.listener, s);
    char thread_name[16];
    snprintf(thread_name, sizeof thread_name, "%s-accept", service.name);
    if (!start_thread(thread_name, accept_loop, &service, service.above_normal, &service.accept_thread)) {
        write_error(nullptr, texts.thread_failed, errno);
        listening_socket_close(service.listener);
        return false;
    }
    service.running = true;
    return true;
}

void tcp_service_stop(tcp_service& service)
{
    if (!service.running)
        return;
    listening_socket_stop(service.listener);
    join_thread(service.accept_thread);
    service.running = false;
}
