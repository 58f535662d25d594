/*
 * Gathers the host's name, release, architecture, processor count and memory figures, then renders
 * them as display strings. read_system_facts fills a system_facts from uname, sysconf,
 * /proc/meminfo and the address-space limit. parse_meminfo takes the text itself rather than
 * reading the file. format_system_facts only reads the facts and builds every string.
 */
#include "tool/system_info.h"

#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The kB figure of a "Name:   value kB" line of a /proc text, in bytes.
bool kilobytes_of(const char* text, const char* name, uint64_t* bytes)
{
    size_t length = strlen(name);
    // Each pass moves past the next newline. The name must be followed directly by a colon, so
    // "MemTotal" does not match "MemTotalX:".
    for (const char* line = text; line && *line; line = strchr(line, '\n') ? strchr(line, '\n') + 1 : nullptr) {
        if (strncmp(line, name, length) != 0 || line[length] != ':')
            continue;
        char* end = nullptr;
        unsigned long long value = strtoull(line + length + 1, &end, 10);
        // Missing digits, or a figure whose bytes overflow 64 bits, count as not found; "MemTotal:
        // 16384 kB" gives 16777216 bytes.
        if (end == line + length + 1 || value > UINT64_MAX / 1024)
            return false;
        *bytes = value * 1024;
        return true;
    }
    return false;
}

std::string read_small_file(const char* path)
{
    std::string text;
    FILE* file = fopen(path, "r");
    if (!file)
        return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < 1 << 20)
        text.append(buffer, n);
    fclose(file);
    return text;
}

struct architecture_name {
    const char* machine;  // uname's text, or its beginning when it ends in '*'
    const char* text;
};

constexpr architecture_name architecture_names[] = {
    {"x86_64", "x86-64"},
    {"i386", "Intel 386"},
    {"i486", "Intel 486"},
    {"i586", "Intel Pentium(R)"},
    {"i686", "Intel Pentium(R) Pro"},
    {"aarch64", "ARM64"},
    {"arm*", "ARM"},
    {"mips*", "MIPS"},
    {"alpha", "DEC Alpha"},
    {"ppc*", "Power PC"},
    {"riscv64", "RISC-V 64"},
    {"s390x", "IBM Z"},
};

const char* architecture_text(const std::string& machine)
{
    for (const architecture_name& name : architecture_names) {
        size_t length = strlen(name.machine);
        // An entry ending in '*' matches any machine starting with the text before it, so "armv7l"
        // gives ARM; other entries must match whole.
        if (name.machine[length - 1] == '*'
                ? machine.compare(0, length - 1, name.machine, length - 1) == 0
                : machine == name.machine)
            return name.text;
    }
    return "Uknown";
}

std::string megabytes(uint64_t bytes)
{
    char text[32];
    // Bytes shifted right by 20 are whole mebibytes rounded down, right-aligned in six places:
    // 16777216 bytes prints "    16 MB".
    snprintf(text, sizeof text, "%6" PRIu64 " MB", bytes >> 20);
    return text;
}

}  // namespace

void parse_meminfo(const char* text, system_facts* facts)
{
    kilobytes_of(text, "MemTotal", &facts->memory_total);
    if (!kilobytes_of(text, "MemAvailable", &facts->memory_available))
        kilobytes_of(text, "MemFree", &facts->memory_available);
    kilobytes_of(text, "SwapTotal", &facts->swap_total);
    kilobytes_of(text, "SwapFree", &facts->swap_free);
}

system_facts read_system_facts()
{
    system_facts facts;
    struct utsname names;
    if (uname(&names) == 0) {
        facts.system_name = names.sysname;
        facts.release = names.release;
        facts.machine = names.machine;
    }
    facts.processors = sysconf(_SC_NPROCESSORS_ONLN);
    parse_meminfo(read_small_file("/proc/meminfo").c_str(), &facts);

    struct rlimit limit;
    // With a finite limit, virtual memory available is the limit less this process's VmSize,
    // floored at 0.
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        facts.virtual_total = limit.rlim_cur;
        uint64_t used = 0;
        kilobytes_of(read_small_file("/proc/self/status").c_str(), "VmSize", &used);
        facts.virtual_available = used < facts.virtual_total ? facts.virtual_total - used : 0;
    } else {
        facts.virtual_total = facts.memory_total + facts.swap_total;
        facts.virtual_available = facts.memory_available + facts.swap_free;
    }
    return facts;
}

system_texts format_system_facts(const system_facts& facts)
{
    system_texts texts;
    int major = 0, minor = 0, build = 0;
    // Fields sscanf cannot read stay 0: "6.1.0-18-amd64" shows 6.01.0, the minor number being
    // printed in two digits.
    sscanf(facts.release.c_str(), "%d.%d.%d", &major, &minor, &build);
    char text[160];
    snprintf(text, sizeof text, "%s   %d.%02d.%d",
             facts.system_name.empty() ? "Linux" : facts.system_name.c_str(), major, minor, build);
    texts.version = text;
    // A count of 0 or less, as when sysconf fails, shows as 1.
    snprintf(text, sizeof text, "%ld x  ", facts.processors > 0 ? facts.processors : 1);
    texts.processors = text;
    texts.architecture = architecture_text(facts.machine);

    uint64_t used = facts.memory_total > facts.memory_available
                        ? facts.memory_total - facts.memory_available
                        : 0;
    // A whole percentage rounded down: 16 GiB total with 4 GiB available gives 75% in use; at 0
    // the text stays empty.
    unsigned load = facts.memory_total ? static_cast<unsigned>(used * 100 / facts.memory_total) : 0;
    if (load != 0) {
        snprintf(text, sizeof text, "%u%% in use", load);
        texts.memory_load = text;
    }
    texts.memory_total = megabytes(facts.memory_total);
    texts.memory_available = megabytes(facts.memory_available);
    texts.paging_total = megabytes(facts.swap_total);
    texts.paging_available = megabytes(facts.swap_free);
    texts.virtual_total = megabytes(facts.virtual_total);
    texts.virtual_available = megabytes(facts.virtual_available);
    return texts;
}
