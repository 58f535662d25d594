// A TCP service: a listening socket on all local addresses, its accept
// thread, and one thread per client that runs the service's serve and then
// its end. The HTTP proxy, the SOCKS server and the tunnels are each one row
// of this shape; only new_client, serve, end and the texts differ.
//
// The accept loop never gives up while the server runs: a passing shortage
// (descriptors, memory, threads) or a network error that accept(2) says to
// retry is written to the error log once per burst, and accepting goes on
// after a short pause. Only the stop of the service ends it.
#pragma once

#include "platform/sockets.h"
#include "platform/threads.h"

#include <cstdint>

struct connection_record;
struct tcp_service;

// The error-log texts of a service, each as its messages read; a "%d"
// takes the error code.
struct tcp_service_texts {
    const char* socket_failed;
    const char* bind_failed;
    const char* listen_failed;
    const char* thread_failed;         // the accept thread could not be started
    const char* low_memory;            // no record for a new client
    const char* accept_failed;
    const char* client_thread_failed;  // no thread for a new client
};

struct tcp_service {
    const char* name;                  // threads are "<name>-accept" and "<name>-client"
    const tcp_service_texts* texts;
    bool above_normal;                 // the accept thread's priority
    // A new zero-filled record of the service's own, or nullptr when memory
    // is exhausted; answers its connection record.
    connection_record* (*new_client)(tcp_service& service);
    // Serves the client on its own thread, its socket time-outs set; returns
    // when the connection is done with.
    void (*serve)(connection_record* connection);
    // Ends the connection once: counters, sockets, the record. Also called
    // for a record whose serve never ran.
    void (*end)(connection_record* connection);
    void* context;                     // what the service's functions need of their own

    // Kept by tcp_service_start and tcp_service_stop.
    listening_socket listener;
    thread_id accept_thread{};
    bool running = false;
};

// Binds all local addresses at port, listens and starts the accept thread;
// false (the reason in the error log, in the service's texts) otherwise.
bool tcp_service_start(tcp_service& service, uint16_t port);
// Closes the listening socket and waits for the accept thread to end.
// Connections being served go on until their sockets fail or close.
void tcp_service_stop(tcp_service& service);
