/*
 * Checks and strips the closing fields that the proxy writes into its own answers and into served
 * cache copies. without_closing_fields works backwards from the blank line: "Connection: close"
 * must come last, then a digits-only Age when one is expected, then a Date exactly date_length
 * characters long. Each mismatch is reported as a gtest failure, and a broken layout returns the
 * answer unchanged. The date is parsed strictly and compared with the clock to within
 * allowed_skew_seconds.
 */
#include "tests/support/made_head.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int allowed_skew_seconds = 5;
constexpr size_t date_length = 29;  // "Sun, 06 Nov 1994 08:49:37 GMT"

int count_fields(const std::string& head, const char* name)
{
    size_t name_length = strlen(name);
    int count = 0;
    // Each match starts a line after a CR LF, so the status line is never counted as a field.
    for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        size_t line = at + 2;
        // Requiring more bytes than the name keeps the ':' lookup inside the string, and the name
        // matches in any case.
        if (head.size() - line > name_length && strncasecmp(head.c_str() + line, name, name_length) == 0
            && head[line + name_length] == ':')
            ++count;
    }
    return count;
}

// The date read strictly: the one form, as it would be written again (its
// day of the week too, which timegm works out anew).
bool read_fixdate(const std::string& text, time_t* seconds)
{
    struct tm broken {};
    const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &broken);
    // Any characters left after "GMT" make the date invalid.
    if (end == nullptr || *end != 0)
        return false;
    *seconds = timegm(&broken);
    char again[64];
    size_t n = strftime(again, sizeof again, "%a, %d %b %Y %H:%M:%S GMT", &broken);
    return n == date_length && text == again;
}

// The head's last lines must be the Date, then an Age when age is set, then
// "Connection: close"; answers the text without them.
std::string without_closing_fields(const std::string& answer, bool age)
{
    size_t blank = answer.find("\r\n\r\n");
    if (blank == std::string::npos) {
        ADD_FAILURE() << "no head ended by a blank line in:\n" << answer;
        return answer;
    }
    std::string head = answer.substr(0, blank + 2);
    EXPECT_EQ(count_fields(head, "Date"), 1) << head;
    EXPECT_EQ(count_fields(head, "Age"), age ? 1 : 0) << head;
    EXPECT_EQ(count_fields(head, "Connection"), 1) << head;
    const std::string closing = "\r\nConnection: close\r\n";
    if (head.size() < closing.size() || head.compare(head.size() - closing.size(), closing.size(), closing) != 0) {
        ADD_FAILURE() << "the head does not end with Connection: close:\n" << head;
        return answer;
    }
    size_t end = head.size() - closing.size() + 2;  // where the Connection line starts
    if (age) {
        // Searching from end - 3 skips the CR LF that ends the Age line and finds the one before
        // it, so the value runs from line + 2 to end - 2.
        size_t line = head.rfind("\r\n", end - 3);
        std::string value = line == std::string::npos ? "" : head.substr(line + 2, end - 2 - line - 2);
        if (value.compare(0, 5, "Age: ") != 0 || value.size() == 5
            || value.find_first_not_of("0123456789", 5) != std::string::npos) {
            ADD_FAILURE() << "no plain Age before Connection: close:\n" << head;
            return answer;
        }
        // end now marks the start of the Age line, so the Date check below is the same with or
        // without an Age.
        end = line + 2;
    }
    const std::string date_name = "\r\nDate: ";
    // The Date line is "Date: " (6 bytes), the 29-character date and CR LF, so it starts 37 bytes
    // before end; the check below also needs the CR LF in front of it.
    size_t date_line = end - (date_name.size() - 2) - date_length - 2;
    if (end < date_name.size() + date_length + 2 || head.compare(date_line - 2, date_name.size(), date_name) != 0
        || head.compare(end - 2, 2, "\r\n") != 0) {
        ADD_FAILURE() << "no Date right before " << (age ? "Age" : "Connection: close") << ":\n" << head;
        return answer;
    }
    // Skipping "Date: " leaves just the 29 date characters.
    std::string date = head.substr(date_line + 6, date_length);
    time_t seconds = 0;
    if (!read_fixdate(date, &seconds))
        ADD_FAILURE() << "not an IMF-fixdate: " << date;
    else
        EXPECT_LE(std::llabs(static_cast<long long>(seconds - time(nullptr))), allowed_skew_seconds) << date;
    // Keeps everything up to the line before Date, then the blank line's CR LF and the body, so
    // only the closing lines are dropped.
    return answer.substr(0, date_line) + answer.substr(blank + 2);
}

}  // namespace

std::string without_made_fields(const std::string& answer)
{
    return without_closing_fields(answer, false);
}

std::string without_served_copy_fields(const std::string& answer)
{
    return without_closing_fields(answer, true);
}
