// "status.log" stays open from the start to the stop of the server; the
// saving thread, the collector and the stop write through the same
// descriptor, one at a time.
#include "server/cache/cache_status.h"

#include "config/config.h"
#include "platform/error_codes.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "server/cache/object_store.h"
#include "server/core/log.h"

#include <dirent.h>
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

bool any_host_directory()
{
    DIR* cache = opendir(".");
    if (cache == nullptr)
        return false;
    bool found = false;
    while (dirent* entry = readdir(cache)) {
        size_t length = strlen(entry->d_name);
        struct stat s;
        if (length > 4 && strcmp(entry->d_name + length - 4, ".dns") == 0
            && stat(entry->d_name, &s) == 0 && S_ISDIR(s.st_mode)) {
            found = true;
            break;
        }
    }
    closedir(cache);
    return found;
}

// Writes the record as it stands; file_lock held.
bool write_record(const cache_status& record)
{
    return status_file >= 0 && pwrite(status_file, &record, sizeof record, 0) == static_cast<ssize_t>(sizeof record);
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

// status.log exists no more: its backup, or a new file when the cache holds
// no objects yet. False when the start has to stop.
bool recreate_status_file()
{
    if (copy_file(backup_file_name, status_file_name, false))
        return true;
    if (any_host_directory()) {
        write_error(nullptr, "Error; File status.log not found in cache directory.\n"
                             "Delete cache directory before next start of Brimlode.\n");
        return false;
    }
    int fd = open(status_file_name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    cache_status empty{};
    if (fd < 0 || write(fd, &empty, sizeof empty) != static_cast<ssize_t>(sizeof empty)) {
        write_error(nullptr, "Error; load_cache_status() : Can't create file status.log, error code %d\n",
                    file_error_from_errno(errno));
        if (fd >= 0)
            close(fd);
        return false;
    }
    close(fd);
    return true;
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

    bool restored = false;
    for (;;) {
        int fd = open(status_file_name, O_RDWR | O_CLOEXEC);
        if (fd < 0 && errno != ENOENT) {
            write_error(nullptr, "Error; load_cache_status() : Can't open file status.log, error code %d\n",
                        file_error_from_errno(errno));
            return false;
        }
        if (fd < 0) {
            if (!recreate_status_file())
                return false;
            continue;
        }
        ssize_t n = pread(fd, &status, sizeof status, 0);
        if (n == static_cast<ssize_t>(sizeof status)) {
            std::lock_guard<std::mutex> guard(file_lock);
            status_file = fd;
            return true;
        }
        int code = n < 0 ? file_error_from_errno(errno) : ERROR_HANDLE_EOF;
        close(fd);
        // An unreadable file is replaced from its backup once.
        if (!restored) {
            restored = true;
            if (copy_file(backup_file_name, status_file_name, true))
                continue;
        }
        write_error(nullptr, "Error; load_cache_status() : Can't read file status.log, error code %d", code);
        return false;
    }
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

void write_cache_status()
{
    std::lock_guard<std::mutex> guard(file_lock);
    write_record(status);
}

system_time cache_start_time()
{
    return start_time;
}
