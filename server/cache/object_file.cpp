/*
 * Converts between an object file's modification time and its expiry stamp, and reads or sets the
 * mark kept in the nanoseconds below the millisecond. object_stamp keeps the millisecond and drops
 * the mark, object_file_time and with_mark write the loading or complete remainder beneath it, and
 * the tests read it back. open_object_directory splits "host/name" so that callers can open, stat
 * or unlink the name relative to a host directory that was not reached through a link.
 */
#include "server/cache/object_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr long nanoseconds_per_millisecond = 1000000L;

// The remainder below the millisecond; tv_nsec 123737000 gives 737000.
long mark_of(const timespec& time)
{
    return time.tv_nsec % nanoseconds_per_millisecond;
}

}  // namespace

system_time object_stamp(const struct stat& status)
{
    return object_stamp(status.st_mtim);
}

system_time object_stamp(const timespec& file_time)
{
    system_time stamp = utc_from_unix(static_cast<int64_t>(file_time.tv_sec));
    stamp.milliseconds = static_cast<uint16_t>(file_time.tv_nsec / nanoseconds_per_millisecond);
    return stamp;
}

timespec object_file_time(const system_time& stamp, bool complete)
{
    timespec t{};
    t.tv_sec = static_cast<time_t>(unix_from_utc(stamp));
    t.tv_nsec = static_cast<long>(stamp.milliseconds % 1000) * nanoseconds_per_millisecond;
    return with_mark(t, complete);
}

timespec with_mark(const timespec& time, bool complete)
{
    timespec t = time;
    // Keeps the millisecond and swaps the remainder: 123373000 becomes 123000000 + 737000.
    t.tv_nsec = time.tv_nsec - mark_of(time) + (complete ? object_complete_mark_ns : object_loading_mark_ns);
    return t;
}

bool object_complete(const struct stat& status)
{
    return mark_of(status.st_mtim) == object_complete_mark_ns || finished_by_older_build(status);
}

bool finished_by_older_build(const struct stat& status)
{
    // Only a remainder of exactly 0 qualifies, so a marked loading file stays incomplete whatever
    // its mode.
    return mark_of(status.st_mtim) == 0 && (status.st_mode & S_IRGRP) != 0;
}

bool plain_object_file(const struct stat& status)
{
    return S_ISREG(status.st_mode) && status.st_nlink == 1;
}

int open_object_directory(const char* path, const char** name)
{
    const char* slash = strchr(path, '/');
    // Exactly one slash, with text on both sides: "a.dns/x.cch" passes, "/x", "a/", "a/b/c" fail.
    if (slash == nullptr || slash == path || slash[1] == 0 || strchr(slash + 1, '/') != nullptr)
        return -1;
    char directory[260];
    int length = static_cast<int>(slash - path);
    if (length >= static_cast<int>(sizeof directory))
        return -1;
    snprintf(directory, sizeof directory, "%.*s", length, path);
    // "." or ".." would leave the name outside any host directory.
    if (strcmp(directory, ".") == 0 || strcmp(directory, "..") == 0)
        return -1;
    *name = slash + 1;
    // An O_PATH descriptor serves only as the base for the *at calls.
    return open(directory, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}
