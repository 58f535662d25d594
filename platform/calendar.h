// Calendar records: the broken-down times that the cache stores and the logs
// and statistics print, laid out like the 16-byte Windows SYSTEMTIME so that
// records holding them keep their size on disk.
#pragma once

#include <cstdint>

struct system_time {
    uint16_t year;
    uint16_t month;        // 1 to 12
    uint16_t day_of_week;  // 0 Sunday to 6 Saturday
    uint16_t day;          // 1 to 31
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
};
static_assert(sizeof(system_time) == 16);

system_time utc_now();
system_time local_now();

// Between calendar records in UTC and seconds since 1970. A record that is no
// calendar date (30 February) counts from the days that its month has, as
// timegm() does.
system_time utc_from_unix(int64_t seconds);
int64_t unix_from_utc(const system_time& time);
