// "Brimlode.cfg": the record and its three lists, read and written as raw
// bytes. The file comes from another program and possibly another machine, so
// nothing in it is trusted: every text field is cut at its last byte after a
// load (the format allows width - 1 characters), a stored list count above
// max_list_records is clamped and its surplus records skipped, and the three
// list references are never taken from the file.
#include "config/config.h"

#include "platform/program_path.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr char config_file_name[] = "Brimlode.cfg";
constexpr char cache_subdirectory[] = "Cache/";
constexpr size_t path_size = 4096;

config_record config;
int unreadable_error = 0;
ttl_rule ttl_list[max_list_records];
access_rule access_list[max_list_records];
pop_mapping pop_list[max_list_records];

// Complements a text up to its terminator but never past the field, so a
// field without a terminator is safe as well.
void invert_field(char* field, size_t width)
{
    for (size_t i = 0; i < width && field[i] != 0; ++i)
        field[i] = static_cast<char>(~static_cast<unsigned char>(field[i]));
}

void invert_secret_texts(config_record& c)
{
    invert_field(c.admin_user, sizeof c.admin_user);
    invert_field(c.admin_password, sizeof c.admin_password);
    invert_field(c.dial_user, sizeof c.dial_user);
    invert_field(c.dial_password, sizeof c.dial_password);
}

template <size_t N>
void terminate_field(char (&field)[N])
{
    field[N - 1] = 0;
}

// Every reader of the record and the lists may then treat the texts as
// zero-terminated without bounding each use.
void terminate_texts(config_record& c)
{
    terminate_field(c.cache_dir);
    terminate_field(c.mail_server);
    terminate_field(c.news_server);
    terminate_field(c.dns_server);
    terminate_field(c.admin_user);
    terminate_field(c.admin_password);
    terminate_field(c.dial_entry);
    terminate_field(c.dial_user);
    terminate_field(c.dial_password);
    terminate_field(c.secure_interfaces);
    for (int i = 0; i < max_list_records; ++i) {
        terminate_field(ttl_list[i].url_pattern);
        terminate_field(access_list[i].url_pattern);
        terminate_field(pop_list[i].pop_user);
        terminate_field(pop_list[i].pop_server);
    }
}

uint32_t clamped(uint32_t count)
{
    return count > static_cast<uint32_t>(max_list_records) ? max_list_records : count;
}

// Answers the bytes read, fewer only at the end of the file, or -1 on error.
ssize_t read_fully(int fd, void* data, size_t size)
{
    unsigned char* p = static_cast<unsigned char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool write_fully(int fd, const void* data, size_t size)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads one list into its zeroed array; records missing at the end of the
// file stay zero. A count above the array's size is clamped and the surplus
// skipped, so that the next list starts where the writer put it. False when
// the file position is lost and no further list can be read.
bool read_list(int fd, void* array, size_t record_size, uint32_t& count)
{
    memset(array, 0, record_size * max_list_records);
    uint32_t stored = count;
    count = clamped(stored);
    if (read_fully(fd, array, record_size * count) < 0)
        return false;
    if (stored > count) {
        off_t surplus = static_cast<off_t>(stored - count) * static_cast<off_t>(record_size);
        if (lseek(fd, surplus, SEEK_CUR) < 0)
            return false;
    }
    return true;
}

void set_defaults(const char* cache_dir)
{
    memset(&config, 0, sizeof config);
    memset(ttl_list, 0, sizeof ttl_list);
    memset(access_list, 0, sizeof access_list);
    memset(pop_list, 0, sizeof pop_list);
    config.proxy_port = 3128;
    snprintf(config.cache_dir, sizeof config.cache_dir, "%s", cache_dir);
    config.cache_enabled = 1;
    config.continue_aborted = 0;
    config.keep_aborted = 1;
    config.cache_size_mb = 10;
    config.ttl_http_days = 7;
    config.ttl_ftp_days = 7;
    config.ttl_gopher_days = 7;
    config.socks_port = 1080;
    config.max_http_object_kb = 512;
    config.max_ftp_object_kb = 512;
    config.max_gopher_object_kb = 512;
    config.hang_up_minutes = 10;
    snprintf(config.dial_entry, sizeof config.dial_entry, "%s", "(none)");
}

// Both buffers path_size bytes.
bool locate_config_file(char* directory, char* path)
{
    if (program_directory(directory, path_size) == 0)
        return false;
    int n = snprintf(path, path_size, "%s%s", directory, config_file_name);
    return n > 0 && static_cast<size_t>(n) < path_size;
}

}  // namespace

size_t program_directory(char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = 0;
    char path[path_size];
    size_t length = executable_path(path, sizeof path);
    if (length == 0)
        return 0;
    const char* last_slash = strrchr(path, '/');
    if (last_slash == nullptr)
        return 0;
    // A directory cut short would name some other directory.
    int directory_length = static_cast<int>(last_slash - path) + 1;
    int n = snprintf(buffer, size, "%.*s", directory_length, path);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buffer[0] = 0;
        return 0;
    }
    return length;
}

bool load_config()
{
    char directory[path_size];
    char path[path_size];
    if (!locate_config_file(directory, path))
        return false;
    return load_config_file(path, directory);
}

bool save_config()
{
    char directory[path_size];
    char path[path_size];
    if (!locate_config_file(directory, path))
        return false;
    return save_config_file(path);
}

bool load_config_file(const char* path, const char* program_dir)
{
    if (path == nullptr || program_dir == nullptr)
        return false;
    char cache_dir[sizeof config.cache_dir];
    int n = snprintf(cache_dir, sizeof cache_dir, "%s%s", program_dir, cache_subdirectory);
    if (n < 0 || static_cast<size_t>(n) >= sizeof cache_dir)
        return false;

    int fd = open(path, O_RDONLY | O_CLOEXEC);
    unreadable_error = fd < 0 && errno != ENOENT && errno != ENOTDIR ? errno : 0;
    if (fd < 0) {
        set_defaults(cache_dir);
        return true;
    }
    memset(&config, 0, sizeof config);
    if (read_fully(fd, &config, sizeof config) < 0) {
        close(fd);
        set_defaults(cache_dir);
        return true;
    }
    // Zeroed first, so that no trace of another machine's path is saved back.
    memset(config.cache_dir, 0, sizeof config.cache_dir);
    snprintf(config.cache_dir, sizeof config.cache_dir, "%s", cache_dir);
    config.ttl_rules_ref = 0;
    config.access_rules_ref = 0;
    config.pop_mappings_ref = 0;

    bool positioned = read_list(fd, ttl_list, sizeof(ttl_rule), config.ttl_rule_count);
    if (positioned) {
        positioned = read_list(fd, access_list, sizeof(access_rule), config.access_rule_count);
    } else {
        memset(access_list, 0, sizeof access_list);
        config.access_rule_count = clamped(config.access_rule_count);
    }
    if (positioned) {
        read_list(fd, pop_list, sizeof(pop_mapping), config.pop_mapping_count);
    } else {
        memset(pop_list, 0, sizeof pop_list);
        config.pop_mapping_count = clamped(config.pop_mapping_count);
    }
    close(fd);

    terminate_texts(config);
    invert_secret_texts(config);
    return true;
}

int config_unreadable_error()
{
    return unreadable_error;
}

bool save_config_file(const char* path)
{
    // The file holds passwords that the inversion does not hide; a new one
    // is readable by its owner only. An existing file keeps its mode.
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;

    invert_secret_texts(config);
    config.ttl_rules_ref = 0;
    config.access_rules_ref = 0;
    config.pop_mappings_ref = 0;
    // The file never claims more records than follow the record.
    config.ttl_rule_count = clamped(config.ttl_rule_count);
    config.access_rule_count = clamped(config.access_rule_count);
    config.pop_mapping_count = clamped(config.pop_mapping_count);

    bool written = write_fully(fd, &config, sizeof config)
                   && write_fully(fd, ttl_list, sizeof(ttl_rule) * config.ttl_rule_count)
                   && write_fully(fd, access_list, sizeof(access_rule) * config.access_rule_count)
                   && write_fully(fd, pop_list, sizeof(pop_mapping) * config.pop_mapping_count);
    // A full disk on some file systems shows only at close.
    if (close(fd) != 0)
        written = false;
    return written;
}

config_record& get_config()
{
    return config;
}

ttl_rule* ttl_rules()
{
    return ttl_list;
}

access_rule* access_rules()
{
    return access_list;
}

pop_mapping* pop_mappings()
{
    return pop_list;
}

uint32_t ttl_days_for_url(const char* scheme, const char* host, const char* path,
                          char* buffer, size_t size)
{
    const char* url = "";
    if (buffer != nullptr && size > 0) {
        snprintf(buffer, size, "%s://%s%s", scheme, host, path);
        url = buffer;
    }
    uint32_t count = clamped(config.ttl_rule_count);
    for (uint32_t i = 0; i < count; ++i) {
        if (strstr(url, ttl_list[i].url_pattern) != nullptr)
            return ttl_list[i].ttl_days;
    }
    if (strcasecmp(scheme, "ftp") == 0)
        return config.ttl_ftp_days;
    if (strcasecmp(scheme, "gopher") == 0)
        return config.ttl_gopher_days;
    return config.ttl_http_days;
}

const char* pop_server_for_user(const char* user)
{
    uint32_t count = clamped(config.pop_mapping_count);
    for (uint32_t i = 0; i < count; ++i) {
        if (strcasecmp(pop_list[i].pop_user, user) == 0)
            return pop_list[i].pop_server;
    }
    return nullptr;
}

void invert_string(char* text)
{
    if (text == nullptr)
        return;
    for (; *text != 0; ++text)
        *text = static_cast<char>(~static_cast<unsigned char>(*text));
}
