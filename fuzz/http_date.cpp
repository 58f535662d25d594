// HTTP dates as origins send them in Date and Expires.
//
// A text that reads as a date names a real moment of years 0 to 9999 (or
// the leap second after it), and that moment written in each of the three
// forms reads back as itself; the two-digit year of the middle form is
// placed within 50 years of now.
//
// Input: the text of the field value.
#include "server/http/http_date.h"

#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int64_t first_second = -62167219200;  // 0000-01-01 00:00:00
constexpr int64_t last_second = 253402300800;   // 9999-12-31 23:59:60

const char* const short_days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const long_days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

tm broken_down(int64_t seconds)
{
    time_t t = static_cast<time_t>(seconds);
    tm out{};
    FUZZ_CHECK(gmtime_r(&t, &out) != nullptr);
    return out;
}

bool reads_back(const char* text, int length, int64_t now, int64_t expected)
{
    int64_t seconds = 0;
    return length > 0 && parse_http_date(text, static_cast<size_t>(length), now, &seconds) && seconds == expected;
}

void check_round_trips(int64_t seconds, int64_t now)
{
    tm t = broken_down(seconds);
    int year = t.tm_year + 1900;
    if (year > 9999)
        return;  // the leap second after the last day of 9999
    char text[64];
    int n = snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", short_days[t.tm_wday], t.tm_mday,
                     months[t.tm_mon], year, t.tm_hour, t.tm_min, t.tm_sec);
    FUZZ_CHECK(reads_back(text, n, now, seconds));
    n = snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %04d", short_days[t.tm_wday], months[t.tm_mon],
                 t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, year);
    FUZZ_CHECK(reads_back(text, n, now, seconds));
    int year_now = broken_down(now).tm_year + 1900;
    if (year > year_now - 50 && year <= year_now + 50) {
        n = snprintf(text, sizeof text, "%s, %02d-%s-%02d %02d:%02d:%02d GMT", long_days[t.tm_wday], t.tm_mday,
                     months[t.tm_mon], year % 100, t.tm_hour, t.tm_min, t.tm_sec);
        FUZZ_CHECK(reads_back(text, n, now, seconds));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The text lies in a buffer of its own size: a read past it is caught.
    std::vector<char> text(data, data + size);
    for (int64_t now : {int64_t{0}, int64_t{1700000000}, int64_t{4102444800}}) {
        int64_t seconds = 0;
        if (!parse_http_date(text.data(), text.size(), now, &seconds))
            continue;
        FUZZ_CHECK(seconds >= first_second && seconds <= last_second);
        check_round_trips(seconds, now);
    }
    return 0;
}
