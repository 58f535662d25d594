// The disk object store: object files, the table of objects in use, and the
// operations of the requests that read and write them.
//
// An object file is a 396-byte object_info followed by the response bytes as
// the client received them. Its expiry stamp is the file's modification time
// (put back after every write); the stamp's minute ends in the scheme digit
// (1 http, 2 ftp, 3 gopher), so the collector and the content pages know the
// scheme of a file from a directory listing. The same time carries the mark
// of a complete object (object_file.h): a file cut short by a crash is never
// served.
//
// Linux lets an open file be deleted, so nothing deletes an object that an
// entry of the table names; all such decisions are taken under the cache lock.
#pragma once

#include "platform/calendar.h"
#include "server/cache/object_file.h"

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

struct connection_record;
struct protocol_row;

// What an object records of the request it answers, and what the store
// decides by; set by the proxy once the request has been parsed.
struct cache_object_key {
    const protocol_row* protocol;
    const char* scheme;      // as the client wrote it
    const char* host;
    const char* path;
    uint16_t port;
    bool no_cache;           // the client sent "Pragma: no-cache"
    bool refresh;            // the URL carried ";refresh"
};

// One request's use of the cache.
struct cache_handle {
    connection_record* connection;  // whose errors are logged, whose client a hit goes to
    cache_object_key key;
    int32_t cacheable;              // the response goes to the cache as well
    char file_name[260];            // object path of the request in the cache
    int file = -1;                  // open object file
    int32_t slot = -1;              // index in the table of objects in use, -1 for none
    int32_t created;                // a new object was created for this request
    int32_t body_complete;          // set by the relay once the body is known whole
    uint64_t body_bytes;            // written to the object after its object_info
    int32_t client_gone = 0;        // the client went away; the object loads on without it
    timespec stamp;                 // of the copy that the lookup found
    int64_t stored_at;              // when that copy was stored (seconds since 1970); 0: not known
};

struct object_info {
    char scheme[8];         // as the client wrote it
    char host[64];
    char path[300];
    uint32_t port;          // 0 for 21, 70 and 80, whatever the scheme
    uint32_t access_count;  // 1 when stored, +1 on every hit
    system_time expiry;     // UTC; the file's modification time is the reference
};
static_assert(sizeof(object_info) == 396);
static_assert(offsetof(object_info, host) == 8);
static_assert(offsetof(object_info, path) == 72);
static_assert(offsetof(object_info, port) == 372);
static_assert(offsetof(object_info, access_count) == 376);
static_assert(offsetof(object_info, expiry) == 380);

constexpr int process_list_size = 500;

enum object_state : int32_t {
    state_free = 0,
    state_loading = 2,  // its writer is still storing it
    state_ready = 3,
    state_discard = 4,  // deleted when its last user ends
    state_refreshing = 5,  // written anew under its name by its one user; nobody joins it
};

// One object that some connection is storing or reading. state and users
// may be read and set with single stores outside the lock.
struct process_entry {
    char path[260];
    std::atomic<int32_t> state;
    std::atomic<int32_t> users;
    timespec expiry;  // the writer's stamp with its mark, put back on the file after each write
};

// Guards the table, the creation, replacement and deletion of object files,
// and the counters of cache_status.
std::mutex& cache_lock();
void clear_process_list();
// Whether an entry in use names the object path; call under the cache lock.
bool object_in_use(const char* path);

// A deleted object file leaves the byte and object counters of the scheme
// that its stamp's digit names (other digits: the totals only), if it was
// complete; call under the cache lock.
void uncount_deleted_object(const struct stat& status);
// Deletes the object file of an object path, unless it is anything but a
// regular file (a link planted there stays); its status is left in status.
// False when nothing was deleted.
bool delete_object_file(const char* path, struct stat* status);

// A stored copy within its expiry stamp: the file is open, and the handle
// holds an entry until cache_end. False for a miss.
bool cache_lookup(cache_handle& cache);
// The copy found is served: its access count and the hit counters move.
void cache_count_hit(cache_handle& cache);
// Whether the copy found is still being loaded by another connection.
bool cache_loading(const cache_handle& cache);
// The stored response bytes from their start, as many as are there (of a
// copy being loaded, those written so far) up to size: their count, or -1.
long cache_read_stored(cache_handle& cache, char* buffer, size_t size);
// When the copy was stored (seconds since 1970), from the file's birth time;
// 0 where the file system does not keep one.
int64_t cache_stored_at(const cache_handle& cache);
// Sends count of the stored response bytes from offset from on (as many as
// there are, for the most) to the client, following a copy that another
// connection is still loading in one-second steps; false when a send failed
// (error_code has the reason).
bool cache_send(cache_handle& cache, uint64_t from, uint64_t count = UINT64_MAX);
// The size of the stored response bytes so far.
uint64_t cache_stored_size(const cache_handle& cache);
// When an answer says nothing of its own expiry.
constexpr int64_t no_answer_expiry = INT64_MAX;

// A new object file, open for appending after its object_info; false on
// failure (the request is then served uncached). The object expires by the
// time-to-live of its URL, or earlier when the answer itself expires before
// (answer_expires, seconds since 1970); an object whose stamp would not lie
// in the future is not created.
bool cache_new(cache_handle& cache, int64_t answer_expires);
// Appends to the object being stored. False when the object is given up
// instead: a write failed, or it grew past the size limit of its protocol
// while nobody else reads it. Nothing more is then written to it, and it is
// deleted when its last user ends.
bool cache_write(cache_handle& cache, const char* data, size_t count);
// Sending to the client failed: true when the transfer is to stop (the
// object is given up, unless its body came whole already), false when the
// object goes on loading without the client because others read it or
// continue_aborted is set.
bool cache_client_abort(cache_handle& cache);
// The transfer failed: the object is deleted when its last user ends.
void cache_discard(cache_handle& cache);
// The copy that the handle found was confirmed by its origin: it is written
// anew under its name, with head in place of its stored head
// (old_head_length bytes) and its body as it was, to expire by the rule of
// its URL or at answer_expires (as cache_new). False when it stays as it was
// because others read it too; or when it could not be kept (it is then
// deleted, being stale) or was invalidated meanwhile, while the handle goes
// on reading the old copy. The body is copied outside the lock: meanwhile
// other requests for it miss, and do not store theirs.
bool cache_refresh(cache_handle& cache, const char* head, size_t head_length, uint64_t old_head_length,
                   int64_t answer_expires);
// The stored answer of an object path no longer holds (a change was made to
// its resource): deleted now, or when its last user ends, so that nobody
// gets it again.
void cache_invalidate(const char* path);
// Finishes or releases the handle's object. An object that this handle
// stored becomes complete only when its body was known whole
// (body_complete), every write succeeded, and its size is within limits;
// anything else is deleted.
void cache_end(cache_handle& cache);
