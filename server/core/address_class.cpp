/*
 * Sorts an IPv4 address into one class by testing its prefix against a table of ranges. The first
 * range that matches wins, and any address left unmatched is public.
 */
#include "server/core/address_class.h"

#include <arpa/inet.h>

namespace {

struct address_range {
    uint32_t base;     // host order
    int prefix;        // bits that must agree
    address_class kind;
};

constexpr address_range ranges[] = {
    {0x00000000u, 8, address_class::this_network},
    {0x7f000000u, 8, address_class::loopback},
    {0x0a000000u, 8, address_class::private_net},
    {0xac100000u, 12, address_class::private_net},
    {0xc0a80000u, 16, address_class::private_net},
    {0x64400000u, 10, address_class::shared},
    {0xa9fe0000u, 16, address_class::link_local},
};

}  // namespace

address_class classify_address(uint32_t address)
{
    uint32_t host = ntohl(address);
    for (const address_range& range : ranges) {
        uint32_t mask = ~0u << (32 - range.prefix);
        if ((host & mask) == range.base)
            return range.kind;
    }
    return address_class::public_net;
}

bool is_local_network_address(uint32_t address)
{
    address_class kind = classify_address(address);
    // this_network counts as non-local even though the table does classify it.
    return kind != address_class::public_net && kind != address_class::this_network;
}
