// The SOCKS relay's rate against a direct loopback transfer, in one run:
// 100 MB (or MB given) sent to a sink on 127.0.0.1 directly and through the
// server's SOCKS port, three times each, medians and their ratio printed.
//
//   socks_relay BRIMLODE_BINARY [MB]
//
// Starts the server from a copy in a fresh directory under /tmp, with SOCKS
// on port 11080 and the proxy on 13128. Run it in a network namespace of its
// own (bench/socks_relay.sh does), so that no port of the machine is taken.
#include "config/config.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint16_t socks_port = 11080;
constexpr int rounds = 3;

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int connect_loopback(uint16_t port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Sends bytes on s, ends it, and waits for the sink to have read them all;
// MB/s, or 0 when the transfer broke.
double transfer(int s, int sink, size_t bytes)
{
    std::vector<char> block(1 << 16, 'x');
    size_t received = 0;
    std::thread reader([&] {
        int c = accept(sink, nullptr, nullptr);
        std::vector<char> buffer(1 << 16);
        ssize_t n;
        while ((n = recv(c, buffer.data(), buffer.size(), 0)) > 0)
            received += static_cast<size_t>(n);
        close(c);
    });
    auto start = std::chrono::steady_clock::now();
    for (size_t sent = 0; sent < bytes;) {
        ssize_t n = send(s, block.data(), std::min(block.size(), bytes - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    shutdown(s, SHUT_WR);
    reader.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(s);
    return received == bytes ? bytes / 1e6 / seconds : 0;
}

int socks_connect(uint16_t destination)
{
    int s = connect_loopback(socks_port);
    if (s < 0)
        return -1;
    unsigned char request[9] = {4, 1, static_cast<unsigned char>(destination >> 8),
                                static_cast<unsigned char>(destination & 0xff), 127, 0, 0, 1, 0};
    unsigned char reply[8];
    size_t got = 0;
    if (send(s, request, sizeof request, 0) != sizeof request) {
        close(s);
        return -1;
    }
    while (got < sizeof reply) {
        ssize_t n = recv(s, reply + got, sizeof reply - got, 0);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got != sizeof reply || reply[1] != 90) {
        close(s);
        return -1;
    }
    return s;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s BRIMLODE_BINARY [MB]\n", argv[0]);
        return 2;
    }
    size_t bytes = static_cast<size_t>(argc == 3 ? atoi(argv[2]) : 100) << 20;
    char directory_template[] = "/tmp/socks-relay-XXXXXX";
    if (mkdtemp(directory_template) == nullptr)
        return 1;
    std::string directory = std::string(directory_template) + "/";
    std::filesystem::copy_file(argv[1], directory + "brimlode");
    if (!load_config_file((directory + "absent.cfg").c_str(), directory.c_str()))
        return 1;
    config_record& config = get_config();
    config.proxy_port = 13128;
    config.socks_port = socks_port;
    config.use_socks = 1;
    config.cache_enabled = 0;
    snprintf(config.dns_server, sizeof config.dns_server, "127.0.0.1");
    if (!save_config_file((directory + "Brimlode.cfg").c_str()))
        return 1;

    pid_t server = fork();
    if (server == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl((directory + "brimlode").c_str(), "brimlode", static_cast<char*>(nullptr));
        _exit(127);
    }
    int probe = -1;
    for (int i = 0; i < 100 && (probe = connect_loopback(socks_port)) < 0; ++i)
        usleep(100000);
    if (probe < 0) {
        fprintf(stderr, "socks_relay: the server did not come up\n");
        kill(server, SIGTERM);
        return 1;
    }
    close(probe);

    int sink = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t size = sizeof a;
    bind(sink, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(sink, 4);
    getsockname(sink, reinterpret_cast<sockaddr*>(&a), &size);
    uint16_t sink_port = ntohs(a.sin_port);

    std::vector<double> direct, relayed;
    for (int round = 0; round < rounds; ++round) {
        direct.push_back(transfer(connect_loopback(sink_port), sink, bytes));
        int s = socks_connect(sink_port);
        relayed.push_back(s >= 0 ? transfer(s, sink, bytes) : 0);
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::filesystem::remove_all(directory);

    double d = median(direct), r = median(relayed);
    printf("%zu MB, median of %d: direct %.0f MB/s, through SOCKS %.0f MB/s, ratio %.2f\n", bytes >> 20, rounds, d, r,
           d > 0 ? r / d : 0);
    return 0;
}
