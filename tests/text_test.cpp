#include "server/core/text.h"

#include <gtest/gtest.h>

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
    for (const auto& c : cases)
        EXPECT_EQ(starts_with(c.text, c.prefix, c.n), c.result) << (c.text ? c.text : "(null)") << " n=" << c.n;
}

TEST(IndexOfChar, FindsTheFirstOccurrence)
{
    EXPECT_EQ(index_of_char("host:80", ':'), 4);
    EXPECT_EQ(index_of_char("a:b:c", ':'), 1);
    EXPECT_EQ(index_of_char(":x", ':'), 0);
    EXPECT_EQ(index_of_char("host", ':'), -1);
    EXPECT_EQ(index_of_char("", ':'), -1);
}
