// The cache's own files without a server: the completeness mark in the file
// time, counters that never wrap, and the walk at start over a small cache
// directory that holds leftovers, objects of an older build and planted
// links.
#include "server/cache/cache_scan.h"
#include "server/cache/cache_status.h"
#include "server/cache/object_file.h"
#include "server/cache/object_store.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct stat status_of(long nanoseconds, mode_t mode)
{
    struct stat s{};
    s.st_mode = S_IFREG | mode;
    s.st_nlink = 1;
    s.st_mtim = {1900000000, nanoseconds};
    return s;
}

TEST(ObjectMark, OnlyTheStoresRemaindersOrAnOlderBuildsModeCountAsComplete)
{
    struct mark_case {
        const char* name;
        long nanoseconds;
        mode_t mode;
        bool complete;
        bool older_build;
    } cases[] = {
        {"complete", 123000000 + object_complete_mark_ns, 0644, true, false},
        {"complete, mode taken away", 123000000 + object_complete_mark_ns, 0600, true, false},
        {"complete, no milliseconds", object_complete_mark_ns, 0000, true, false},
        {"loading", 123000000 + object_loading_mark_ns, 0600, false, false},
        {"loading, made group-readable", 123000000 + object_loading_mark_ns, 0644, false, false},
        {"older build, finished", 123000000, 0644, true, true},
        {"older build, cut short", 123000000, 0600, false, false},
        {"time set by hand", 123456789, 0644, false, false},
        {"one nanosecond off the mark", 123000000 + object_complete_mark_ns + 1, 0644, false, false},
    };
    for (const mark_case& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat s = status_of(c.nanoseconds, c.mode);
        EXPECT_EQ(c.complete, object_complete(s));
        EXPECT_EQ(c.older_build, finished_by_older_build(s));
    }
}

TEST(ObjectMark, MarksKeepTheStampToTheMillisecond)
{
    system_time stamp{2031, 7, 0, 13, 21, 41, 59, 987};
    for (bool complete : {true, false}) {
        SCOPED_TRACE(complete ? "complete" : "loading");
        timespec t = object_file_time(stamp, complete);
        struct stat s = status_of(t.tv_nsec, 0600);
        s.st_mtim.tv_sec = t.tv_sec;
        EXPECT_EQ(complete, object_complete(s));
        system_time back = object_stamp(s);
        EXPECT_EQ(std::vector<int>({stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second,
                                    stamp.milliseconds}),
                  std::vector<int>({back.year, back.month, back.day, back.hour, back.minute, back.second,
                                    back.milliseconds}));

        timespec other = with_mark(t, !complete);
        EXPECT_EQ(t.tv_sec, other.tv_sec);
        EXPECT_EQ(t.tv_nsec / 1000000, other.tv_nsec / 1000000);
        s.st_mtim = other;
        EXPECT_EQ(!complete, object_complete(s));
    }
}

TEST(CacheCounters, NeverWrapBelowZeroOrAboveTheTop)
{
    struct move_case {
        uint32_t counter;
        int64_t change;
        uint32_t result;
    } cases[] = {
        {10, -3, 7},
        {3, -3, 0},
        {3, -4, 0},
        {0, -1, 0},
        {0, INT64_MIN / 2, 0},
        {UINT32_MAX - 1, 1, UINT32_MAX},
        {UINT32_MAX, 1, UINT32_MAX},
        {1, int64_t{UINT32_MAX} * 3, UINT32_MAX},
    };
    for (const move_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.counter) + " " + std::to_string(c.change));
        EXPECT_EQ(c.result, moved_counter(c.counter, c.change));
    }

    // An object taken off twice (a crash lost the save that counted it, and
    // it is replaced) leaves zeros, not 4 GB.
    cache_status& counters = cache_counters();
    counters = cache_status{};
    counters.total_bytes = 500;
    counters.total_objects = 1;
    counters.ftp_bytes = 500;
    counters.ftp_objects = 1;
    counters.http_bytes = 100;
    system_time ftp_stamp{2031, 7, 0, 13, 21, 42, 0, 0};
    struct stat deleted {};
    deleted.st_mode = S_IFREG | 0644;
    deleted.st_size = 800;
    deleted.st_mtim = object_file_time(ftp_stamp, true);
    uncount_deleted_object(deleted);
    uncount_deleted_object(deleted);
    EXPECT_EQ(0u, counters.total_bytes);
    EXPECT_EQ(0u, counters.total_objects);
    EXPECT_EQ(0u, counters.ftp_bytes);
    EXPECT_EQ(0u, counters.ftp_objects);
    EXPECT_EQ(100u, counters.http_bytes) << "another scheme's counters stay";
    counters = cache_status{};
}

// ---------------------------------------------------------------------------
// The walk at start, in a cache directory of the test's own.

class CacheScan : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/brimlode-scan-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        root = std::string(pattern) + "/";
        cache = root + "Cache/";
        outside = root + "outside/";
        std::filesystem::create_directories(cache);
        std::filesystem::create_directories(outside);
        ASSERT_NE(nullptr, getcwd(previous, sizeof previous));
        ASSERT_EQ(0, chdir(cache.c_str()));
    }

    void TearDown() override
    {
        EXPECT_EQ(0, chdir(previous));
        std::filesystem::remove_all(root);
    }

    // A file of size bytes with the modification time and mode given.
    static void plant(const std::string& path, size_t size, time_t seconds, long nanoseconds, mode_t mode)
    {
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        chmod(path.c_str(), mode);
        timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
        utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

    static struct stat lstat_of(const std::string& path)
    {
        struct stat s{};
        lstat(path.c_str(), &s);
        return s;
    }

    std::string root, cache, outside;
    char previous[4096];
};

TEST_F(CacheScan, CountsCompleteObjectsByDigitDeletesLeftoversAndTouchesNoLink)
{
    // Stamps a day ahead; the last digit of the minute names the scheme.
    const time_t day = (time(nullptr) / 600 + 144) * 600;
    const time_t http = day + 60, ftp = day + 120, gopher = day + 180;
    std::filesystem::create_directories(cache + "a.dns");
    std::filesystem::create_directories(cache + "b.dns");
    plant(cache + "a.dns/1.cch", 1000, http, object_complete_mark_ns, 0644);
    plant(cache + "a.dns/2.cch", 2000, ftp, 5000000 + object_complete_mark_ns, 0600);  // mode taken away
    plant(cache + "b.dns/3.cch", 400, gopher, 7000000, 0644);  // finished by an older build
    plant(cache + "b.dns/4.cch", 300, http + 600, object_complete_mark_ns, 0644);
    plant(cache + "b.dns/5.cch", 70, day, object_complete_mark_ns, 0644);  // digit 0: totals only
    // Leftovers: an older build's and this one's.
    plant(cache + "a.dns/6.cch", 900, http, 0, 0600);
    plant(cache + "b.dns/7.cch", 900, http, object_loading_mark_ns, 0644);
    // What is no object is left alone.
    plant(cache + "b.dns/notes.txt", 50, http, 0, 0600);
    plant(cache + "8.cch", 50, http, 0, 0600);

    // Links and a pipe, planted where objects and host directories go.
    plant(outside + "scratch.cch", 5000, http, object_complete_mark_ns, 0644);
    plant(outside + "old.cch", 6000, http, 0, 0644);
    ASSERT_EQ(0, symlink((outside + "scratch.cch").c_str(), (cache + "a.dns/link.cch").c_str()));
    ASSERT_EQ(0, symlink((outside + "old.cch").c_str(), (cache + "a.dns/old-link.cch").c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), (cache + "linked.dns").c_str()));
    ASSERT_EQ(0, mkfifo((cache + "b.dns/pipe.cch").c_str(), 0644));
    const struct stat scratch_before = lstat_of(outside + "scratch.cch");
    const struct stat old_before = lstat_of(outside + "old.cch");

    cache_status found = scan_cache_directory();

    EXPECT_EQ(1000u + 2000 + 400 + 300 + 70, found.total_bytes);
    EXPECT_EQ(5u, found.total_objects);
    EXPECT_EQ(1300u, found.http_bytes);
    EXPECT_EQ(2u, found.http_objects);
    EXPECT_EQ(2000u, found.ftp_bytes);
    EXPECT_EQ(1u, found.ftp_objects);
    EXPECT_EQ(400u, found.gopher_bytes);
    EXPECT_EQ(1u, found.gopher_objects);
    EXPECT_EQ(0u, found.hits);

    EXPECT_FALSE(std::filesystem::exists(cache + "a.dns/6.cch"));
    EXPECT_FALSE(std::filesystem::exists(cache + "b.dns/7.cch"));
    EXPECT_TRUE(std::filesystem::exists(cache + "b.dns/notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(cache + "8.cch"));
    EXPECT_TRUE(std::filesystem::is_fifo(cache + "b.dns/pipe.cch"));

    // The older build's object now carries the mark, its stamp unchanged.
    struct stat migrated = lstat_of(cache + "b.dns/3.cch");
    EXPECT_EQ(gopher, migrated.st_mtim.tv_sec);
    EXPECT_EQ(7000000 + object_complete_mark_ns, migrated.st_mtim.tv_nsec);

    // Nothing outside, nor any link, was counted, deleted or touched.
    for (const char* link : {"a.dns/link.cch", "a.dns/old-link.cch", "linked.dns"}) {
        SCOPED_TRACE(link);
        EXPECT_TRUE(std::filesystem::is_symlink(cache + link));
    }
    for (auto [name, before] : {std::pair{"scratch.cch", scratch_before}, std::pair{"old.cch", old_before}}) {
        SCOPED_TRACE(name);
        struct stat after = lstat_of(outside + name);
        EXPECT_EQ(before.st_size, after.st_size);
        EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
        EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    }
}

TEST_F(CacheScan, ObjectDirectoryOpensOnlyARealDirectoryInside)
{
    std::filesystem::create_directories(cache + "host.dns");
    ASSERT_EQ(0, symlink(outside.c_str(), (cache + "link.dns").c_str()));
    struct open_case {
        const char* path;
        bool opens;
        const char* name;
    } cases[] = {
        {"host.dns/x.cch", true, "x.cch"},
        {"link.dns/x.cch", false, nullptr},
        {"missing.dns/x.cch", false, nullptr},
        {"host.dns/inner/x.cch", false, nullptr},
        {"/tmp/x.cch", false, nullptr},
        {"../x.cch", false, nullptr},
        {"./x.cch", false, nullptr},
        {"host.dns/", false, nullptr},
        {"x.cch", false, nullptr},
    };
    for (const open_case& c : cases) {
        SCOPED_TRACE(c.path);
        const char* name = nullptr;
        int fd = open_object_directory(c.path, &name);
        EXPECT_EQ(c.opens, fd >= 0);
        if (fd >= 0) {
            EXPECT_STREQ(c.name, name);
            close(fd);
        }
    }
}

}  // namespace
