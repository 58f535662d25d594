/*
 * Gives the server a Windows Sockets style layer over Linux sockets: calls report failure through
 * a per-thread code numbered by socket_error_from_errno, which socket_last_error reads back. Each
 * socket made or accepted here is flagged in a registry under one mutex, so sockets_cleanup can
 * shut down all that are open at stop; creation is refused before sockets_startup and after
 * cleanup. Blocking calls retry when a signal interrupts them, and a listening_socket pairs a
 * descriptor with a stopped flag so that a thread blocked in accept can be woken and can tell a
 * stop from a failure.
 */
#include "platform/sockets.h"

#include "platform/error_codes.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The registry: one flag per descriptor number. Registration, removal with
// close(), and the shutdown pass all happen under the lock, so a number is
// never shut down after it was closed and handed to someone else.
struct socket_registry {
    std::mutex lock;
    // Indexed by descriptor number, 1 while that descriptor is registered; it grows on demand and
    // never shrinks.
    std::vector<unsigned char> registered;
    // The number of flags set, as open_socket_count reports it.
    size_t count = 0;
    // Set by sockets_startup and cleared by sockets_cleanup; new sockets are refused while it is
    // false.
    bool library_running = false;
};

// Never destroyed: connection threads are not waited for at stop, and one
// may still close its sockets while the process exits.
socket_registry& registry = *new socket_registry;

// Read by socket_last_error on the same thread; later calls overwrite it, so it must be read right
// after the call that failed.
thread_local int last_error = 0;

void fail_with_errno()
{
    last_error = socket_error_from_errno(errno);
}

// Takes a new descriptor into the registry; closes it and fails when the
// library is down (the stop happened while it was being created).
socket_t register_socket(socket_t s)
{
    std::lock_guard<std::mutex> guard(registry.lock);
    if (!registry.library_running) {
        close(s);
        last_error = WSANOTINITIALISED;
        return no_socket;
    }
    // Grows 1024 past the new number so that the next descriptors rarely resize: descriptor 5 on
    // an empty vector gives size 1029.
    if (static_cast<size_t>(s) >= registry.registered.size())
        registry.registered.resize(static_cast<size_t>(s) + 1024, 0);
    registry.registered[static_cast<size_t>(s)] = 1;
    ++registry.count;
    last_error = 0;
    return s;
}

// The check before socket() avoids making a descriptor after stop; a stop between the check and
// socket() is caught again in register_socket, which closes the new descriptor.
socket_t open_socket(int type)
{
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        if (!registry.library_running) {
            last_error = WSANOTINITIALISED;
            return no_socket;
        }
    }
    // SOCK_CLOEXEC keeps the descriptor out of any program the process executes.
    socket_t s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (s < 0) {
        fail_with_errno();
        return no_socket;
    }
    return register_socket(s);
}

// address is taken as already in network order; only the port is converted.
sockaddr_in make_address(uint32_t address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port);
    return a;
}

}  // namespace

int sockets_startup()
{
    // Not every write passes MSG_NOSIGNAL (OpenSSL's do not): a write to a
    // peer that has gone must see an error, not end the process.
    signal(SIGPIPE, SIG_IGN);
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.library_running = true;
    return 0;
}

// Shuts down, without closing, every registered socket, so threads blocked in recv, send or accept
// on them wake with an error or end of stream; they still close their descriptors with
// socket_close. Flags and count are left as they are.
void sockets_cleanup()
{
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.library_running = false;
    for (size_t fd = 0; fd < registry.registered.size(); ++fd)
        if (registry.registered[fd])
            shutdown(static_cast<int>(fd), SHUT_RDWR);
}

size_t open_socket_count()
{
    std::lock_guard<std::mutex> guard(registry.lock);
    return registry.count;
}

int socket_last_error()
{
    return last_error;
}

void socket_set_last_error(int code)
{
    last_error = code;
}

socket_t socket_tcp()
{
    return open_socket(SOCK_STREAM);
}

socket_t socket_udp()
{
    return open_socket(SOCK_DGRAM);
}

// A descriptor missing from the registry is still closed; the count falls only when its flag was
// set.
void socket_close(socket_t s)
{
    if (s < 0)
        return;
    std::lock_guard<std::mutex> guard(registry.lock);
    if (static_cast<size_t>(s) < registry.registered.size() && registry.registered[static_cast<size_t>(s)]) {
        registry.registered[static_cast<size_t>(s)] = 0;
        --registry.count;
    }
    close(s);
}

bool socket_bind(socket_t s, uint32_t address, uint16_t port)
{
    // Lets a restarted server bind at once while old connections linger in
    // TIME_WAIT; a port that another socket listens on still fails. Not for
    // UDP, where it would let two sockets share a port.
    int type = 0;
    socklen_t type_size = sizeof type;
    // When getsockopt fails, type stays 0 and the option is left unset; the bind still goes ahead.
    if (getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &type_size) == 0 && type == SOCK_STREAM) {
        int on = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in a = make_address(address, port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        fail_with_errno();
        return false;
    }
    last_error = 0;
    return true;
}

bool socket_listen(socket_t s, int backlog)
{
    if (listen(s, backlog) != 0) {
        fail_with_errno();
        return false;
    }
    last_error = 0;
    return true;
}

bool socket_connect(socket_t s, uint32_t address, uint16_t port)
{
    sockaddr_in a = make_address(address, port);
    int r;
    do
        r = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        fail_with_errno();
        return false;
    }
    last_error = 0;
    return true;
}

// The milliseconds split into seconds and microseconds: 2500 gives 2 s and 500000 µs. 0 turns both
// time-outs off, so calls wait without limit.
bool socket_set_timeouts(socket_t s, unsigned milliseconds)
{
    timeval t{};
    t.tv_sec = milliseconds / 1000;
    t.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t) != 0
        || setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t) != 0) {
        fail_with_errno();
        return false;
    }
    last_error = 0;
    return true;
}

// Unlike most calls here, success leaves last_error as it was.
bool socket_local_address(socket_t s, sockaddr_in* address)
{
    socklen_t length = sizeof *address;
    if (getsockname(s, reinterpret_cast<sockaddr*>(address), &length) != 0) {
        fail_with_errno();
        return false;
    }
    return true;
}

bool socket_peer_address(socket_t s, sockaddr_in* address)
{
    socklen_t length = sizeof *address;
    if (getpeername(s, reinterpret_cast<sockaddr*>(address), &length) != 0) {
        fail_with_errno();
        return false;
    }
    return true;
}

namespace {

// Loops until every byte is sent, since send may take only part; MSG_NOSIGNAL makes a vanished
// peer an EPIPE error rather than a signal. On failure some bytes may already have gone.
bool send_all(socket_t s, const void* data, size_t size, int flags)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = send(s, p, size, MSG_NOSIGNAL | flags);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail_with_errno();
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    last_error = 0;
    return true;
}

}  // namespace

bool socket_send(socket_t s, const void* data, size_t size)
{
    return send_all(s, data, size, 0);
}

bool socket_send_more(socket_t s, const void* data, size_t size)
{
    // MSG_MORE tells the kernel more data follows, so it may hold this piece back and join it with
    // the next send.
    return send_all(s, data, size, MSG_MORE);
}

// Answers the bytes read, 0 when the peer has closed its sending side, or -1 with last_error set.
static long receive(socket_t s, void* buffer, size_t size, int flags)
{
    ssize_t n;
    do
        n = recv(s, buffer, size, flags);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        fail_with_errno();
        return -1;
    }
    last_error = 0;
    return n;
}

long socket_recv(socket_t s, void* buffer, size_t size)
{
    return receive(s, buffer, size, 0);
}

// MSG_PEEK leaves the bytes queued for the next receive.
long socket_peek(socket_t s, void* buffer, size_t size)
{
    return receive(s, buffer, size, MSG_PEEK);
}

long socket_recv_waiting(socket_t s, void* buffer, size_t size)
{
    // receive has already set the time-out code that EAGAIN maps to; the line below replaces it.
    long n = receive(s, buffer, size, MSG_DONTWAIT);
    // EAGAIN reads as a time-out elsewhere; here it only means "nothing yet".
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        last_error = WSAEWOULDBLOCK;
    return n;
}

// The answer of a call that never waits: what it moved, or -1 with
// WSAEWOULDBLOCK when nothing could move yet.
static long waiting_result(ssize_t n)
{
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            last_error = WSAEWOULDBLOCK;
        else
            fail_with_errno();
        return -1;
    }
    last_error = 0;
    return n;
}

long socket_send_waiting(socket_t s, const void* data, size_t size)
{
    ssize_t n;
    do
        n = send(s, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    return waiting_result(n);
}


static unsigned timeout_ms(socket_t s, int option)
{
    timeval t{};
    socklen_t size = sizeof t;
    if (getsockopt(s, SOL_SOCKET, option, &t, &size) != 0)
        return 0;
    // 0 when the option cannot be read, the same value as no time-out; 2 s and 500000 µs give
    // 2500.
    return static_cast<unsigned>(t.tv_sec) * 1000 + static_cast<unsigned>(t.tv_usec / 1000);
}

unsigned socket_receive_timeout_ms(socket_t s)
{
    return timeout_ms(s, SO_RCVTIMEO);
}

unsigned socket_send_timeout_ms(socket_t s)
{
    return timeout_ms(s, SO_SNDTIMEO);
}

// Waits until s has data or the watched socket's peer hangs up, bounded by s's own receive
// time-out. The deadline is fixed once, so restarts after a signal do not stretch it, and a
// time-out of 0 waits without end.
socket_wait_end socket_wait(socket_t s, socket_t watched)
{
    using clock = std::chrono::steady_clock;
    unsigned timeout_ms = socket_receive_timeout_ms(s);
    clock::time_point deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    // POLLRDHUP tells the watched peer's close without reading its bytes;
    // poll leaves a negative descriptor alone.
    pollfd fds[2] = {{s, POLLIN, 0}, {watched, POLLRDHUP, 0}};
    for (;;) {
        int wait_ms = -1;
        if (timeout_ms > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            // Past the deadline poll gets 0, checks once and returns.
            wait_ms = left > 0 ? static_cast<int>(left) : 0;
        }
        int n = poll(fds, 2, wait_ms);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fail_with_errno();
            return socket_wait_end::failed;
        }
        if (n == 0) {
            last_error = WSAETIMEDOUT;
            return socket_wait_end::timed_out;
        }
        last_error = 0;
        // When both happen in one pass, the watched hang-up wins over data on s.
        if ((fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
            return socket_wait_end::watched_gone;
        // Any event on s, an error or hang-up too, counts as readable, so the next recv reports
        // it.
        if (fds[0].revents != 0)
            return socket_wait_end::readable;
    }
}

bool socket_shutdown_send(socket_t s)
{
    if (shutdown(s, SHUT_WR) != 0) {
        fail_with_errno();
        return false;
    }
    last_error = 0;
    return true;
}

// False for both a time-out and a failure; a time-out leaves last_error unchanged.
bool socket_wait_readable(socket_t s, unsigned milliseconds)
{
    pollfd p{s, POLLIN, 0};
    int n;
    do
        n = poll(&p, 1, static_cast<int>(milliseconds));
    while (n < 0 && errno == EINTR);
    if (n < 0)
        fail_with_errno();
    return n > 0;
}

// Asks the kernel to attach to each datagram received the local address it arrived at, which
// socket_receive_from reads.
bool socket_want_arrival_address(socket_t s)
{
    int on = 1;
    if (setsockopt(s, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
        fail_with_errno();
        return false;
    }
    return true;
}

// local_address stays 0 when no IP_PKTINFO record came, as when socket_want_arrival_address was
// never called; both addresses are in network order.
long socket_receive_from(socket_t s, void* buffer, size_t size, sockaddr_in* from, uint32_t* local_address)
{
    iovec data{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    message.msg_name = from;
    message.msg_namelen = sizeof *from;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = recvmsg(s, &message, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        fail_with_errno();
        return -1;
    }
    *local_address = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            memcpy(&info, CMSG_DATA(c), sizeof info);
            *local_address = info.ipi_addr.s_addr;
        }
    last_error = 0;
    return n;
}

// A nonzero local_address goes in an IP_PKTINFO record as the source, so a reply leaves from the
// address the request came to; 0 lets the kernel choose. A datagram counts only when sent whole.
bool socket_send_from(socket_t s, const void* data, size_t size, const sockaddr_in& to, uint32_t local_address)
{
    iovec piece{const_cast<void*>(data), size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in*>(&to);
    message.msg_namelen = sizeof to;
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    if (local_address != 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst.s_addr = local_address;
        memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    ssize_t n;
    do
        n = sendmsg(s, &message, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0 || static_cast<size_t>(n) != size) {
        fail_with_errno();
        return false;
    }
    last_error = 0;
    return true;
}

// The address is in network order, so its bytes in memory already run from the first octet:
// 0x0100007f on a little-endian machine prints 127.0.0.1.
void address_text(uint32_t address, char* buffer, size_t size)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&address);
    snprintf(buffer, size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

// Clears stopped, so a listener attached again after close can be stopped again.
void listening_socket_attach(listening_socket& listener, socket_t s)
{
    std::lock_guard<std::mutex> guard(listener.lock);
    listener.fd = s;
    listener.stopped = false;
}

// Shuts the descriptor down without closing it, so a thread blocked in accept wakes with an error
// while the number stays its own; false when nothing is attached or it was already stopped.
bool listening_socket_stop(listening_socket& listener)
{
    std::lock_guard<std::mutex> guard(listener.lock);
    if (listener.fd == no_socket || listener.stopped)
        return false;
    listener.stopped = true;
    return shutdown(listener.fd, SHUT_RDWR) == 0;
}

socket_t listening_socket_accept(listening_socket& listener, sockaddr_in* peer)
{
    // Only the accepting thread closes listener.fd, so it is read without the lock.
    socklen_t length = sizeof *peer;
    int s;
    do
        s = accept4(listener.fd, reinterpret_cast<sockaddr*>(peer), &length, SOCK_CLOEXEC);
    while (s < 0 && (errno == EINTR || errno == ECONNABORTED));
    if (s < 0) {
        // errno is saved before the locks; a failure after a stop of the listener or of the
        // library is reported as WSAEINTR, so the caller sees an ordinary stop.
        int error = errno;
        bool stopped;
        {
            std::lock_guard<std::mutex> guard(listener.lock);
            stopped = listener.stopped;
        }
        if (!stopped) {
            std::lock_guard<std::mutex> guard(registry.lock);
            stopped = !registry.library_running;
        }
        last_error = stopped ? WSAEINTR : socket_error_from_errno(error);
        return no_socket;
    }
    // register_socket closes the new descriptor when the library stopped meanwhile.
    s = register_socket(s);
    if (s == no_socket)
        last_error = WSAEINTR;
    return s;
}

// Leaves no_socket and stopped set, so a later listening_socket_stop answers false.
void listening_socket_close(listening_socket& listener)
{
    std::lock_guard<std::mutex> guard(listener.lock);
    socket_close(listener.fd);
    listener.fd = no_socket;
    listener.stopped = true;
}
