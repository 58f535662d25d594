/*
 * Tests the calendar helpers on system_time. add_days works in a simplified calendar of 30-day
 * months and 365-day years. compare_times orders by year, month, day, hour, minute and second, and
 * ignores the other fields. make_time fixes the time-of-day fields so each test can check they
 * pass through untouched.
 */
#include "server/core/times.h"

#include <gtest/gtest.h>

static system_time make_time(int year, int month, int day)
{
    // The non-date fields get fixed values: add_days must leave them unchanged, and compare_times
    // must be blind to day_of_week and milliseconds.
    system_time t {};
    t.year = static_cast<uint16_t>(year);
    t.month = static_cast<uint16_t>(month);
    t.day = static_cast<uint16_t>(day);
    t.day_of_week = 3;
    t.hour = 13;
    t.minute = 45;
    t.second = 59;
    t.milliseconds = 250;
    return t;
}

TEST(AddDays, UsesYearsOf365AndMonthsOf30Days)
{
    struct {
        int year, month, day;
        unsigned days;
        int expect_year, expect_month, expect_day;
    } cases[] = {
        {1997, 3, 28, 7, 1997, 4, 5},
        {1997, 1, 31, 30, 1997, 3, 1},  // a 31st carries even without days added to it
        {1997, 12, 25, 10, 1998, 1, 5},
        {1997, 1, 1, 400, 1998, 2, 6},
        {1997, 6, 15, 0, 1997, 6, 15},
        {1997, 6, 30, 0, 1997, 6, 30},
        {1997, 11, 15, 90, 1998, 2, 15},  // the months wrap the year
        {1997, 12, 30, 364, 1999, 1, 4},  // months wrap, then the day carries into month 13
        {1997, 2, 1, 365, 1998, 2, 1},
        {1997, 2, 1, 730, 1999, 2, 1},
    };
    // For example, 1997-01-01 plus 400 expects 1998-02-06. 400 days is one 365-day year plus 35
    // days, and January day 36 carries 30 days into February, leaving day 6.
    for (const auto& c : cases) {
        system_time t = make_time(c.year, c.month, c.day);
        add_days(t, c.days);
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day << " + " << c.days);
        EXPECT_EQ(t.year, c.expect_year);
        EXPECT_EQ(t.month, c.expect_month);
        EXPECT_EQ(t.day, c.expect_day);
        EXPECT_EQ(t.hour, 13);
        EXPECT_EQ(t.minute, 45);
        EXPECT_EQ(t.second, 59);
        EXPECT_EQ(t.milliseconds, 250);
    }
}

TEST(CompareTimes, EachFieldDecidesInTurn)
{
    const system_time base = make_time(1997, 6, 15);
    struct {
        const char* field;
        void (*later)(system_time&);
    } fields[] = {
        {"year", [](system_time& t) { t.year++; }},
        {"month", [](system_time& t) { t.month++; }},
        {"day", [](system_time& t) { t.day++; }},
        {"hour", [](system_time& t) { t.hour++; }},
        {"minute", [](system_time& t) { t.minute++; }},
        {"second", [](system_time& t) { t.second++; }},
    };
    // Each lambda raises exactly one field by one from the same base. The result therefore shows
    // that field alone decides when all others are equal.
    for (const auto& f : fields) {
        system_time later = base;
        f.later(later);
        EXPECT_EQ(compare_times(later, base), 1) << f.field;
        EXPECT_EQ(compare_times(base, later), -1) << f.field;
    }
    EXPECT_EQ(compare_times(base, base), 0);
}

TEST(CompareTimes, HigherFieldOutranksLowerOnes)
{
    system_time a = make_time(1998, 1, 1);
    system_time b = make_time(1997, 12, 31);
    // b's month, day and hour are all larger, yet a is later by year alone. Comparison starts at
    // the highest field and stops at the first difference.
    b.hour = 23;
    EXPECT_EQ(compare_times(a, b), 1);
    EXPECT_EQ(compare_times(b, a), -1);
}

TEST(CompareTimes, IgnoresDayOfWeekAndMilliseconds)
{
    system_time a = make_time(1997, 6, 15);
    system_time b = a;
    b.day_of_week = 0;
    b.milliseconds = 999;
    // Only day_of_week and milliseconds differ here, so the result is 0 both ways.
    EXPECT_EQ(compare_times(a, b), 0);
    EXPECT_EQ(compare_times(b, a), 0);
}
