// "status.log" stays open from the start to the stop of the server; the
// saving thread, the collector and the stop write through the same
// descriptor, one at a time.
#include "server/cache/cache_status.h"

#include "config/config.h"
#include "platform/error_codes.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "server/cache/cache_scan.h"
#include "server/cache/object_store.h"
#include "server/core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

constexpr char status_file_name[] = "status.log";
constexpr char backup_file_name[] = "status.log.bak";
constexpr unsigned save_interval_ms = 20000;

cache_status status;
system_time start_time;

std::mutex file_lock;  // the descriptor, between the saving thread, the collector and the stop
int status_file = -1;

std::mutex saver_lock;
std::condition_variable saver_wake;
bool saver_stop = false;
bool saver_running = false;
thread_id saver;

bool write_record_to(int fd, const cache_status& record)
{
    return pwrite(fd, &record, sizeof record, 0) == static_cast<ssize_t>(sizeof record);
}

// Writes the record as it stands; file_lock held.
bool write_record(const cache_status& record)
{
    return status_file >= 0 && write_record_to(status_file, record);
}

cache_status snapshot()
{
    std::lock_guard<std::mutex> guard(cache_lock());
    return status;
}

void save_cache_status(void*)
{
    for (;;) {
        cache_status record = snapshot();
        bool copied;
        int code;
        {
            std::lock_guard<std::mutex> guard(file_lock);
            if (write_record(record))
                fdatasync(status_file);
            copied = copy_file(status_file_name, backup_file_name, true);
            code = file_error_from_errno(errno);
        }
        if (!copied)
            write_error(nullptr, "! Error; save_cache_status() : failed CopyFile() : %d\n", code);
        std::unique_lock<std::mutex> wait(saver_lock);
        if (saver_wake.wait_for(wait, std::chrono::milliseconds(save_interval_ms), [] { return saver_stop; }))
            return;
    }
}

// Opens status.log or its backup, never through a link and never anything
// but a regular file (non-blocking, so that a planted pipe cannot hold the
// start); -1 with errno set.
int open_record_file(const char* name, int flags)
{
    int fd = open(name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    struct stat s;
    if (fd >= 0 && (fstat(fd, &s) != 0 || !S_ISREG(s.st_mode))) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

bool read_record(int fd, cache_status& record)
{
    return pread(fd, &record, sizeof record, 0) == static_cast<ssize_t>(sizeof record);
}

// The record of status.log.bak, when it reads whole.
bool read_backup(cache_status& record)
{
    int fd = open_record_file(backup_file_name, O_RDONLY);
    if (fd < 0)
        return false;
    bool read = read_record(fd, record);
    close(fd);
    return read;
}

}  // namespace

bool load_cache_status()
{
    start_time = system_time{};
    char directory[sizeof get_config().cache_dir];
    snprintf(directory, sizeof directory, "%s", get_config().cache_dir);
    if (chdir(directory) != 0) {
        write_error(nullptr, "! Error; load_cache_status() : Can't access cache directory\n");
        return false;
    }
    // The counters are checked against the files at every start: a crash
    // loses the last save interval, and a copied, restored or damaged
    // status.log may say anything.
    cache_status on_disk = scan_cache_directory();

    int fd = open_record_file(status_file_name, O_RDWR);
    bool created = false;
    if (fd < 0 && errno == ENOENT) {
        // Missing: its backup, else a new file.
        if (copy_file(backup_file_name, status_file_name, false)) {
            fd = open_record_file(status_file_name, O_RDWR);
        } else {
            created = true;
            fd = open_record_file(status_file_name, O_RDWR | O_CREAT | O_EXCL);
        }
    }
    if (fd < 0) {
        write_error(nullptr,
                    created ? "Error; load_cache_status() : Can't create file status.log, error code %d\n"
                            : "Error; load_cache_status() : Can't open file status.log, error code %d\n",
                    file_error_from_errno(errno));
        return false;
    }

    // Hits, created objects and the collector's figures come from the file
    // when it reads whole, else from its backup, else they start at zero.
    cache_status record{};
    bool read_whole = read_record(fd, record);
    bool some_record = read_whole || read_backup(record);
    if (!some_record)
        record = cache_status{};
    bool rebuilt = !same_object_counters(record, on_disk) || (!some_record && !created);
    if (rebuilt) {
        take_object_counters(record, on_disk);
        write_error(nullptr,
                    "Warning; load_cache_status() : counters rebuilt from the cache directory: %u objects, "
                    "%u bytes\n",
                    record.total_objects, record.total_bytes);
    }
    if ((rebuilt || !read_whole) && (!write_record_to(fd, record) || fdatasync(fd) != 0)) {
        write_error(nullptr, "Error; load_cache_status() : Can't write file status.log, error code %d\n",
                    file_error_from_errno(errno));
        close(fd);
        return false;
    }

    {
        std::lock_guard<std::mutex> guard(cache_lock());
        status = record;
    }
    std::lock_guard<std::mutex> guard(file_lock);
    status_file = fd;
    return true;
}

bool init_cache()
{
    {
        std::lock_guard<std::mutex> guard(saver_lock);
        saver_stop = false;
    }
    if (!start_thread("cache-save", save_cache_status, nullptr, false, &saver)) {
        write_error(nullptr, "! Error; init_cache() : CreateThread() failed, error code : %d\n", errno);
        return false;
    }
    saver_running = true;
    start_time = local_now();
    clear_process_list();
    return true;
}

void close_cache()
{
    // The counters of the last few seconds are written too, so that the
    // totals match the objects on disk at the next start.
    cache_status record = snapshot();
    std::lock_guard<std::mutex> guard(file_lock);
    if (status_file < 0)
        return;
    write_record(record);
    close(status_file);
    status_file = -1;
    copy_file(status_file_name, backup_file_name, true);
}

void stop_cache()
{
    if (!saver_running)
        return;
    {
        std::lock_guard<std::mutex> guard(saver_lock);
        saver_stop = true;
    }
    saver_wake.notify_all();
    join_thread(saver);
    saver_running = false;
}

cache_status& cache_counters()
{
    return status;
}

uint32_t moved_counter(uint32_t counter, int64_t change)
{
    int64_t value = static_cast<int64_t>(counter) + change;
    if (value < 0)
        return 0;
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

void write_cache_status()
{
    std::lock_guard<std::mutex> guard(file_lock);
    write_record(status);
}

void flush_cache_status()
{
    std::lock_guard<std::mutex> guard(file_lock);
    if (status_file >= 0)
        fdatasync(status_file);
}

system_time cache_start_time()
{
    return start_time;
}
