// The FTP control connection: replies read off a socket as the gateway
// reads them, the code of a reply line, and the port of a 227 answer.
//
// Input: the bytes that the server sends on the control connection.
#include "server/gateways/ftp_conversation.h"

#include "fuzz_check.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The code of a line: three digits, then a blank or nothing.
void check_line_code(const char* line, size_t length)
{
    int code = ftp_reply_line_code(line, length);
    FUZZ_CHECK(code >= -1 && code <= 999);
    if (code >= 0)
        FUZZ_CHECK(length >= 3 && (length == 3 || line[3] == ' ')
                   && code == (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0'));
}

size_t unread_bytes(int s)
{
    int unread = 0;
    FUZZ_CHECK(ioctl(s, FIONREAD, &unread) == 0 && unread >= 0);
    return static_cast<size_t>(unread);
}

// Reads every reply that the bytes hold. Each ends at a line feed and no
// byte after it leaves the socket; its code and text are those of its last
// line, whatever lines came before.
void check_replies(const char* bytes, size_t size)
{
    int ends[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    ssize_t sent = write(ends[1], bytes, size);
    close(ends[1]);
    size_t written = sent > 0 ? static_cast<size_t>(sent) : 0;

    size_t taken = 0;
    char buffer[ftp_reply_size];
    for (;;) {
        int code = ftp_read_reply(ends[0], buffer);
        if (code < 0)
            break;
        FUZZ_CHECK(code <= 999);
        FUZZ_CHECK(strnlen(buffer, sizeof buffer) < sizeof buffer);
        size_t now_taken = written - unread_bytes(ends[0]);
        FUZZ_CHECK(now_taken > taken && bytes[now_taken - 1] == '\n');
        taken = now_taken;

        size_t line_start = taken - 1;
        while (line_start > 0 && bytes[line_start - 1] != '\n')
            --line_start;
        std::string line(bytes + line_start, taken - 1 - line_start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        FUZZ_CHECK(ftp_reply_line_code(line.data(), line.size()) == code);
        std::string text = line.size() > 4 ? line.substr(4) : "";
        FUZZ_CHECK(strlen(buffer) <= text.size() && text.compare(0, strlen(buffer), buffer) == 0);

        uint16_t port = 0;
        parse_passive_reply(buffer, &port);
    }
    close(ends[0]);
}

// A 227 text that a server may send gives its port, with or without blanks
// after the commas.
void check_passive(const uint8_t* numbers)
{
    char text[128];
    const char* forms[] = {"Entering Passive Mode (%u,%u,%u,%u,%u,%u).", "=(%u, %u, %u, %u, %u, %u)"};
    snprintf(text, sizeof text, forms[numbers[6] & 1], numbers[0], numbers[1], numbers[2], numbers[3],
             numbers[4], numbers[5]);
    uint16_t port = 0;
    FUZZ_CHECK(parse_passive_reply(text, &port));
    FUZZ_CHECK(port == numbers[4] * 256 + numbers[5]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    for (size_t start = 0; start < size;) {
        const char* line_feed = static_cast<const char*>(memchr(bytes + start, '\n', size - start));
        size_t end = line_feed != nullptr ? static_cast<size_t>(line_feed - bytes) : size;
        check_line_code(bytes + start, end - start);
        start = end + 1;
    }
    check_replies(bytes, size);

    std::string text(bytes, strnlen(bytes, size));
    uint16_t port = 0;
    parse_passive_reply(text.c_str(), &port);
    if (size >= 7)
        check_passive(data);
    return 0;
}
