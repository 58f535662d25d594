// A UDP service: a socket bound to one port on all local addresses, its
// receive thread, and one thread per datagram that runs the service's serve.
// The DNS forwarder is such a row.
//
// Each datagram carries the local address it arrived on, so that the answer
// leaves from the address that was asked and the secure-interface rule can
// be applied as the TCP services apply it. A receive that fails while the
// service runs is passing, as an accept is: written once, a pause, go on.
#pragma once

#include "platform/sockets.h"
#include "platform/threads.h"

#include <atomic>
#include <mutex>
#include <cstddef>
#include <cstdint>

struct udp_service;

constexpr size_t udp_datagram_limit = 65535;

// The service's socket, shared by the service and each datagram in flight.
// The stop closes it at once, so that the port is free for the next start;
// an answer is sent under the lock and only while it is open, so it never
// goes out on a number that was reused meanwhile. The last holder frees it.
struct udp_shared_socket {
    socket_t socket;
    std::atomic<int> holders;
    std::mutex lock;
    bool closed;
};

struct udp_datagram {
    udp_service* service;
    udp_shared_socket* socket;       // the socket it arrived on
    sockaddr_in sender;              // where it came from, and where an answer goes
    uint32_t local_address;          // where it arrived (network order)
    size_t length;
    unsigned char data[udp_datagram_limit];
};

// The error-log texts of a service; a "%d" takes the error code.
struct udp_service_texts {
    const char* socket_failed;
    const char* bind_failed;
    const char* thread_failed;         // the receive thread could not be started
    const char* low_memory;            // no record for a datagram
    const char* receive_failed;
    const char* datagram_thread_failed;
    const char* too_busy;              // max_in_flight datagrams are being served
};

struct udp_service {
    const char* name;                  // threads are "<name>-receive" and "<name>-query"
    const udp_service_texts* texts;
    int max_in_flight;                 // more datagrams than this at once are dropped
    // Serves one datagram on its own thread and returns; the record is
    // freed afterwards.
    void (*serve)(udp_datagram* datagram);
    void* context;

    // Kept by udp_service_start and udp_service_stop.
    udp_shared_socket* socket = nullptr;
    thread_id receive_thread{};
    bool running = false;
    std::atomic<bool> stopping{false};
    std::atomic<int> in_flight{0};
};

// Binds all local addresses at port and starts the receive thread; false
// (the reason in the error log) otherwise. A port that is taken fails.
bool udp_service_start(udp_service& service, uint16_t port);
// Closes the socket and waits for the receive thread; datagrams being served
// finish or time out on their own.
void udp_service_stop(udp_service& service);
// Sends an answer to the datagram's sender from the service's socket and the
// local address the datagram arrived on.
bool udp_service_answer(const udp_datagram& datagram, const void* data, size_t length);
