// Host-name resolution with a cache of the 200 names most recently used.
//
// The entries form one list from the least recently used (head) to the most
// recently used (tail). A look-up moves a found entry to the tail; a new name
// always overwrites the head. The system resolver runs outside the lock.
#pragma once

#include <cstdint>

constexpr int name_cache_size = 200;

void init_name_cache();

// Resolves a dotted address or a host name to an IPv4 address (network
// order); true on success.
bool resolve_host(const char* name, uint32_t* address);

// The cached address of name, or 0 when it is not cached.
uint32_t lookup_name(const char* name);
// Stores the pair as the most recently used entry; names of 64 characters or
// more are not stored.
void remember_name(const char* name, uint32_t address);
