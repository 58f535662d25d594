// The protocols that the proxy fetches and caches, one row each: scheme,
// default port, the digit that marks an object's expiry stamp, the settings
// and the counters that belong to it.
#pragma once

#include <cstdint>

struct config_record;
struct cache_status;

enum protocol_id : int32_t {
    protocol_http = 0,
    protocol_ftp = 1,
    protocol_gopher = 2,
};

struct protocol_row {
    protocol_id id;
    const char* scheme;                          // compared without regard to case
    uint16_t default_port;
    int stamp_digit;                             // last digit of the expiry minute of its objects
    uint32_t config_record::*ttl_days;           // default time-to-live
    uint32_t config_record::*max_object_kb;      // largest object stored
    uint32_t cache_status::*bytes;
    uint32_t cache_status::*objects;
    uint32_t cache_status::*hits;
    uint32_t cache_status::*created;
};

// The row of a scheme, any letter case; http's for any other scheme, as the
// proxy treats every other scheme as HTTP.
const protocol_row& protocol_of_scheme(const char* scheme);
const protocol_row& protocol_row_of(protocol_id id);
// The row whose stamp digit this is, or nullptr.
const protocol_row* protocol_of_digit(int digit);
