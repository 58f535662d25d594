#include "tests/support/test_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

uint16_t free_port(const char* address, int type)
{
    int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t length = sizeof a;
    uint16_t port = 0;
    // Bound, never connected: the port is free again at once after close,
    // without a TIME_WAIT.
    if (inet_pton(AF_INET, address, &a.sin_addr) == 1 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
        && getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}
