// Expiry arithmetic of the cache. The calendar is deliberately coarse (365-day
// years, 30-day months): stamps only need to move forward roughly, and the
// store moves a day that its month lacks (30 February) to the month's end.
#include "server/core/times.h"

static int compare_field(unsigned a, unsigned b)
{
    return a > b ? 1 : (a < b ? -1 : 0);
}

int compare_times(const system_time& a, const system_time& b)
{
    const unsigned left[] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
    const unsigned right[] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
    for (int i = 0; i < 6; i++) {
        int order = compare_field(left[i], right[i]);
        if (order != 0)
            return order;
    }
    return 0;
}

void add_days(system_time& time, unsigned n)
{
    unsigned year = time.year + n / 365;
    unsigned month = time.month + (n % 365) / 30;
    unsigned day = time.day + (n % 365) % 30;

    if (month > 12) {
        month -= 12;
        year++;
    }
    // The carry happens even when the day came in above 30 (31 January plus
    // 30 days is 1 March), so no stamp ends on a 31st by this route.
    if (day > 30) {
        day -= 30;
        month++;
        if (month > 12) {
            month = 1;
            year++;
        }
    }
    time.year = static_cast<uint16_t>(year);
    time.month = static_cast<uint16_t>(month);
    time.day = static_cast<uint16_t>(day);
}
