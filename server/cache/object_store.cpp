#include "server/cache/object_store.h"

#include "config/config.h"
#include "platform/error_codes.h"
#include "platform/sockets.h"
#include "platform/threads.h"
#include "server/cache/cache_status.h"
#include "server/cache/garbage.h"
#include "server/cache/protocols.h"
#include "server/core/connection.h"
#include "server/core/log.h"
#include "server/core/times.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A finished object is group-readable as well as marked (object_file.h):
// older builds, and file systems that drop the mark, go by the mode.
constexpr mode_t loading_mode = 0600;
constexpr mode_t complete_mode = 0644;
constexpr off_t body_offset = sizeof(object_info);
constexpr int loading_waits = 301;  // seconds a reader follows a stalled load

std::mutex lock;
process_entry process_list[process_list_size];

bool path_equals(const char* a, const char* b)
{
    return strncmp(a, b, 256) == 0;
}

// First entry in use for the path; -1 when none.
int cache_find(const char* path)
{
    for (int i = 0; i < process_list_size; ++i) {
        int32_t state = process_list[i].state;
        if (state != state_free && state != state_discard && state != state_refreshing
            && path_equals(process_list[i].path, path))
            return i;
    }
    return -1;
}

int find_free()
{
    for (int i = 0; i < process_list_size; ++i)
        if (process_list[i].state == state_free)
            return i;
    write_error(nullptr, "Error; find_free() : process_list is full\n");
    return -1;
}

void clear_entry(process_entry& entry)
{
    memset(entry.path, 0, sizeof entry.path);
    entry.state = state_free;
    entry.users = 0;
    entry.expiry = {};
}

void take_entry(process_entry& entry, const char* path, object_state state)
{
    snprintf(entry.path, sizeof entry.path, "%.256s", path);
    entry.state = state;
    entry.users = 1;
}

// Moves the totals and, with a protocol, its own counters.
void count_bytes(const protocol_row* protocol, int64_t bytes, int objects)
{
    cache_status& s = cache_counters();
    s.total_bytes = moved_counter(s.total_bytes, bytes);
    s.total_objects = moved_counter(s.total_objects, objects);
    if (protocol != nullptr) {
        s.*protocol->bytes = moved_counter(s.*protocol->bytes, bytes);
        s.*protocol->objects = moved_counter(s.*protocol->objects, objects);
    }
}

int days_in_month(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[(month - 1) % 12];
}

// The stamp with its minute ending in the digit (when there is one).
void set_scheme_digit(system_time& stamp, int digit)
{
    if (digit >= 0)
        stamp.minute = static_cast<uint16_t>(stamp.minute - stamp.minute % 10 + digit);
}

// Now moved forward by the time-to-live on the 365/30 calendar. A day that
// the month lacks (30 February) becomes its last day: a file time must be a
// real date.
system_time expiry_stamp(const protocol_row& protocol, unsigned days)
{
    system_time stamp = utc_now();
    add_days(stamp, days);
    int last_day = days_in_month(stamp.year, stamp.month);
    if (stamp.day > last_day)
        stamp.day = static_cast<uint16_t>(last_day);
    uint16_t milliseconds = stamp.milliseconds;
    stamp = utc_from_unix(unix_from_utc(stamp));  // sets the day of the week
    stamp.milliseconds = milliseconds;
    set_scheme_digit(stamp, protocol.stamp_digit);
    return stamp;
}

bool set_file_stamp(int fd, const timespec& stamp)
{
    timespec times[2] = {{0, UTIME_OMIT}, stamp};
    return futimens(fd, times) == 0;
}

void report_write_failure(connection_record* connection, const char* routine, int code)
{
    connection->error_code = static_cast<uint32_t>(code);
    if (code == ERROR_DISK_FULL)
        write_error(connection, "! Error; %s() : can't write to file : DISK FULL\n", routine);
    else
        write_error(connection, "! Error; %s() : can't write to file, error code : %d\n", routine, code);
}

bool write_object_info(connection_record* connection, int fd, const object_info& info)
{
    ssize_t n = pwrite(fd, &info, sizeof info, 0);
    if (n == static_cast<ssize_t>(sizeof info))
        return true;
    report_write_failure(connection, "write_object_info", n < 0 ? file_error_from_errno(errno) : ERROR_DISK_FULL);
    return false;
}

uint64_t max_object_bytes(const protocol_row& protocol)
{
    return static_cast<uint64_t>(get_config().*protocol.max_object_kb) * 1024u;
}

// The latest stamp with the scheme digit that does not lie after the
// answer's own expiry: the digit may move the minute up to nine minutes
// later, in which case the stamp goes back ten.
system_time stamp_not_after(int64_t expires, int digit)
{
    system_time stamp = utc_from_unix(expires);
    set_scheme_digit(stamp, digit);
    int64_t seconds = unix_from_utc(stamp);
    if (seconds > expires)
        stamp = utc_from_unix(seconds - 600);
    stamp.milliseconds = 0;
    return stamp;
}

// The stamp of a new object: by the time-to-live of its URL, or the
// answer's own when that comes first; false when it would not lie in the
// future, so that nothing is stored.
bool object_expiry(const cache_object_key& key, int64_t answer_expires, system_time* stamp)
{
    char url[sizeof(object_info::scheme) + sizeof(object_info::host) + sizeof(object_info::path) + 4];
    *stamp = expiry_stamp(*key.protocol, ttl_days_for_url(key.scheme, key.host, key.path, url, sizeof url));
    if (answer_expires < unix_from_utc(*stamp))
        *stamp = stamp_not_after(answer_expires, key.protocol->stamp_digit);
    return unix_from_utc(*stamp) > unix_from_utc(utc_now());
}

// The object that this handle stored may be served as whole: its body came
// whole, every byte of it is in the file, and it is within its limit.
bool object_whole(const cache_handle& cache, const struct stat& status)
{
    uint64_t size = static_cast<uint64_t>(status.st_size);
    return cache.body_complete && size > static_cast<uint64_t>(body_offset)
           && size == static_cast<uint64_t>(body_offset) + cache.body_bytes
           && size <= max_object_bytes(*cache.key.protocol);
}

// An object past its size limit is still written while others read it, so
// that they get it whole; it is deleted at its end all the same. Otherwise
// it is given up at once.
bool keep_writing_past_limit(cache_handle& cache)
{
    std::lock_guard<std::mutex> guard(lock);
    process_entry& entry = process_list[cache.slot];
    if (entry.users > 1)
        return true;
    entry.state = state_discard;
    return false;
}

// A stamp in the past with the old stamp's scheme digit; the object stays
// complete, so that its bytes are still taken off when it goes.
timespec expired_stamp(const struct stat& status)
{
    system_time stamp = utc_from_unix(static_cast<int64_t>(time(nullptr)) - 24 * 3600);
    set_scheme_digit(stamp, object_stamp(status).minute % 10);
    return object_file_time(stamp, true);
}

// The object file of a path, opened without following a link; -1 when it is
// missing or not a plain file.
int open_object(const char* path, int flags, struct stat* status)
{
    const char* name = nullptr;
    int directory = open_object_directory(path, &name);
    if (directory < 0)
        return -1;
    int fd = openat(directory, name, flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    close(directory);
    if (fd >= 0 && (fstat(fd, status) != 0 || !plain_object_file(*status))) {
        close(fd);
        return -1;
    }
    return fd;
}

// Marks the object complete: the mark on the writer's stamp, then the mode
// that older builds go by. False when the file system kept neither, and the
// object could then never be served.
bool mark_complete(int fd, process_entry& entry)
{
    timespec complete = with_mark(entry.expiry, true);
    struct stat status;
    if (!set_file_stamp(fd, complete) || fchmod(fd, complete_mode) != 0 || fstat(fd, &status) != 0
        || !object_complete(status))
        return false;
    entry.expiry = complete;
    return true;
}

// Copies count bytes of one file at from into another at to: in the kernel
// where the file system can, else through a buffer on the heap (the
// caller's stack holds a whole answer head already).
bool copy_file_bytes(int in, off_t from, int out, off_t to, uint64_t count)
{
    while (count > 0) {
        ssize_t n = copy_file_range(in, &from, out, &to, count, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP))
            return false;
        if (n < 0)
            break;
        count -= static_cast<uint64_t>(n);
    }
    if (count == 0)
        return true;
    constexpr size_t buffer_size = 65536;
    char* buffer = static_cast<char*>(malloc(buffer_size));
    while (buffer != nullptr && count > 0) {
        ssize_t n = pread(in, buffer, count < buffer_size ? count : buffer_size, from);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || pwrite(out, buffer, static_cast<size_t>(n), to) != n)
            break;
        from += n;
        to += n;
        count -= static_cast<uint64_t>(n);
    }
    free(buffer);
    return count == 0;
}

// The new, empty file of an object path, open for reading and writing; -1
// when there is none. The old object goes first and the new file is created
// where nothing is, so that nothing planted under its name is ever opened;
// a link or anything else where the host directory or the file should be
// stays as it is. A failure to create it is reported as routine's.
int create_object_file(connection_record* connection, const char* path, const char* routine)
{
    const char* name = nullptr;
    int host = open_object_directory(path, &name);
    if (host < 0)
        return -1;
    struct stat old;
    if (fstatat(host, name, &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(old.st_mode) || unlinkat(host, name, 0) != 0) {
            close(host);
            return -1;
        }
        uncount_deleted_object(old);
    }
    int fd = openat(host, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, loading_mode);
    int code = fd < 0 ? file_error_from_errno(errno) : 0;
    close(host);
    if (fd < 0) {
        connection->error_code = static_cast<uint32_t>(code);
        if (code == ERROR_DISK_FULL)
            write_error(connection, "! Error; %s() : Can't create file : DISK FULL\n", routine);
        else
            write_error(connection, "! Error; %s() : Can't create file : %d\n", routine, code);
    }
    return fd;
}

}  // namespace

std::mutex& cache_lock()
{
    return lock;
}

void clear_process_list()
{
    std::lock_guard<std::mutex> guard(lock);
    for (process_entry& entry : process_list)
        clear_entry(entry);
}

bool object_in_use(const char* path)
{
    for (const process_entry& entry : process_list)
        if (entry.state != state_free && path_equals(entry.path, path))
            return true;
    return false;
}

void uncount_deleted_object(const struct stat& status)
{
    // A file cut short or still loading was never counted.
    if (object_complete(status))
        count_bytes(protocol_of_digit(object_stamp(status).minute % 10),
                    -static_cast<int64_t>(status.st_size & 0xffffffff), -1);
}

bool delete_object_file(const char* path, struct stat* status)
{
    const char* name = nullptr;
    int directory = open_object_directory(path, &name);
    if (directory < 0)
        return false;
    bool deleted = fstatat(directory, name, status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status->st_mode)
                   && unlinkat(directory, name, 0) == 0;
    close(directory);
    return deleted;
}

bool cache_lookup(cache_handle& cache)
{
    std::lock_guard<std::mutex> guard(lock);
    cache.slot = -1;
    int slot = cache_find(cache.file_name);
    if (slot < 0)
        slot = find_free();
    if (slot < 0)
        return false;
    process_entry& entry = process_list[slot];
    bool loading = entry.state == state_loading;

    if (cache.key.no_cache && !loading)
        return false;

    struct stat status;
    int fd = open_object(cache.file_name, O_RDWR, &status);
    if (fd < 0)
        return false;
    // While an object loads, its file time moves with every write until the
    // writer puts it back: the stamp is the writer's, never the file's.
    timespec stamp = loading ? entry.expiry : status.st_mtim;
    bool hit = true;
    if (cache.key.refresh) {
        // A load under way is as fresh as an object gets, and its writer
        // owns its stamp.
        if (!loading && object_complete(status))
            set_file_stamp(fd, expired_stamp(status));
        hit = false;
    }
    // A file that its writer never finished is a miss, unless it is being
    // loaded right now.
    hit = hit && (loading || object_complete(status)) && status.st_size >= body_offset;
    if (hit)
        hit = compare_times(utc_now(), object_stamp(stamp)) <= 0;
    if (!hit) {
        close(fd);
        return false;
    }

    if (++entry.users == 1)
        take_entry(entry, cache.file_name, state_ready);
    cache.slot = slot;
    cache.file = fd;
    cache.stamp = stamp;
    struct statx birth;
    cache.stored_at = statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &birth) == 0 && (birth.stx_mask & STATX_BTIME) != 0
                          ? birth.stx_btime.tv_sec
                          : 0;
    return true;
}

void cache_count_hit(cache_handle& cache)
{
    std::lock_guard<std::mutex> guard(lock);
    process_entry& entry = process_list[cache.slot];
    object_info info;
    if (pread(cache.file, &info, sizeof info, 0) == static_cast<ssize_t>(sizeof info)) {
        // The stamp stays the writer's while it loads, the one found otherwise.
        timespec stamp = entry.state == state_loading ? entry.expiry : cache.stamp;
        info.expiry = object_stamp(stamp);
        ++info.access_count;
        if (write_object_info(cache.connection, cache.file, info))
            set_file_stamp(cache.file, stamp);
    }
    ++cache_counters().hits;
    ++(cache_counters().*cache.key.protocol->hits);
}

bool cache_loading(const cache_handle& cache)
{
    return process_list[cache.slot].state == state_loading;
}

long cache_read_stored(cache_handle& cache, char* buffer, size_t size)
{
    ssize_t n = pread(cache.file, buffer, size, body_offset);
    return n < 0 ? -1 : static_cast<long>(n);
}

uint64_t cache_stored_size(const cache_handle& cache)
{
    struct stat status;
    if (fstat(cache.file, &status) != 0 || status.st_size < body_offset)
        return 0;
    return static_cast<uint64_t>(status.st_size - body_offset);
}

int64_t cache_stored_at(const cache_handle& cache)
{
    return cache.stored_at;
}

bool cache_send(cache_handle& cache, uint64_t from, uint64_t count)
{
    connection_record* connection = cache.connection;
    process_entry& entry = process_list[cache.slot];
    off_t offset = body_offset + static_cast<off_t>(from);
    int waits = 0;
    for (;;) {
        if (count == 0)
            return true;
        // Taken before the read, so that the last bytes of a load that ends
        // meanwhile are read in the next round.
        bool loading = entry.state == state_loading;
        ssize_t n = sendfile(connection->client_socket, cache.file, &offset, count < (1u << 30) ? count : 1u << 30);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            connection->error_code = static_cast<uint32_t>(socket_error_from_errno(errno));
            return false;
        }
        if (n > 0) {
            count -= static_cast<uint64_t>(n);
            waits = 0;
            continue;
        }
        // At the end of what is stored so far: a load still under way may
        // bring more.
        if (!loading || waits == loading_waits)
            return true;
        ++waits;
        sleep_ms(1000);
    }
}

bool cache_new(cache_handle& cache, int64_t answer_expires)
{
    std::lock_guard<std::mutex> guard(lock);
    connection_record* connection = cache.connection;
    const cache_object_key& key = cache.key;
    cache.slot = -1;
    const char* path = cache.file_name;
    // An object that is being loaded or read is never replaced, nor one
    // marked for deletion while a reader still sends it.
    if (object_in_use(path))
        return false;
    // Before anything is replaced: an answer that may not be kept leaves the
    // old object as it was.
    system_time expiry;
    if (!object_expiry(key, answer_expires, &expiry))
        return false;
    int slot = find_free();
    if (slot < 0)
        return false;

    char directory[sizeof cache.file_name];
    snprintf(directory, sizeof directory, "%.*s", static_cast<int>(strcspn(path, "/")), path);
    if (mkdir(directory, 0755) != 0 && errno != EEXIST)
        return false;
    int fd = create_object_file(connection, path, "cache_new");
    if (fd < 0)
        return false;

    const config_record& config = get_config();
    if (cache_counters().total_bytes > static_cast<uint64_t>(config.cache_size_mb) * 1048576u) {
        int code = start_garbage_collection();
        if (code != 0) {
            connection->error_code = static_cast<uint32_t>(code);
            write_error(connection, "! Error; cache_new() : Can't start garbage thread!\n");
        }
    }

    object_info info{};
    snprintf(info.scheme, sizeof info.scheme, "%s", key.scheme);
    snprintf(info.host, sizeof info.host, "%s", key.host);
    snprintf(info.path, sizeof info.path, "%s", key.path);
    uint16_t port = key.port;
    info.port = port == 21 || port == 70 || port == 80 ? 0 : port;
    info.access_count = 1;
    info.expiry = expiry;
    ++cache_counters().created;
    ++(cache_counters().*key.protocol->created);

    timespec stamp = object_file_time(info.expiry, false);
    if (!write_object_info(connection, fd, info) || !set_file_stamp(fd, stamp)
        || lseek(fd, body_offset, SEEK_SET) != body_offset) {
        cache.cacheable = 0;
        close(fd);
        struct stat deleted;
        delete_object_file(path, &deleted);
        return false;
    }

    process_entry& entry = process_list[slot];
    take_entry(entry, path, state_loading);
    entry.expiry = stamp;
    cache.slot = slot;
    cache.file = fd;
    cache.created = 1;
    cache.body_bytes = 0;
    return true;
}

bool cache_write(cache_handle& cache, const char* data, size_t count)
{
    // Only the connection that created the object writes to it.
    if (cache.slot < 0 || !cache.created)
        return true;
    process_entry& entry = process_list[cache.slot];
    if (entry.state == state_discard)
        return false;
    if (body_offset + cache.body_bytes + count > max_object_bytes(*cache.key.protocol)
        && !keep_writing_past_limit(cache))
        return false;
    for (size_t left = count; left > 0;) {
        ssize_t n = write(cache.file, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int code = n < 0 ? file_error_from_errno(errno) : ERROR_DISK_FULL;
            report_write_failure(cache.connection, "cache_write", code);
            // A hole in the body would be served as if it were the answer.
            entry.state = state_discard;
            return false;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    cache.body_bytes += count;
    set_file_stamp(cache.file, entry.expiry);
    return true;
}

bool cache_client_abort(cache_handle& cache)
{
    if (cache.slot < 0 || !cache.created)
        return true;
    // A body that came whole is kept: only the origin's close was still
    // awaited, and the end of the object keeps it as any other.
    if (cache.body_complete)
        return true;
    // Under the lock: a reader joining now must not find the object given up
    // under it.
    std::lock_guard<std::mutex> guard(lock);
    process_entry& entry = process_list[cache.slot];
    if (entry.users > 1 || get_config().continue_aborted)
        return false;
    // Part of an answer is never kept, keep_aborted or not: it would be
    // served as the whole answer.
    entry.state = state_discard;
    return true;
}

void cache_discard(cache_handle& cache)
{
    if (cache.slot >= 0)
        process_list[cache.slot].state = state_discard;
}

bool cache_refresh(cache_handle& cache, const char* head, size_t head_length, uint64_t old_head_length,
                   int64_t answer_expires)
{
    connection_record* connection = cache.connection;
    process_entry& entry = process_list[cache.slot];
    object_info info;
    uint64_t body = 0;
    timespec stamp{};
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (entry.users != 1 || entry.state != state_ready)
            return false;
        system_time expiry;
        if (!object_expiry(cache.key, answer_expires, &expiry)) {
            // Stale and not to be kept any longer.
            entry.state = state_discard;
            return false;
        }
        struct stat old;
        if (fstat(cache.file, &old) != 0
            || pread(cache.file, &info, sizeof info, 0) != static_cast<ssize_t>(sizeof info)
            || static_cast<uint64_t>(old.st_size) < body_offset + old_head_length)
            return false;
        // The handle still reads the old file once its name is taken by the
        // new one.
        entry.state = state_refreshing;
        fd = create_object_file(connection, cache.file_name, "cache_refresh");
        if (fd < 0) {
            entry.state = state_discard;
            return false;
        }
        info.expiry = expiry;
        stamp = object_file_time(expiry, false);
        entry.expiry = stamp;
        body = static_cast<uint64_t>(old.st_size) - body_offset - old_head_length;
    }

    // Only this handle writes the new file, and nobody reads it before it
    // is marked complete.
    bool written = write_object_info(connection, fd, info)
                   && pwrite(fd, head, head_length, body_offset) == static_cast<ssize_t>(head_length)
                   && copy_file_bytes(cache.file, body_offset + static_cast<off_t>(old_head_length), fd,
                                      body_offset + static_cast<off_t>(head_length), body)
                   && set_file_stamp(fd, stamp);
    int code = written ? 0 : file_error_from_errno(errno);

    std::lock_guard<std::mutex> guard(lock);
    // Invalidated while it was written: the new file goes with the handle.
    bool invalidated = entry.state != state_refreshing;
    struct stat status;
    if (!invalidated && written && (!mark_complete(fd, entry) || fstat(fd, &status) != 0)) {
        written = false;
        code = file_error_from_errno(errno);
    }
    if (invalidated || !written) {
        if (!written)
            report_write_failure(connection, "cache_refresh", code);
        close(fd);
        entry.state = state_discard;
        return false;
    }
    count_bytes(cache.key.protocol, status.st_size, 1);
    entry.state = state_ready;
    close(cache.file);
    cache.file = fd;
    cache.stamp = entry.expiry;
    cache.stored_at = static_cast<int64_t>(time(nullptr));
    return true;
}

void cache_invalidate(const char* path)
{
    std::lock_guard<std::mutex> guard(lock);
    // An object in use goes with its last user.
    bool in_use = false;
    for (process_entry& entry : process_list)
        if (entry.state != state_free && path_equals(entry.path, path)) {
            entry.state = state_discard;
            in_use = true;
        }
    if (in_use)
        return;
    struct stat deleted;
    if (delete_object_file(path, &deleted))
        uncount_deleted_object(deleted);
}

void cache_end(cache_handle& cache)
{
    if (cache.slot < 0)
        return;
    std::lock_guard<std::mutex> guard(lock);
    process_entry& entry = process_list[cache.slot];
    int fd = cache.file;

    if (cache.created && entry.state == state_loading) {
        struct stat status;
        if (fstat(fd, &status) != 0 || !object_whole(cache, status)) {
            entry.state = state_discard;
        } else if (mark_complete(fd, entry)) {
            count_bytes(cache.key.protocol, status.st_size, 1);
            entry.state = state_ready;
        } else {
            entry.state = state_discard;
        }
    }

    if (entry.users == 1) {
        struct stat deleted;
        // A complete object that was invalidated while in use still counts.
        if (entry.state == state_discard && delete_object_file(entry.path, &deleted))
            uncount_deleted_object(deleted);
        clear_entry(entry);
    } else {
        --entry.users;
    }
    close(fd);
    cache.file = -1;
    cache.slot = -1;
}
