// garbage_cache: candidates come from directory listings alone (size and
// modification time, the expiry stamp); no object file is opened. A table of
// the 2,400 earliest stamps is built without the lock, then deleted from
// under it, skipping objects that a connection uses. Host directories and
// objects that are links, or anything but directories and regular files,
// are neither listed nor deleted.
#include "server/cache/garbage.h"

#include "config/config.h"
#include "platform/calendar.h"
#include "platform/threads.h"
#include "server/cache/cache_status.h"
#include "server/cache/object_store.h"
#include "server/core/log.h"
#include "server/core/times.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr int table_size = 2400;

struct candidate {
    char path[258];     // "host.dns/<digest>.cch"; empty: no candidate
    system_time stamp;  // its expiry
};

std::atomic<bool> running{false};

bool ends_with(const char* text, const char* end)
{
    size_t a = strlen(text);
    size_t b = strlen(end);
    return a >= b && strcmp(text + a - b, end) == 0;
}

void reset_table(candidate* table)
{
    for (int i = 0; i < table_size; ++i) {
        table[i].path[0] = 0;
        table[i].stamp = system_time{};
        table[i].stamp.year = 9999;  // later than any real stamp
    }
}

// Keeps the table sorted by stamp, earliest first: the new candidate goes
// after the last entry not later than it, and the last entry falls out.
void insert_candidate(candidate* table, const candidate& c)
{
    candidate* place = std::upper_bound(table, table + table_size, c, [](const candidate& a, const candidate& b) {
        return compare_times(a.stamp, b.stamp) < 0;
    });
    if (place == table + table_size)
        return;
    memmove(place + 1, place, static_cast<size_t>(table + table_size - 1 - place) * sizeof(candidate));
    *place = c;
}

// A host directory of the listing, opened without following a link.
DIR* open_host_directory(DIR* cache, const char* name)
{
    int fd = openat(dirfd(cache), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* directory = fdopendir(fd);
    if (directory == nullptr)
        close(fd);
    return directory;
}

// Fills the table from the listings; false when the cache holds no host
// directory. Host directories without objects are removed on the way.
bool list_candidates(candidate* table)
{
    DIR* cache = opendir(".");
    if (cache == nullptr)
        return false;
    bool any_host = false;
    while (dirent* host = readdir(cache)) {
        if (!ends_with(host->d_name, ".dns"))
            continue;
        DIR* objects = open_host_directory(cache, host->d_name);
        if (objects == nullptr)
            continue;
        any_host = true;
        bool any_object = false;
        while (dirent* object = readdir(objects)) {
            if (!ends_with(object->d_name, "cch"))
                continue;
            struct stat status;
            if (fstatat(dirfd(objects), object->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0
                || !S_ISREG(status.st_mode))
                continue;
            any_object = true;
            candidate c;
            c.stamp = object_stamp(status);
            if (compare_times(c.stamp, table[table_size - 1].stamp) >= 0)
                continue;
            if (snprintf(c.path, sizeof c.path, "%s/%s", host->d_name, object->d_name) >= static_cast<int>(sizeof c.path))
                continue;
            insert_candidate(table, c);
        }
        closedir(objects);
        if (!any_object)
            unlinkat(dirfd(cache), host->d_name, AT_REMOVEDIR);  // fails harmlessly when other files remain
    }
    closedir(cache);
    return any_host;
}

bool above(double low_water)
{
    return cache_counters().total_bytes > low_water;
}

// Deletes from the table under the cache lock; answers how many went, and
// in over whether the total is still above the mark when the pass ends.
int delete_candidates(const candidate* table, double low_water, bool* over)
{
    std::lock_guard<std::mutex> guard(cache_lock());
    int deleted = 0;
    for (int i = 0; i < table_size; ++i) {
        const candidate& c = table[i];
        // The file is looked at again under the lock: an object that was
        // loading during the listing may have been completed (and counted)
        // since. A file cut short by a crash was never counted.
        struct stat status;
        if (c.path[0] != 0 && !object_in_use(c.path) && delete_object_file(c.path, &status)) {
            ++deleted;
            uncount_deleted_object(status);
            write_cache_status();
        }
        if (cache_counters().total_bytes < low_water)
            break;
    }
    *over = above(low_water);
    return deleted;
}

void garbage_cache(void* argument)
{
    candidate* table = static_cast<candidate*>(argument);
    system_time start = local_now();
    double low_water = 0.85 * static_cast<double>(get_config().cache_size_mb) * 1048576.0;

    for (;;) {
        {
            std::lock_guard<std::mutex> guard(cache_lock());
            if (!above(low_water))
                break;
        }
        reset_table(table);
        if (!list_candidates(table))
            break;
        bool over = false;
        int deleted = delete_candidates(table, low_water, &over);
        // Once per pass, outside the cache lock: a flush after each of up to
        // 2,400 deletions would hold every lookup behind as many disk
        // writes, and the start rebuilds the counters from the files anyway.
        flush_cache_status();
        // A cycle that deletes nothing (every candidate in use, or counters
        // above what is on disk) would repeat itself for ever.
        if (deleted == 0 || !over)
            break;
    }

    system_time end = local_now();
    int minutes = end.minute - start.minute + (end.hour != start.hour ? 60 : 0);
    {
        std::lock_guard<std::mutex> guard(cache_lock());
        cache_counters().garbage_minutes = static_cast<uint32_t>(minutes);
    }
    delete[] table;
    running = false;
}

}  // namespace

int start_garbage_collection()
{
    if (running)
        return 0;
    candidate* table = new (std::nothrow) candidate[table_size];
    if (table == nullptr) {
        write_error(nullptr, "Error; garbage_cache() : failed GlobalAlloc() : low memory, error code : %d\n", 8);
        return 0;
    }
    running = true;
    ++cache_counters().garbage_count;
    if (!start_thread("cache-collect", garbage_cache, table)) {
        int code = errno;
        --cache_counters().garbage_count;
        running = false;
        delete[] table;
        return code != 0 ? code : 8;
    }
    return 0;
}
