/*
 * Builds SOCKS 4 and 4a requests as byte strings and reads the server's 8-byte reply under one
 * deadline, decoding it into a socks4_reply. socks4_ask joins the two: send_all, then
 * read_socks4_reply. The reply is read one byte at a time, so bytes the server sends after it stay
 * unread in the socket.
 */
#include "tests/support/socks4_client.h"

#include "tests/support/net_client.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

namespace {

std::string request_head(uint8_t command, uint16_t port, in_addr address)
{
    // DSTPORT goes out high byte first: port 1080 (0x0438) becomes 0x04 0x38.
    std::string bytes = {4, static_cast<char>(command), static_cast<char>(port >> 8), static_cast<char>(port & 0xff)};
    // in_addr already holds the address in network order, so its four bytes are copied as they
    // are.
    bytes.append(reinterpret_cast<const char*>(&address), 4);
    return bytes;
}

}  // namespace

std::string socks4_request(uint8_t command, const char* address, uint16_t port, const std::string& user_id)
{
    in_addr a{};
    // An address inet_pton cannot parse leaves DSTIP as 0.0.0.0.
    inet_pton(AF_INET, address, &a);
    return request_head(command, port, a) + user_id + std::string(1, '\0');
}

std::string socks4a_request(uint8_t command, const std::string& host, uint16_t port, const std::string& user_id)
{
    in_addr a{};
    // htonl(1) makes the bytes 0 0 0 1 in the request.
    a.s_addr = htonl(1);
    return request_head(command, port, a) + user_id + std::string(1, '\0') + host + std::string(1, '\0');
}

socks4_reply decode_socks4_reply(const std::string& bytes)
{
    socks4_reply reply;
    // Bytes beyond the eighth are dropped; fewer than 8 leave every decoded field at its default.
    reply.bytes = bytes.substr(0, 8);
    reply.complete = reply.bytes.size() == 8;
    if (!reply.complete)
        return reply;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(reply.bytes.data());
    reply.version = b[0];
    reply.code = b[1];
    reply.port = static_cast<uint16_t>(b[2] << 8 | b[3]);
    char text[INET_ADDRSTRLEN];
    in_addr a{};
    memcpy(&a, b + 4, 4);
    inet_ntop(AF_INET, &a, text, sizeof text);
    reply.address = text;
    return reply;
}

socks4_reply read_socks4_reply(int s, int timeout_ms)
{
    using clock_type = std::chrono::steady_clock;
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    std::string bytes;
    while (bytes.size() < 8) {
        // The time left is taken again before each byte, so the whole reply waits at most
        // timeout_ms in total.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
        if (left <= 0 || !wait_readable(s, static_cast<int>(left)))
            break;
        // One byte at a time: what follows the reply (relayed data, or the
        // second reply of a BIND) stays in the socket for the caller.
        char c;
        // A return of 0 (the server closed) or an error ends the read with whatever bytes came.
        if (recv(s, &c, 1, 0) != 1)
            break;
        bytes += c;
    }
    return decode_socks4_reply(bytes);
}

socks4_reply socks4_ask(int s, const std::string& request, int timeout_ms)
{
    // A failed send returns a default reply, which is not complete.
    if (!send_all(s, request))
        return {};
    return read_socks4_reply(s, timeout_ms);
}
