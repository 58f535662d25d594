// One udp_service row; dns_relay is its serve, one thread per query.
//
// The upstream address is looked up at the first query that finds the name
// and then kept for the rest of the run; a failed look-up keeps nothing, so
// the next query tries again. Queries run in parallel, so the address is an
// atomic: any of them may store it, all store the same value.
#include "server/side/dns_forwarder.h"

#include "config/config.h"
#include "platform/sockets.h"
#include "platform/test_seams.h"
#include "server/core/destinations.h"
#include "server/core/log.h"
#include "server/core/server_state.h"
#include "server/core/udp_service.h"
#include "server/dialup/dial.h"

#include <atomic>
#include <cstdint>

namespace {

constexpr uint16_t dns_port = 53;
constexpr unsigned query_timeout_ms = 40000;
// Each query holds a thread and a socket for up to the time-out; a flood
// beyond this is dropped and the askers retry.
constexpr int max_queries_in_flight = 256;

// The receive loop does not stop on a passing shortage as the loop it stands
// for did: it drops the datagram and goes on, so the texts say that.
constexpr udp_service_texts dns_texts = {
    "Error; start_dns_forwarder() : socket() failed, error_code : %d\n",
    "Error; start_dns_forwarder() : bind() failed, error_code : %d\n",
    "!Error; start_dns_forwarder() : CreateThread() failed, error_code : %d\n",
    "!Error; dns_loop() : low memory, error code %d. Query dropped.\n",
    "!Error; dns_loop() : recvfrom() failed. error code %d.\n",
    "!Error; dns_loop() : CreateThread() failed, error_code : %d\n",
    "!Error; dns_loop() : %d queries in flight, further queries dropped.\n",
};

std::atomic<uint32_t> upstream_address{0};

// The upstream's address, looked up when it is not known yet; 0 when the
// name does not resolve (logged).
uint32_t upstream()
{
    uint32_t address = upstream_address.load();
    if (address != 0)
        return address;
    const char* name = get_config().dns_server;
    bool ras_failed = false;
    char shown[4 * sizeof get_config().dns_server + 1];
    escape_log_text(name, shown, sizeof shown);
    if (!dial_get_name(name, &address, &ras_failed) || address == 0) {
        write_error(nullptr, "Error; dns_loop() : can't resolve DNS server name : %s \n", shown);
        return 0;
    }
    // Port 53 here is the forwarder's own, so an upstream on this machine is
    // the forwarder again: each query would come back as a new one until
    // every thread waits on itself.
    if (!destination_allowed(INADDR_ANY, address) || names_this_machine(name)) {
        write_error(nullptr, "Error; dns_relay() : the DNS server %s is this machine, query dropped\n", shown);
        return 0;
    }
    upstream_address.store(address);
    return address;
}

// A failure at the server's stop is the stop itself, not worth a line.
void report(const char* format, int error)
{
    if (!server_stopping())
        write_error(nullptr, format, error);
}

// The thread of one query; the record is freed by the service afterwards.
void dns_relay(udp_datagram* query)
{
    uint32_t address = upstream();
    if (address == 0)
        return;
    // Registered, so that the stop's shutdown of every socket ends the wait
    // for an answer at once rather than after the time-out.
    socket_t s = socket_udp();
    if (s == no_socket) {
        report("Error; dns_relay() : socket() failed, error_code : %d\n", socket_last_error());
        return;
    }
    bool ras_failed = false;
    if (!dial_connect(s, address, dns_port, &ras_failed)) {
        report("Error; dns_relay() : connect() failed, error_code : %d\n", socket_last_error());
        socket_close(s);
        return;
    }
    socket_set_timeouts(s, seam_timeout_ms(query_timeout_ms));
    if (!socket_send(s, query->data, query->length)) {
        report("Error; dns_relay() : send(() failed, error code %d.\n", socket_last_error());
        socket_close(s);
        return;
    }
    // The record's buffer holds the largest datagram there is, so the
    // answer, with whatever EDNS records it carries, arrives whole.
    long n = socket_recv(s, query->data, sizeof query->data);
    if (n < 0 || server_stopping()) {
        report("!Error; dns_relay() : recv() failed. error code %d.\n", socket_last_error());
        socket_close(s);
        return;
    }
    socket_close(s);
    if (!udp_service_answer(*query, query->data, static_cast<size_t>(n)))
        report("Error; dns_relay() : sendto() failed, error code %d.\n", socket_last_error());
}

udp_service dns_service = {"dns", &dns_texts, max_queries_in_flight, dns_relay, nullptr};

}  // namespace

bool start_dns_forwarder()
{
    upstream_address.store(0);
    return udp_service_start(dns_service, dns_port);
}

void stop_dns_forwarder()
{
    udp_service_stop(dns_service);
}
