// The loader of the cache's counters on any status.log and status.log.bak,
// in an empty cache directory of a scratch directory.
//
// What it must come to: the counters of the first of the two files that
// reads whole (status.log, then its copy), else zero, with the object and
// byte counters rebuilt from the directory (empty, so zero); status.log
// then holds them, and the copy made at the stop too. A link under either
// name is never written through: under status.log it stops the start. No
// temporary file of a copy is left behind.
//
// Input: one byte that says what lies under each name (bits 0-1 status.log,
// bits 2-3 status.log.bak: 0 nothing, 1 a file, 2 a link to a file outside
// the cache directory, 3 a directory), two bytes (little-endian) with the
// length of status.log, its bytes, then the bytes of status.log.bak.
#include "server/cache/cache_status.h"

#include "config/config.h"

#include "fuzz_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum kind_of_entry { nothing, file, link, directory };

constexpr char outside_text[] = "not the cache's\n";

std::string scratch;      // the scratch directory, removed at exit
std::string cache;        // scratch + "/Cache/"
std::string outside;      // a file beside the cache directory
int first_directory = -1; // the working directory at the start
char copy_suffix[32];     // of a copy's temporary file

void remove_scratch()
{
    std::string command = "rm -rf '" + scratch + "'";
    if (system(command.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", scratch.c_str());
}

void set_up()
{
    // In memory where there is a choice: the loader syncs what it writes,
    // and on a disk every run would wait for it.
    const char* tmp = getenv("TMPDIR");
    struct stat shm;
    if (tmp == nullptr || tmp[0] == '\0')
        tmp = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(tmp) + "/fuzz-cache-status-XXXXXX";
    std::vector<char> name(pattern.c_str(), pattern.c_str() + pattern.size() + 1);
    FUZZ_CHECK(mkdtemp(name.data()) != nullptr);
    first_directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FUZZ_CHECK(first_directory >= 0);
    scratch = name.data();
    atexit(remove_scratch);
    // Formatted by the C library: digits of the process id compared in
    // instrumented code would feed libFuzzer values that differ from run to
    // run, and the fixed runs of CI would not repeat.
    snprintf(copy_suffix, sizeof copy_suffix, ".copy-%d", static_cast<int>(getpid()));
    cache = scratch + "/Cache/";
    outside = scratch + "/outside";
    FUZZ_CHECK(mkdir(cache.c_str(), 0755) == 0);
    snprintf(get_config().cache_dir, sizeof get_config().cache_dir, "%s", cache.c_str());
    FUZZ_CHECK(get_config().cache_dir == cache);
}

std::string read_file(const std::string& path)
{
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    close(fd);
    return text;
}

void write_file(const std::string& path, const char* bytes, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, bytes, size) == static_cast<ssize_t>(size));
    close(fd);
}

void clear(const std::string& path)
{
    if (unlink(path.c_str()) != 0)
        rmdir(path.c_str());
}

void place(const std::string& path, kind_of_entry kind, const char* bytes, size_t size)
{
    switch (kind) {
    case nothing:
        break;
    case file:
        write_file(path, bytes, size);
        break;
    case link:
        FUZZ_CHECK(symlink(outside.c_str(), path.c_str()) == 0);
        break;
    case directory:
        FUZZ_CHECK(mkdir(path.c_str(), 0755) == 0);
        break;
    }
}

bool is_regular(const std::string& path)
{
    struct stat s;
    return lstat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

bool reads_whole(kind_of_entry kind, size_t size)
{
    return kind == file && size >= sizeof(cache_status);
}

cache_status record_of(const char* bytes)
{
    cache_status record;
    memcpy(&record, bytes, sizeof record);
    return record;
}

bool holds(const std::string& path, const cache_status& record)
{
    std::string text = read_file(path);
    return is_regular(path) && text.size() >= sizeof record && memcmp(text.data(), &record, sizeof record) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (scratch.empty())
        set_up();
    if (size < 3)
        return 0;
    kind_of_entry status_kind = static_cast<kind_of_entry>(data[0] & 3);
    kind_of_entry backup_kind = static_cast<kind_of_entry>(data[0] >> 2 & 3);
    const char* bytes = reinterpret_cast<const char*>(data + 3);
    size_t rest = size - 3;
    size_t status_size = static_cast<size_t>(data[1] | data[2] << 8);
    if (status_size > rest)
        status_size = rest;
    const char* backup_bytes = bytes + status_size;
    size_t backup_size = rest - status_size;

    const std::string status_path = cache + "status.log";
    const std::string backup_path = cache + "status.log.bak";
    write_file(outside, outside_text, strlen(outside_text));
    place(status_path, status_kind, bytes, status_size);
    place(backup_path, backup_kind, backup_bytes, backup_size);

    bool loaded = load_cache_status();
    FUZZ_CHECK(loaded == (status_kind == nothing || status_kind == file));
    if (loaded) {
        // A missing status.log is the copy, when there is one to copy.
        if (status_kind == nothing && backup_kind == file) {
            status_kind = file;
            bytes = backup_bytes;
            status_size = backup_size;
        }
        cache_status expected{};
        if (reads_whole(status_kind, status_size))
            expected = record_of(bytes);
        else if (reads_whole(backup_kind, backup_size))
            expected = record_of(backup_bytes);
        expected.total_bytes = expected.gopher_bytes = expected.ftp_bytes = expected.http_bytes = 0;
        expected.total_objects = expected.gopher_objects = expected.ftp_objects = expected.http_objects = 0;

        FUZZ_CHECK(memcmp(&cache_counters(), &expected, sizeof expected) == 0);
        FUZZ_CHECK(holds(status_path, expected));
        close_cache();
        // A directory under the copy's name cannot be replaced by a file.
        if (backup_kind != directory)
            FUZZ_CHECK(holds(backup_path, expected));
    }
    FUZZ_CHECK(read_file(outside) == outside_text);

    clear(status_path);
    clear(backup_path);
    FUZZ_CHECK(!is_regular(status_path + copy_suffix) && !is_regular(backup_path + copy_suffix));
    // The loader enters the cache directory; libFuzzer's paths may be
    // relative to where it started.
    FUZZ_CHECK(fchdir(first_directory) == 0);
    return 0;
}
