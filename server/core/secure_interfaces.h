// Which clients a service serves: the one rule for every TCP and UDP
// service of the server.
//
// With secure_interfaces empty (as installed) a machine with a public
// address must not become an open relay for the whole Internet, so only
// clients on a network of the office's own are served: loopback, private,
// shared and link-local addresses. A non-empty secure_interfaces names the
// local addresses that serve, whoever arrives on them. A client refused by
// the first rule is logged once a minute per address; the table that keeps
// count is fixed, so a flood of addresses costs no memory and at most one
// line per slot and minute.
#pragma once

#include <cstdint>

// Whether address (network order) is one of the entries of list, which are
// separated by blanks, commas or semicolons; an entry must be the whole
// dotted text, not a part of it.
bool listed_interface(const char* list, uint32_t address);

// The rule itself, on the configuration in force: whether a client at
// client_address that arrived on local_address (both network order) is served.
bool serves(uint32_t local_address, uint32_t client_address);

// Whether the client of an accepted TCP connection s, at client_address
// (network order), is served; a refusal by the default rule is logged in the
// name of service.
bool serves_client(const char* service, int s, uint32_t client_address);
// Whether a datagram from client_address that arrived on local_address (both
// network order) is served; logged as serves_client does.
bool serves_datagram(const char* service, uint32_t local_address, uint32_t client_address);

// How refused clients are logged: at most once a minute per address, and
// once a minute in all for those that find the table full of this minute's.
constexpr int refusal_table_size = 32;
constexpr long refusal_log_seconds = 60;

struct refusal_entry {
    bool used;
    uint32_t address;
    long logged_at;  // seconds of a monotonic clock
};

struct refusal_table {
    refusal_entry entries[refusal_table_size];
    bool overflow_logged;
    long overflow_logged_at;
};

enum class refusal_note { log_address, log_overflow, quiet };

// Notes a refusal of address at now and says what to write.
refusal_note note_refusal(refusal_table& table, uint32_t address, long now);
