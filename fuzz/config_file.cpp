// The configuration loader on any file: what it loads is safe to use as
// text, within the lists' sizes, and saved and loaded again it is the same.
//
// Input: the bytes of Brimlode.cfg. Files live in memory (memfd), named by
// their /proc/self/fd path, so that nothing is written to a disk.
#include "config/config.h"

#include "fuzz_check.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char program_dir[] = "/fuzz/program/";

struct loaded {
    config_record record;
    std::vector<ttl_rule> ttl;
    std::vector<access_rule> access;
    std::vector<pop_mapping> pop;
};

loaded snapshot()
{
    return {get_config(), std::vector<ttl_rule>(ttl_rules(), ttl_rules() + max_list_records),
            std::vector<access_rule>(access_rules(), access_rules() + max_list_records),
            std::vector<pop_mapping>(pop_mappings(), pop_mappings() + max_list_records)};
}

template <typename T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b)
{
    return memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

bool same(const loaded& a, const loaded& b)
{
    return memcmp(&a.record, &b.record, sizeof a.record) == 0 && same_bytes(a.ttl, b.ttl)
           && same_bytes(a.access, b.access) && same_bytes(a.pop, b.pop);
}

template <size_t N>
bool terminated(const char (&field)[N])
{
    return strnlen(field, N) < N;
}

// Records past a list's count are all zero.
template <typename T>
bool zero_from(const std::vector<T>& list, uint32_t count)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(list.data() + count);
    return std::all_of(bytes, bytes + (list.size() - count) * sizeof(T), [](unsigned char b) { return b == 0; });
}

void check_loaded(const loaded& l)
{
    const config_record& c = l.record;
    FUZZ_CHECK(strcmp(c.cache_dir, (std::string(program_dir) + "Cache/").c_str()) == 0);
    FUZZ_CHECK(c.ttl_rules_ref == 0 && c.access_rules_ref == 0 && c.pop_mappings_ref == 0);
    FUZZ_CHECK(c.ttl_rule_count <= max_list_records && c.access_rule_count <= max_list_records
               && c.pop_mapping_count <= max_list_records);
    FUZZ_CHECK(terminated(c.mail_server) && terminated(c.news_server) && terminated(c.dns_server)
               && terminated(c.admin_user) && terminated(c.admin_password) && terminated(c.dial_entry)
               && terminated(c.dial_user) && terminated(c.dial_password) && terminated(c.secure_interfaces));
    for (int i = 0; i < max_list_records; ++i)
        FUZZ_CHECK(terminated(l.ttl[i].url_pattern) && terminated(l.access[i].url_pattern)
                   && terminated(l.pop[i].pop_user) && terminated(l.pop[i].pop_server));
    FUZZ_CHECK(zero_from(l.ttl, c.ttl_rule_count) && zero_from(l.access, c.access_rule_count)
               && zero_from(l.pop, c.pop_mapping_count));
}

// A number of the record as the file has it at offset; bytes past the end
// of a short file are zero.
template <typename T>
T stored(const uint8_t* data, size_t size, size_t offset)
{
    T value = 0;
    if (offset < size)
        memcpy(&value, data + offset, size - offset < sizeof value ? size - offset : sizeof value);
    return value;
}

// Numbers are taken as they are written, apart from the list counts, which
// are held to the lists' size.
void check_numbers(const config_record& c, const uint8_t* data, size_t size)
{
    FUZZ_CHECK(c.proxy_port == stored<uint16_t>(data, size, offsetof(config_record, proxy_port)));
    FUZZ_CHECK(c.socks_port == stored<uint16_t>(data, size, offsetof(config_record, socks_port)));
    FUZZ_CHECK(c.cache_size_mb == stored<uint32_t>(data, size, offsetof(config_record, cache_size_mb)));
    FUZZ_CHECK(c.max_http_object_kb == stored<uint32_t>(data, size, offsetof(config_record, max_http_object_kb)));
    FUZZ_CHECK(c.hang_up_minutes == stored<uint32_t>(data, size, offsetof(config_record, hang_up_minutes)));
    uint32_t ttl_count = stored<uint32_t>(data, size, offsetof(config_record, ttl_rule_count));
    FUZZ_CHECK(c.ttl_rule_count == (ttl_count > max_list_records ? max_list_records : ttl_count));
}

// The time-to-live of a URL is one of the rules' or the scheme's default.
void check_ttl(const loaded& l)
{
    const config_record& c = l.record;
    char url[64];
    for (const char* scheme : {"http", "FTP", "gopher"}) {
        uint32_t days = ttl_days_for_url(scheme, c.mail_server, c.dns_server, url, sizeof url);
        bool known = days == c.ttl_http_days || days == c.ttl_ftp_days || days == c.ttl_gopher_days;
        for (uint32_t i = 0; i < c.ttl_rule_count && !known; ++i)
            known = days == l.ttl[i].ttl_days;
        FUZZ_CHECK(known);
    }
}

int memory_file(const char* name)
{
    int fd = memfd_create(name, MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    return fd;
}

std::string path_of(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int input = memory_file("input.cfg");
    FUZZ_CHECK(write(input, data, size) == static_cast<ssize_t>(size));
    FUZZ_CHECK(load_config_file(path_of(input).c_str(), program_dir));
    close(input);
    loaded first = snapshot();
    check_loaded(first);
    check_numbers(first.record, data, size);
    check_ttl(first);

    int output = memory_file("saved.cfg");
    FUZZ_CHECK(save_config_file(path_of(output).c_str()));
    struct stat saved;
    FUZZ_CHECK(fstat(output, &saved) == 0);
    const config_record& c = first.record;
    size_t expected = sizeof(config_record) + c.ttl_rule_count * sizeof(ttl_rule)
                      + c.access_rule_count * sizeof(access_rule) + c.pop_mapping_count * sizeof(pop_mapping);
    FUZZ_CHECK(static_cast<size_t>(saved.st_size) == expected);
    FUZZ_CHECK(load_config_file(path_of(output).c_str(), program_dir));
    close(output);
    FUZZ_CHECK(same(snapshot(), first));
    return 0;
}
