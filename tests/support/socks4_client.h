// The client side of SOCKS version 4 and 4a, for the SOCKS server's tests:
// requests built byte by byte, and replies read whole (the server writes its
// 8-byte reply in three sends of 2, 2 and 4 bytes, so a single receive may see
// only part of it).
#pragma once

#include <cstdint>
#include <string>

constexpr uint8_t socks_connect = 1;
constexpr uint8_t socks_bind = 2;

// VN 4, CD command, DSTPORT, DSTIP (dotted address), the USERID and its NUL.
std::string socks4_request(uint8_t command, const char* address, uint16_t port, const std::string& user_id = "");
// The 4a form: DSTIP 0.0.0.1, and the host name and its NUL after the USERID.
std::string socks4a_request(uint8_t command, const std::string& host, uint16_t port,
                            const std::string& user_id = "");

struct socks4_reply {
    std::string bytes;     // as they came, at most 8
    bool complete = false; // all 8 came
    uint8_t version = 0;   // VN, 0 in a reply
    uint8_t code = 0;      // CD: 90 granted, 91 rejected or failed
    uint16_t port = 0;     // DSTPORT, in host order
    std::string address;   // DSTIP, dotted
};

// Decodes up to 8 bytes; complete only when all 8 are there.
socks4_reply decode_socks4_reply(const std::string& bytes);
// Reads from s until 8 bytes came, the server closed or timeout_ms passed.
socks4_reply read_socks4_reply(int s, int timeout_ms = 10000);
// Sends request on s and reads the (first) reply.
socks4_reply socks4_ask(int s, const std::string& request, int timeout_ms = 10000);
