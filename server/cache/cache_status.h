// The cache's counters, kept in "status.log" of the cache directory with a
// backup copy "status.log.bak", and the start and stop of the cache.
//
// The record lives in memory for the whole run; its counters change only
// under the cache lock (object_store.h). A thread writes it to status.log
// every 20 seconds and renews the backup each time; the garbage collector
// writes it after every object it deletes.
#pragma once

#include "platform/calendar.h"

#include <cstddef>
#include <cstdint>

struct cache_status {
    uint32_t total_bytes;     // file sizes (header included) of all complete objects
    uint32_t gopher_bytes;
    uint32_t ftp_bytes;
    uint32_t http_bytes;
    uint32_t total_objects;   // complete objects
    uint32_t gopher_objects;
    uint32_t ftp_objects;
    uint32_t http_objects;
    uint32_t hits;            // requests served from the cache
    uint32_t created;         // objects for which cache_new created a file
    uint32_t http_hits;
    uint32_t http_created;
    uint32_t ftp_hits;
    uint32_t ftp_created;
    uint32_t gopher_hits;
    uint32_t gopher_created;
    uint32_t garbage_count;   // collections started
    uint32_t garbage_minutes; // duration of the last completed collection
    uint32_t reserved[145];   // zero in a new file; read and written back unchanged
};
static_assert(sizeof(cache_status) == 652);
static_assert(offsetof(cache_status, hits) == 32);
static_assert(offsetof(cache_status, garbage_count) == 64);
static_assert(offsetof(cache_status, garbage_minutes) == 68);
static_assert(offsetof(cache_status, reserved) == 72);

// Enters the cache directory (it becomes the working directory) and loads
// status.log, recovering it from status.log.bak or creating it; the byte and
// object counters are rebuilt from the cache directory whenever they differ
// from what is on disk. False when the server cannot start with this cache
// (the reason is in error.log).
bool load_cache_status();
// Starts the saving thread, records the start time and clears the table of
// objects in use; false on failure.
bool init_cache();
// Closes status.log and copies it over status.log.bak.
void close_cache();
// Ends the saving thread.
void stop_cache();

// The record; change its counters only under the cache lock.
cache_status& cache_counters();
// A counter moved by change, held at 0 and at its largest value instead of
// wrapping: one object taken off twice must not turn the cache into 4 GB.
uint32_t moved_counter(uint32_t counter, int64_t change);
// Writes the record over status.log now (the collector does after each
// deletion); call with the cache lock held.
void write_cache_status();
// Flushes what was written to status.log to the disk.
void flush_cache_status();
// Local time at which init_cache ran; all zero while the cache is disabled.
system_time cache_start_time();
