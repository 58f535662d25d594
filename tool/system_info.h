// The General page's system information, from Linux's own sources: uname for
// the version and the architecture, sysconf for the processors, /proc/meminfo
// for memory and swap (the paging file), and the address-space limit (or,
// without one, memory and swap together) for virtual memory.
#pragma once

#include <cstdint>
#include <string>

struct system_facts {
    std::string system_name;   // uname's sysname: "Linux"
    std::string release;       // uname's release: "6.1.0-18-amd64"
    std::string machine;       // uname's machine: "x86_64"
    long processors = 0;
    uint64_t memory_total = 0;     // bytes
    uint64_t memory_available = 0;
    uint64_t swap_total = 0;
    uint64_t swap_free = 0;
    uint64_t virtual_total = 0;
    uint64_t virtual_available = 0;
};

struct system_texts {
    std::string version;        // 1001
    std::string processors;     // 1005
    std::string architecture;   // 1003
    std::string memory_load;    // 1007, empty at a load of 0
    std::string memory_total, memory_available;      // 1009, 1015
    std::string paging_total, paging_available;      // 1011, 1017
    std::string virtual_total, virtual_available;    // 1013, 1019
};

system_facts read_system_facts();
// meminfo's text into the memory figures; fields it lacks stay 0.
void parse_meminfo(const char* text, system_facts* facts);
system_texts format_system_facts(const system_facts& facts);
