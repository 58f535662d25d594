/*
 * Runs a UDP peer on its own thread and offers a small client for one question and its answer. The
 * thread polls the socket, receives each datagram with IP_PKTINFO to learn the local address it
 * was sent to, records it under the peer's lock and wakes udp_received through the condition
 * variable. It then takes the next queued answer, or default_answer when none is queued, and holds
 * non-silent answers until gather of them are due. It sends them in arrival order, each from the
 * address its query was sent to. default_answer and gather must be set before the start; stopping
 * sets a flag the thread checks between polls, then joins it and closes the socket.
 */
#include "tests/support/udp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

std::string address_text(in_addr address, uint16_t port)
{
    // "?" stays in the text when inet_ntop fails.
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address, text, sizeof text);
    return std::string(text) + ":" + std::to_string(port);
}

// Queued answers are used once each, front first; default_answer is never used up.
udp_answer next_answer(udp_peer& peer)
{
    std::lock_guard<std::mutex> guard(peer.lock);
    if (peer.script.empty())
        return peer.default_answer;
    udp_answer answer = peer.script.front();
    peer.script.pop_front();
    return answer;
}

std::string answer_bytes(const udp_answer& answer, const std::string& query)
{
    // echo wins over bytes and same_id.
    if (answer.echo)
        return query;
    std::string bytes = answer.bytes;
    if (answer.same_id)
        bytes.replace(0, std::min<size_t>(2, bytes.size()), query.substr(0, 2));
    return bytes;
}

// Answers from the address the query was sent to, as a server bound to all
// addresses must, or the asker drops the answer.
void send_from(int s, const std::string& bytes, const sockaddr_in& to, in_addr from)
{
    iovec part{const_cast<char*>(bytes.data()), bytes.size()};
    // The control buffer holds exactly one in_pktinfo message and is aligned as cmsghdr requires.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in*>(&to);
    message.msg_namelen = sizeof to;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // ipi_spec_dst sets the source address of the reply; ipi_ifindex stays 0, so the kernel picks
    // the interface by routing.
    info.ipi_spec_dst = from;
    memcpy(CMSG_DATA(header), &info, sizeof info);
    sendmsg(s, &message, MSG_NOSIGNAL);
}

// An answer held back until gather answers are due, with everything needed to send it later.
struct due_answer {
    std::string bytes;
    sockaddr_in to;
    in_addr from;
    int pause_ms;
};

void serve(udp_peer* peer)
{
    // Large enough for any UDP payload over IPv4, so no datagram is cut short.
    std::vector<char> buffer(65536);
    std::vector<due_answer> due;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(peer->lock);
            // The flag is checked between polls, so stop_udp_peer waits at most about one 100 ms
            // poll timeout, plus any answers being sent.
            if (peer->stopping)
                return;
        }
        pollfd p{peer->socket, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        sockaddr_in sender{};
        iovec part{buffer.data(), buffer.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // MSG_DONTWAIT keeps a poll wake-up with nothing to read from blocking the thread.
        ssize_t n = recvmsg(peer->socket, &message, MSG_DONTWAIT);
        if (n < 0)
            continue;
        in_addr local{};
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
                local = reinterpret_cast<in_pktinfo*>(CMSG_DATA(c))->ipi_addr;
        udp_datagram datagram{std::string(buffer.data(), static_cast<size_t>(n)),
                              address_text(sender.sin_addr, ntohs(sender.sin_port)),
                              address_text(local, peer->port)};
        // The answer is chosen before the datagram is recorded, so an answer queued after a test
        // sees datagram n applies to a later datagram, not to n.
        udp_answer answer = next_answer(*peer);
        {
            std::lock_guard<std::mutex> guard(peer->lock);
            peer->received.push_back(datagram);
            // Wakes every udp_received waiting for this index or a lower one.
            peer->changed.notify_all();
        }
        // A silent answer is never sent and does not count toward gather.
        if (answer.silent)
            continue;
        due.push_back({answer_bytes(answer, datagram.bytes), sender, local, answer.pause_ms});
        // With gather 3, the first two answers wait, and the third query sends all three in
        // arrival order; each pause comes just before its own send, so the pauses add up.
        if (due.size() < peer->gather)
            continue;
        for (const due_answer& out : due) {
            if (out.pause_ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(out.pause_ms));
            send_from(peer->socket, out.bytes, out.to, out.from);
        }
        due.clear();
    }
}

}  // namespace

udp_answer udp_fixed(const std::string& bytes)
{
    udp_answer answer;
    answer.bytes = bytes;
    return answer;
}

udp_answer udp_with_id(const std::string& bytes)
{
    udp_answer answer = udp_fixed(bytes);
    answer.same_id = true;
    return answer;
}

udp_answer udp_echo()
{
    udp_answer answer;
    answer.echo = true;
    return answer;
}

udp_answer udp_silence()
{
    udp_answer answer;
    answer.silent = true;
    return answer;
}

// udp_large(5) gives "abcde" with its first two bytes then replaced by the query's ID.
udp_answer udp_large(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    return udp_with_id(bytes);
}

int udp_bind(const char* address, uint16_t port)
{
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // The socket is closed when the address does not parse or bind fails, so failure leaves
    // nothing open.
    if (inet_pton(AF_INET, address, &a.sin_addr) != 1 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

bool start_udp_peer(udp_peer& peer, const char* address, uint16_t port)
{
    int s = udp_bind(address, port);
    return s >= 0 && start_udp_peer_on(peer, s);
}

bool start_udp_peer_on(udp_peer& peer, int socket)
{
    if (socket < 0)
        return false;
    int on = 1;
    // Without IP_PKTINFO, recvmsg gives no local address and replies could not be sent from it.
    setsockopt(socket, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in a{};
    socklen_t length = sizeof a;
    // Reads the bound port back, so a bind to port 0 still reports the port the system chose.
    getsockname(socket, reinterpret_cast<sockaddr*>(&a), &length);
    peer.socket = socket;
    peer.port = ntohs(a.sin_port);
    // Reset so that a peer started again after stop_udp_peer does not see the old flag and end at
    // once.
    peer.stopping = false;
    // The thread keeps a pointer to peer, so peer must stay in place until stop_udp_peer has
    // joined it.
    peer.thread = std::thread(serve, &peer);
    return true;
}

void stop_udp_peer(udp_peer& peer)
{
    // A socket of -1 means never started or already stopped, so a second stop does nothing.
    if (peer.socket < 0)
        return;
    {
        std::lock_guard<std::mutex> guard(peer.lock);
        peer.stopping = true;
    }
    // The join comes before the close, so the thread never polls a descriptor that has been
    // closed.
    if (peer.thread.joinable())
        peer.thread.join();
    close(peer.socket);
    peer.socket = -1;
}

void queue_answer(udp_peer& peer, const udp_answer& answer)
{
    std::lock_guard<std::mutex> guard(peer.lock);
    peer.script.push_back(answer);
}

udp_datagram udp_received(udp_peer& peer, size_t index, int timeout_ms)
{
    std::unique_lock<std::mutex> guard(peer.lock);
    // The predicate is checked under the lock before each wait and after each wake-up; a timeout
    // returns an empty datagram.
    if (peer.changed.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                              [&] { return peer.received.size() > index; }))
        return peer.received[index];
    return {};
}

size_t udp_datagrams(udp_peer& peer)
{
    std::lock_guard<std::mutex> guard(peer.lock);
    return peer.received.size();
}

std::string udp_ask(int s, const char* address, uint16_t port, const std::string& bytes, int timeout_ms,
                    std::string* from)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // An address that does not parse or a failed send gives "" without waiting.
    if (inet_pton(AF_INET, address, &to.sin_addr) != 1
        || sendto(s, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
        return "";
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return "";
    // A per-thread static buffer avoids a 64 KiB allocation per call, and threads asking in
    // parallel do not share it.
    static thread_local char buffer[65536];
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    // Takes the first datagram from any sender; an empty datagram also gives "".
    ssize_t n = recvfrom(s, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender), &length);
    if (n < 0)
        return "";
    if (from != nullptr)
        *from = address_text(sender.sin_addr, ntohs(sender.sin_port));
    return std::string(buffer, static_cast<size_t>(n));
}
