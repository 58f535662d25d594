/*
 * Table-driven tests of the text helpers. They cover whole-text comparison without case,
 * case-sensitive prefix matching bounded by a count, first-character search, and escaping of
 * control bytes into a fixed-size log buffer.
 */
#include "server/core/log.h"
#include "server/core/text.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(EqualsNoCase, ComparesWholeTextsWithoutCase)
{
    struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"Content-Length", "content-length", true},
        {"GET", "get", true},
        {"", "", true},
        {"HTTP", "HTTPS", false},
        {"HTTPS", "HTTP", false},
        {"GET", "GET ", false},
        {"Host", "Hosz", false},
        {"", "x", false},
        {nullptr, "x", false},
        {"x", nullptr, false},
        {nullptr, nullptr, false},
    };
    // A null on either side fails the comparison, even when both are null. A trailing blank or one
    // extra character also makes the texts unequal.
    for (const auto& c : cases)
        EXPECT_EQ(equals_no_case(c.a, c.b), c.equal) << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)");
}

TEST(StartsWith, ComparesTheFirstCharactersWithCase)
{
    struct {
        const char* text;
        const char* prefix;
        int n;
        bool result;
    } cases[] = {
        {"/admin/images/logo.gif", "/admin", 6, true},
        {"/admin", "/admin", 6, true},
        {"/Admin", "/admin", 6, false},
        {"/adm", "/admin", 6, false},
        {"/managerial", "/manager", 8, true},
        // stops at a common terminator, as strncmp does
        {"/admin", "/admin", 20, true},
        {"/admin/x", "/admin", 20, false},
        {nullptr, "/admin", 6, false},
    };
    // With n=20, past both ends, "/admin" against "/admin" matches at the shared terminator.
    // "/admin/x" differs at position 6, where the text has '/' and the prefix has ended.
    for (const auto& c : cases)
        EXPECT_EQ(starts_with(c.text, c.prefix, c.n), c.result) << (c.text ? c.text : "(null)") << " n=" << c.n;
}

TEST(IndexOfChar, FindsTheFirstOccurrence)
{
    // The result is a zero-based index, or -1 when the character is absent, including in an empty
    // text.
    EXPECT_EQ(index_of_char("host:80", ':'), 4);
    EXPECT_EQ(index_of_char("a:b:c", ':'), 1);
    EXPECT_EQ(index_of_char(":x", ':'), 0);
    EXPECT_EQ(index_of_char("host", ':'), -1);
    EXPECT_EQ(index_of_char("", ':'), -1);
}

TEST(EscapeLogText, ControlBytesAsEscapesNeverCutHalfWay)
{
    struct {
        const char* text;
        size_t size;
        const char* shown;
    } cases[] = {
        {"HTTP/1.0 200 OK", 64, "HTTP/1.0 200 OK"},
        {"a\x01" "b\x1b[2Jc", 64, "a\\x01b\\x1B[2Jc"},
        {"tab\tstays\x7f", 64, "tab\tstays\\x7F"},
        {"ab\x01", 6, "ab"},   // the escape would not fit whole
        {"ab\x01", 7, "ab\\x01"},
        {"", 1, ""},
    };
    for (const auto& c : cases) {
        char out[64];
        // Filling with '#' first shows that escape_log_text writes its own terminator, because
        // EXPECT_STREQ would otherwise read into the fill.
        memset(out, '#', sizeof out);
        // "ab\x01" escapes to "ab\\x01", which needs 2+4+1 = 7 bytes. With size 6 the escape is
        // left out entirely rather than cut, and the output stays "ab".
        escape_log_text(c.text, out, c.size);
        EXPECT_STREQ(c.shown, out) << c.text;
    }
}
