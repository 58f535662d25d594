#include "server/core/udp_service.h"

#include "platform/error_codes.h"
#include "server/core/connection.h"
#include "server/core/log.h"
#include "server/core/secure_interfaces.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>

namespace {

constexpr unsigned retry_pause_ms = 100;

void release_socket(udp_shared_socket* shared)
{
    if (--shared->holders == 0)
        delete shared;
}

void close_shared_socket(udp_shared_socket* shared)
{
    std::lock_guard<std::mutex> guard(shared->lock);
    if (!shared->closed)
        socket_close(shared->socket);
    shared->closed = true;
}

void datagram_thread(void* argument)
{
    udp_datagram* datagram = static_cast<udp_datagram*>(argument);
    udp_service& service = *datagram->service;
    udp_shared_socket* shared = datagram->socket;
    service.serve(datagram);
    delete datagram;
    --service.in_flight;
    release_socket(shared);
}

// The busy message at most once a second, however many are dropped.
void report_busy(udp_service& service, time_t& last_report)
{
    time_t now = time(nullptr);
    if (now != last_report)
        write_error(nullptr, service.texts->too_busy, service.max_in_flight);
    last_report = now;
}

void receive_loop(void* argument)
{
    udp_service& service = *static_cast<udp_service*>(argument);
    const udp_service_texts& texts = *service.texts;
    char thread_name[16];
    snprintf(thread_name, sizeof thread_name, "%s-query", service.name);
    bool reported = false;
    time_t last_busy_report = 0;

    while (!service.stopping) {
        udp_datagram* datagram = new (std::nothrow) udp_datagram;
        if (datagram == nullptr) {
            if (!reported)
                write_error(nullptr, texts.low_memory, error_out_of_memory);
            reported = true;
            sleep_ms(retry_pause_ms);
            continue;
        }
        long n = socket_receive_from(service.socket->socket, datagram->data, sizeof datagram->data, &datagram->sender,
                                     &datagram->local_address);
        if (service.stopping) {
            delete datagram;
            break;
        }
        if (n < 0) {
            int error = socket_last_error();
            delete datagram;
            if (error == WSAEINTR || error == WSANOTINITIALISED)
                break;
            if (!reported)
                write_error(nullptr, texts.receive_failed, error);
            reported = true;
            sleep_ms(retry_pause_ms);
            continue;
        }
        datagram->length = static_cast<size_t>(n);
        datagram->service = &service;
        datagram->socket = service.socket;
        if (!serves_datagram(service.name, datagram->local_address, datagram->sender.sin_addr.s_addr)) {
            delete datagram;
            continue;
        }
        if (service.in_flight >= service.max_in_flight) {
            delete datagram;
            report_busy(service, last_busy_report);
            continue;
        }
        ++service.in_flight;
        ++service.socket->holders;
        if (!start_thread(thread_name, datagram_thread, datagram)) {
            int error = errno;
            --service.in_flight;
            --service.socket->holders;
            delete datagram;
            if (!reported)
                write_error(nullptr, texts.datagram_thread_failed, error);
            reported = true;
            sleep_ms(retry_pause_ms);
            continue;
        }
        reported = false;
    }
}

}  // namespace

bool udp_service_start(udp_service& service, uint16_t port)
{
    const udp_service_texts& texts = *service.texts;
    service.stopping = false;
    service.in_flight = 0;
    socket_t s = socket_udp();
    if (s == no_socket) {
        write_error(nullptr, texts.socket_failed, socket_last_error());
        return false;
    }
    if (!socket_bind(s, htonl(INADDR_ANY), port) || !socket_want_arrival_address(s)) {
        write_error(nullptr, texts.bind_failed, socket_last_error());
        socket_close(s);
        return false;
    }
    service.socket = new (std::nothrow) udp_shared_socket{s, {1}, {}, false};
    if (service.socket == nullptr) {
        write_error(nullptr, texts.thread_failed, ENOMEM);
        socket_close(s);
        return false;
    }
    char thread_name[16];
    snprintf(thread_name, sizeof thread_name, "%s-receive", service.name);
    if (!start_thread(thread_name, receive_loop, &service, false, &service.receive_thread)) {
        write_error(nullptr, texts.thread_failed, errno);
        delete service.socket;
        service.socket = nullptr;
        socket_close(s);
        return false;
    }
    service.running = true;
    return true;
}

void udp_service_stop(udp_service& service)
{
    if (!service.running)
        return;
    service.stopping = true;
    // A blocked recvmsg returns once the receiving side is shut down; the
    // sending side stays for the answers still in flight.
    shutdown(service.socket->socket, SHUT_RD);
    join_thread(service.receive_thread);
    service.running = false;
    close_shared_socket(service.socket);
    release_socket(service.socket);
    service.socket = nullptr;
}

bool udp_service_answer(const udp_datagram& datagram, const void* data, size_t length)
{
    udp_shared_socket* shared = datagram.socket;
    std::lock_guard<std::mutex> guard(shared->lock);
    return !shared->closed && socket_send_from(shared->socket, data, length, datagram.sender, datagram.local_address);
}
