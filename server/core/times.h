// Arithmetic on calendar records as the cache uses it for expiry stamps.
#pragma once

#include "platform/calendar.h"

// 1 when a is later than b, -1 when earlier, 0 when equal; year, month, day,
// hour, minute and second count, day of week and milliseconds do not.
int compare_times(const system_time& a, const system_time& b);

// Moves the date n days forward on a calendar of 365-day years and 30-day
// months; the time of day stays. 30 days from 31 January give 1 March.
void add_days(system_time& time, unsigned n);
