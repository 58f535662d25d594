/*
 * Parses the three HTTP date forms with a cursor that advances only on a whole match, and formats
 * the first form. Each form parser takes the cursor by value, so parse_http_date can try the next
 * form from the same start. The fields a form fills are checked against the calendar only
 * afterwards, then turned into seconds through a count of days.
 */
#include "server/http/http_date.h"

#include <cstdio>
#include <ctime>

namespace {

constexpr const char* short_days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* long_days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct cursor {
    const char* p;
    const char* end;
};

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Matches the whole literal without regard to case. On a mismatch or at the end of input, c is
// left where it was.
bool take(cursor& c, const char* literal)
{
    const char* p = c.p;
    for (; *literal != 0; ++literal, ++p)
        if (p == c.end || lower(*p) != lower(*literal))
            return false;
    c.p = p;
    return true;
}

// One of the names, whole: index of the one taken, or -1.
template <size_t n>
int take_name(cursor& c, const char* const (&names)[n])
{
    // Names are tried in table order and the first whole match wins. The cursor moves only for
    // that one.
    for (size_t i = 0; i < n; ++i) {
        cursor tried = c;
        if (take(tried, names[i])) {
            c = tried;
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool take_month(cursor& c, int* month)
{
    *month = take_name(c, months) + 1;
    // take_name's -1 becomes 0, which fails, and Jan becomes 1.
    return *month > 0;
}

bool take_digits(cursor& c, int count, int* value)
{
    int v = 0;
    // Takes exactly count digits, with no sign or blank. On failure c.p has moved partway, which
    // does not matter because every form parser works on its own copy.
    for (int i = 0; i < count; ++i, ++c.p) {
        if (c.p == c.end || *c.p < '0' || *c.p > '9')
            return false;
        v = v * 10 + (*c.p - '0');
    }
    *value = v;
    return true;
}

struct date_fields {
    int year, month, day, hour, minute, second;
};

bool take_time(cursor& c, date_fields& d)
{
    return take_digits(c, 2, &d.hour) && take(c, ":") && take_digits(c, 2, &d.minute) && take(c, ":")
           && take_digits(c, 2, &d.second);
}

bool leap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool valid(const date_fields& d)
{
    static const int days_of[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d.month < 1 || d.month > 12 || d.day < 1)
        return false;
    int last = d.month == 2 && leap(d.year) ? 29 : days_of[d.month - 1];
    // 60: a leap second, which the grammar allows.
    return d.day <= last && d.hour <= 23 && d.minute <= 59 && d.second <= 60;
}

// Days from 1970-01-01 to the date on the proleptic Gregorian calendar.
int64_t days_from_civil(int year, int month, int day)
{
    // Counts years from March, so February's leap day falls at the end of a counted year, and each
    // era of 400 years holds 146097 days. Tracing 1970-01-01: y is 1969, era 4, year_of_era 369,
    // day_of_year 306, day_of_era 135080, and 4 * 146097 + 135080 - 719468 gives 0.
    int64_t y = year - (month <= 2 ? 1 : 0);
    // Floors the division for negative years, so a year below 0 falls in the era below rather than
    // in era 0.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t year_of_era = y - era * 400;
    int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

int year_of(int64_t seconds)
{
    time_t t = static_cast<time_t>(seconds);
    tm broken{};
    // A time that gmtime_r cannot break down places two-digit years as if now fell in 1970.
    if (gmtime_r(&t, &broken) == nullptr)
        return 1970;
    return broken.tm_year + 1900;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool imf_fixdate(cursor c, date_fields& d)
{
    d = {};
    return take_name(c, short_days) >= 0 && take(c, ", ") && take_digits(c, 2, &d.day) && take(c, " ")
           && take_month(c, &d.month) && take(c, " ") && take_digits(c, 4, &d.year)
           && take(c, " ") && take_time(c, d) && take(c, " GMT") && c.p == c.end;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
bool rfc850_date(cursor c, int64_t now, date_fields& d)
{
    d = {};
    int two_digits = 0;
    if (!(take_name(c, long_days) >= 0 && take(c, ", ") && take_digits(c, 2, &d.day) && take(c, "-")
          && take_month(c, &d.month) && take(c, "-") && take_digits(c, 2, &two_digits)
          && take(c, " ") && take_time(c, d) && take(c, " GMT") && c.p == c.end))
        return false;
    int year_now = year_of(now);
    // Within fifty years of now either way: more than fifty ahead is the
    // last century, fifty or more behind the next.
    d.year = year_now - year_now % 100 + two_digits;
    if (d.year > year_now + 50)
        d.year -= 100;
    else if (d.year <= year_now - 50)
        d.year += 100;
    return true;
}

// "Sun Nov  6 08:49:37 1994"
bool asctime_date(cursor c, date_fields& d)
{
    d = {};
    if (!(take_name(c, short_days) >= 0 && take(c, " ") && take_month(c, &d.month)
          && take(c, " ")))
        return false;
    // asctime pads a one-digit day with a blank. After the month's blank, a second blank means one
    // digit follows; otherwise two digits must.
    if (!(take(c, " ") ? take_digits(c, 1, &d.day) : take_digits(c, 2, &d.day)))
        return false;
    return take(c, " ") && take_time(c, d) && take(c, " ") && take_digits(c, 4, &d.year) && c.p == c.end;
}

}  // namespace

bool parse_http_date(const char* text, size_t length, int64_t now, int64_t* seconds)
{
    cursor c{text, text + length};
    date_fields d{};
    // imf_fixdate is tried first. Each later try zeroes d again and starts from the unchanged c.
    if (!imf_fixdate(c, d) && !rfc850_date(c, now, d) && !asctime_date(c, d))
        return false;
    if (!valid(d))
        return false;
    *seconds = days_from_civil(d.year, d.month, d.day) * 86400 + d.hour * 3600 + d.minute * 60 + d.second;
    return true;
}

void format_http_date(int64_t now, char* out, size_t size)
{
    static const char days[][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char months[][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t t = static_cast<time_t>(now);
    struct tm broken {};
    if (gmtime_r(&t, &broken) == nullptr) {
        snprintf(out, size, "Thu, 01 Jan 1970 00:00:00 GMT");
        return;
    }
    // The % 7 and % 12 keep the table indices in range whatever gmtime_r fills in.
    snprintf(out, size, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[broken.tm_wday % 7], broken.tm_mday,
             months[broken.tm_mon % 12], broken.tm_year + 1900, broken.tm_hour, broken.tm_min, broken.tm_sec);
}
