// "The Internet" for the tests: a second network namespace joined to the test
// process's own private one (tests/support/private_network.h) by a veth pair.
// The server runs on the near side, as on the office's proxy machine; real
// servers (dnsmasq, nginx, an SMTP server) and scripted peers run on the far
// side at addresses of the test's choice, on their fixed ports (53, 25, 110,
// 119) without meeting the server's own.
//
// The namespace has no global name: it lives as long as its descriptor (and
// what runs inside), so parallel tests never meet. Threads join it with
// setns, programs are forked into it, and sockets made there keep belonging
// to it whichever thread uses them later. Addresses, routes and links are set
// with iproute2's `ip`, one small call each, so that a test composes what it
// needs: a private LAN range (10.x) and documentation ranges as "public"
// addresses (192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24); an unreachable
// route until a simulated dial brings the link up; an address added to the
// near end at dial time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct far_network {
    int ns = -1;            // the far namespace: an open /proc/thread-self/ns/net
    std::string near_link;  // our end of the veth pair
    std::string far_link;   // its end, inside the far namespace
};

enum class net_side { near, far };

// Makes the far namespace (loopback up) and the veth pair between it and the
// calling thread's namespace, both ends up, with no address yet; false when
// that is not possible (it needs the rights of root in the test's namespace).
bool make_far_network(far_network& net);
// The addresses of each end and the routes of our end towards the far one.
struct far_layout {
    std::vector<std::string> near;    // "10.1.0.1/24", ...
    std::vector<std::string> far;
    std::vector<std::string> routes;  // through the pair, from our end
};
// make_far_network, then the layout's addresses and routes.
bool make_far_network(far_network& net, const far_layout& layout);
// Takes the pair down and lets the namespace go once nothing uses it.
void remove_far_network(far_network& net);

// Runs `ip arguments...` on one side; false when it failed (its complaint
// goes to the test's standard error).
bool run_ip(const far_network& net, net_side side, const std::vector<std::string>& arguments);
// An address with its prefix ("10.1.0.1/24", "198.51.100.25/32") on that
// side's end of the pair; several may be added to either end.
bool add_address(const far_network& net, net_side side, const std::string& cidr);
// Sends traffic for destination ("192.0.2.0/24") on that side through the
// pair, replacing any route for it (an unreachable one too).
bool add_route(const far_network& net, net_side side, const std::string& destination);
// Makes destination unreachable on that side: a connect fails at once with
// EHOSTUNREACH, as before a dial-up link is up.
bool make_unreachable(const far_network& net, net_side side, const std::string& destination);
bool set_link(const far_network& net, net_side side, bool up);

// Runs work on a new thread inside the far namespace and waits for it; false
// (work not run) when the thread could not join the namespace.
bool run_in_far(const far_network& net, const std::function<void()>& work);
// Sockets made inside the far namespace (-1 on failure), usable from any thread.
int listen_in_far(const far_network& net, const char* address, uint16_t port);
int udp_bind_in_far(const far_network& net, const char* address, uint16_t port);
// A client out there: connects to address:port from source (an address of
// the far side) when given.
int connect_from_far(const far_network& net, const char* address, uint16_t port, const char* source = nullptr);

// Starts a real program (argv[0] is looked up on the PATH) inside the far
// namespace, or in the test's own when net is null, with its output in
// output_path and "NAME=value" settings added to its environment; its pid,
// or -1. The program is killed when the thread that started it ends, so
// start it from the test's own thread, not from a helper thread.
pid_t start_program_in(const far_network* net, const std::vector<std::string>& argv, const std::string& output_path,
                       const std::vector<std::string>& environment = {});
// Runs a program as above to its end; its exit status, or -1 when it had to
// be killed after timeout_ms.
int run_program_in(const far_network* net, const std::vector<std::string>& argv, const std::string& output_path,
                   int timeout_ms = 10000, const std::vector<std::string>& environment = {});
// SIGTERM, then SIGKILL after timeout_ms; its exit status (128 + signal when
// killed by one), or -1 when it had to be killed. pid is set to -1.
int stop_program(pid_t& pid, int timeout_ms = 10000);
// Waits (timeout_ms at most) until something in that namespace (the test's
// own when net is null) listens on TCP port, or is bound to UDP port, on any
// address; type is SOCK_STREAM or SOCK_DGRAM. For programs that say nothing
// when they are ready.
bool wait_bound(const far_network* net, int type, uint16_t port, int timeout_ms = 10000);
