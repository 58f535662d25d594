// Sockets as the server uses them: blocking IPv4 TCP and UDP with Windows
// Sockets error numbers, and a registry of every open socket.
//
// The registry exists for the stop of the server. Windows ends every blocked
// socket call of every thread when the sockets library is shut down; Linux has
// no such call, so sockets_cleanup() shuts down each socket that is still open
// and refuses new ones until the next sockets_startup(). A connection thread
// blocked in recv() then sees its connection end and cleans up by itself.
//
// A socket that is "none" is no_socket (-1). Every call records the Windows
// code of its failure for socket_last_error(); a call that succeeds, and a
// receive that sees the peer close, record 0.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

using socket_t = int;
constexpr socket_t no_socket = -1;

// Opens the library for new sockets; answers 0 (it cannot fail on Linux, but
// keeps the shape of the call whose failure the start-up reports).
int sockets_startup();
// Shuts every registered socket down and refuses new sockets.
void sockets_cleanup();
// Number of sockets created through this layer and not yet closed.
size_t open_socket_count();

// Windows code of this thread's last socket failure, 0 after a success.
int socket_last_error();
void socket_set_last_error(int code);

socket_t socket_tcp();
socket_t socket_udp();
void socket_close(socket_t s);

bool socket_bind(socket_t s, uint32_t address, uint16_t port);  // address in network order
bool socket_listen(socket_t s, int backlog);
bool socket_connect(socket_t s, uint32_t address, uint16_t port);
bool socket_set_timeouts(socket_t s, unsigned milliseconds);  // send and receive
bool socket_local_address(socket_t s, sockaddr_in* address);
bool socket_peer_address(socket_t s, sockaddr_in* address);

// Sends all of data; false on failure.
bool socket_send(socket_t s, const void* data, size_t size);
// The same, saying that more follows at once: a head and the body sent
// right after it leave in the same packets.
bool socket_send_more(socket_t s, const void* data, size_t size);
// Receives up to size bytes: the count, 0 when the peer closed, -1 on failure.
long socket_recv(socket_t s, void* buffer, size_t size);
// Like socket_recv, but leaves the bytes in the socket.
long socket_peek(socket_t s, void* buffer, size_t size);
// Like socket_recv, but never waits: -1 with WSAEWOULDBLOCK when nothing has
// arrived yet.
long socket_recv_waiting(socket_t s, void* buffer, size_t size);

// Sends what fits now without waiting: the count sent, which may be less
// than size; -1 on failure, with WSAEWOULDBLOCK when nothing fits yet.
long socket_send_waiting(socket_t s, const void* data, size_t size);


// The receive and send time-outs of s in milliseconds; 0 when it has none.
unsigned socket_receive_timeout_ms(socket_t s);
unsigned socket_send_timeout_ms(socket_t s);

// What socket_wait saw first.
enum class socket_wait_end { readable, watched_gone, timed_out, failed };
// Waits until s has something to receive (bytes, its peer's close, an error),
// for as long as a receive on s would wait. Meanwhile the peer of watched
// (no_socket: none) may close or reset its connection: watched_gone. Bytes
// that arrive on watched are left where they are. timed_out and failed leave
// the Windows code in socket_last_error().
socket_wait_end socket_wait(socket_t s, socket_t watched);

// Ends the sending side: the peer reads the end of the data, and may still send.
bool socket_shutdown_send(socket_t s);
// Waits until bytes, the peer's end or a failure can be read, for at most
// milliseconds; false when nothing came in that time.
bool socket_wait_readable(socket_t s, unsigned milliseconds);

// Datagrams with the local address they arrived on (IP_PKTINFO), so that an
// answer leaves from the address that was asked. socket_receive_from answers
// the datagram's length (a longer one is cut to size), -1 on failure.
bool socket_want_arrival_address(socket_t s);
long socket_receive_from(socket_t s, void* buffer, size_t size, sockaddr_in* from, uint32_t* local_address);
bool socket_send_from(socket_t s, const void* data, size_t size, const sockaddr_in& to, uint32_t local_address);

// Dotted-decimal text of an address in network order; buffer of 16 bytes or more.
void address_text(uint32_t address, char* buffer, size_t size);

// A listening socket that one thread accepts on and another stops.
//
// Stopping only shuts the socket down: the blocked accept() returns at once
// and the accepting thread closes the descriptor itself on its way out.
// Closing it from the stopping thread instead could let the number be reused
// by a new socket before the accepting thread's next accept() call.
struct listening_socket {
    std::mutex lock;
    socket_t fd = no_socket;
    bool stopped = false;
};

// Takes over a bound and listening socket.
void listening_socket_attach(listening_socket& listener, socket_t s);
// Wakes the accepting thread; answers false when there was no socket to stop.
bool listening_socket_stop(listening_socket& listener);
// Accepts a client; no_socket on failure, with WSAEINTR as the last error
// when the listener was stopped or the sockets library is down.
socket_t listening_socket_accept(listening_socket& listener, sockaddr_in* peer);
// Closes the descriptor; called by the accepting thread when it ends.
void listening_socket_close(listening_socket& listener);
