/*
 * Rebuilds the object counters by walking the cache directory. Each *.dns host directory is opened
 * without following links, and each regular *.cch file in it is marked if an older build finished
 * it. It is then counted when complete, or unlinked when incomplete and unused. Sums go through
 * moved_counter, so they saturate instead of wrapping, and the member-pointer table lets the
 * compare and copy helpers treat the eight counters alike.
 */
#include "server/cache/cache_scan.h"

#include "server/cache/object_store.h"
#include "server/cache/protocols.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The counters that count objects, as cache_status lays them out.
constexpr uint32_t cache_status::*object_counters[] = {
    &cache_status::total_bytes,   &cache_status::gopher_bytes,   &cache_status::ftp_bytes,
    &cache_status::http_bytes,    &cache_status::total_objects,  &cache_status::gopher_objects,
    &cache_status::ftp_objects,   &cache_status::http_objects,
};

// A name equal to the ending matches too: ".cch" itself ends with ".cch".
bool ends_with(const char* text, const char* end)
{
    size_t a = strlen(text);
    size_t b = strlen(end);
    return a >= b && strcmp(text + a - b, end) == 0;
}

void count(cache_status& found, const struct stat& status)
{
    // The size is cut to its low 32 bits before it is added.
    int64_t bytes = static_cast<int64_t>(status.st_size & 0xffffffff);
    found.total_bytes = moved_counter(found.total_bytes, bytes);
    found.total_objects = moved_counter(found.total_objects, 1);
    // The last digit of the stamp's minute selects the scheme row; a digit without a row adds to
    // the totals only.
    const protocol_row* protocol = protocol_of_digit(object_stamp(status).minute % 10);
    if (protocol != nullptr) {
        found.*protocol->bytes = moved_counter(found.*protocol->bytes, bytes);
        found.*protocol->objects = moved_counter(found.*protocol->objects, 1);
    }
}

// Gives an object finished by an older build the mark; status follows. A
// file with another name somewhere is left as it is: its time is not ours.
void give_mark(int directory, const char* name, struct stat& status)
{
    if (status.st_nlink != 1)
        return;
    // The access time is left alone (UTIME_OMIT) and only the modification time gets the mark; the
    // re-read status lets object_complete see it.
    timespec times[2] = {{0, UTIME_OMIT}, with_mark(status.st_mtim, true)};
    struct stat marked;
    if (utimensat(directory, name, times, AT_SYMLINK_NOFOLLOW) == 0
        && fstatat(directory, name, &marked, AT_SYMLINK_NOFOLLOW) == 0)
        status = marked;
}

bool in_use(const char* host, const char* name)
{
    char path[sizeof process_entry::path];
    // A path that does not fit process_entry::path is answered as not in use.
    if (snprintf(path, sizeof path, "%s/%s", host, name) >= static_cast<int>(sizeof path))
        return false;
    std::lock_guard<std::mutex> guard(cache_lock());
    return object_in_use(path);
}

void scan_host_directory(cache_status& found, DIR* cache, const char* host)
{
    // O_NOFOLLOW and O_DIRECTORY make a link or a plain file named *.dns fail here, so it is
    // skipped.
    int fd = openat(dirfd(cache), host, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* objects = fdopendir(fd);
    // fdopendir owns fd only on success, so this failure path closes it.
    if (objects == nullptr) {
        close(fd);
        return;
    }
    while (const dirent* object = readdir(objects)) {
        const char* name = object->d_name;
        struct stat status;
        if (!ends_with(name, ".cch") || fstatat(dirfd(objects), name, &status, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(status.st_mode))
            continue;
        // Marking comes first, so an object that an older build finished is counted rather than
        // deleted.
        if (finished_by_older_build(status))
            give_mark(dirfd(objects), name, status);
        if (object_complete(status))
            count(found, status);
        else if (!in_use(host, name))
            unlinkat(dirfd(objects), name, 0);
    }
    closedir(objects);
}

}  // namespace

cache_status scan_cache_directory()
{
    cache_status found{};
    DIR* cache = opendir(".");
    if (cache == nullptr)
        return found;
    while (const dirent* host = readdir(cache))
        if (ends_with(host->d_name, ".dns"))
            scan_host_directory(found, cache, host->d_name);
    closedir(cache);
    return found;
}

bool same_object_counters(const cache_status& a, const cache_status& b)
{
    for (uint32_t cache_status::*counter : object_counters)
        if (a.*counter != b.*counter)
            return false;
    return true;
}

void take_object_counters(cache_status& to, const cache_status& from)
{
    for (uint32_t cache_status::*counter : object_counters)
        to.*counter = from.*counter;
}
