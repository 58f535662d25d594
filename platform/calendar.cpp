/*
 * Fills the 16-byte calendar records from the C library's broken-down time and back: the current
 * moment in UTC or local time, a count of seconds since 1970, and a record turned into seconds
 * through timegm.
 */
#include "platform/calendar.h"

#include <sys/time.h>

#include <ctime>

namespace {

system_time from_tm(const tm& t, int milliseconds)
{
    system_time s{};
    // tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 2 become year 2024
    // and month 3.
    s.year = static_cast<uint16_t>(t.tm_year + 1900);
    s.month = static_cast<uint16_t>(t.tm_mon + 1);
    s.day_of_week = static_cast<uint16_t>(t.tm_wday);
    s.day = static_cast<uint16_t>(t.tm_mday);
    s.hour = static_cast<uint16_t>(t.tm_hour);
    s.minute = static_cast<uint16_t>(t.tm_min);
    s.second = static_cast<uint16_t>(t.tm_sec);
    s.milliseconds = static_cast<uint16_t>(milliseconds);
    return s;
}

}  // namespace

system_time utc_now()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    tm t{};
    gmtime_r(&now.tv_sec, &t);
    // Microseconds are cut to whole milliseconds: 999999 gives 999.
    return from_tm(t, static_cast<int>(now.tv_usec / 1000));
}

system_time local_now()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    tm t{};
    localtime_r(&now.tv_sec, &t);
    return from_tm(t, static_cast<int>(now.tv_usec / 1000));
}

system_time utc_from_unix(int64_t seconds)
{
    time_t s = static_cast<time_t>(seconds);
    tm t{};
    gmtime_r(&s, &t);
    return from_tm(t, 0);
}

int64_t unix_from_utc(const system_time& time)
{
    tm t{};
    t.tm_year = time.year - 1900;
    t.tm_mon = time.month - 1;
    t.tm_mday = time.day;
    t.tm_hour = time.hour;
    t.tm_min = time.minute;
    t.tm_sec = time.second;
    // day_of_week and milliseconds are not read, and timegm carries out-of-range fields into the
    // next unit.
    return static_cast<int64_t>(timegm(&t));
}
