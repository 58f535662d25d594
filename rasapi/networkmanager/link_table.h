// The library's handles: one record per link that a dial started or that
// was found active, shared by the callers' threads and the dial threads.
//
// A record lives while its handle is valid and while its dial thread runs.
// Its thread is joined by the hang-up, or at the latest when the library is
// unloaded: the server unloads it right after hanging up, and no code of the
// library may run after that.
#pragma once

#include "rasapi/rasapi.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ras_link {
    HRASCONN handle = 0;
    std::string name;  // the profile's name, as dialled or found
    // Under link_lock() from here on.
    std::string uuid;                 // the profile's; empty until the dial has found it
    std::string type;                 // the profile's connection type
    std::string device;               // its interface, as last seen
    uint32_t state = RASCS_OpenPort;  // the last progress reported
    uint32_t error = 0;               // the error that ended its dial
    bool dialling = false;            // its dial thread still runs
    bool adopted = false;             // found active, not dialled here
    std::thread thread;               // its dial thread
    std::atomic<bool> stop{false};    // hung up: its dial ends and reports nothing more
};

// Held while reading or writing a record's fields; never while nmcli runs
// or a notifier is called.
std::mutex& link_lock();

// Adds a record and gives it its handle; 0 when the table is full.
HRASCONN add_link(const std::shared_ptr<ras_link>& record);

// The record of handle; null when there is none.
std::shared_ptr<ras_link> find_link(HRASCONN handle);

// Takes the record of handle out of the table, stops its dial and joins its
// thread (unless the caller is that thread: it is joined later); null when
// there is none.
std::shared_ptr<ras_link> remove_link(HRASCONN handle);

// With the lock held: the record of the active connection uuid, the one of
// a dial that has not failed; null when there is none.
std::shared_ptr<ras_link> find_link_of_uuid_locked(const std::string& uuid);

// With the lock held: forgets the records found active whose connection is
// not among active_uuids any more.
void forget_gone_adopted_locked(const std::vector<std::string>& active_uuids);

// The words of the last failure reported with error, for RasGetErrorStringA;
// empty when there were none.
void remember_words(uint32_t error, const std::string& words);
std::string remembered_words(uint32_t error);
