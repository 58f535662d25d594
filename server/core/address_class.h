// What kind of place an IPv4 address names: this machine's loopback, a
// network of the office's own, or the Internet. The client rule of the
// services and the destination rule of the relays are both built on it.
#pragma once

#include <cstdint>

enum class address_class {
    this_network,  // 0.0.0.0/8: a connect to it reaches this machine
    loopback,      // 127.0.0.0/8
    private_net,   // 10/8, 172.16/12, 192.168/16
    shared,        // 100.64/10, a carrier's network before its own NAT
    link_local,    // 169.254/16
    public_net,    // anything else
};

// The class of an address in network order.
address_class classify_address(uint32_t address);

// Loopback, private, shared or link-local: a client that can only be on a
// network of the office's own.
bool is_local_network_address(uint32_t address);
