// The POP3 tunnel's opening: what it answers before the USER line.
#include "server/side/pop3_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One line sent before USER, the step pop3_take_line must choose for it, and the text it must
// answer with.
struct line_case {
    const char* line;
    pop3_next next;
    const char* answer;  // nullptr: none
};

// The CAPA reply names USER as the only capability, as a multi-line answer closed by a lone dot.
constexpr const char* capa = "+OK\r\nUSER\r\n.\r\n";
constexpr const char* user_first = "-ERR USER first\r\n";

TEST(Pop3Opening, EachLineBeforeUser)
{
    // Commands match without regard to case. "USERX" is not USER. A USER with no name after it
    // ends the session instead of answering.
    const line_case cases[] = {
        {"CAPA", pop3_next::answer_and_read, capa},
        {"capa", pop3_next::answer_and_read, capa},
        {"STAT", pop3_next::answer_and_read, user_first},
        {"PASS secret", pop3_next::answer_and_read, user_first},
        {"USERX bob", pop3_next::answer_and_read, user_first},
        {"", pop3_next::answer_and_read, user_first},
        {"QUIT", pop3_next::answer_and_close, "+OK\r\n"},
        {"quit", pop3_next::answer_and_close, "+OK\r\n"},
        {"USER bob", pop3_next::user, nullptr},
        {"user Bob", pop3_next::user, nullptr},
        {"USER", pop3_next::close, nullptr},
        {"USER ", pop3_next::close, nullptr},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh opening for each case, so the count of lines seen does not carry over between
        // cases.
        pop3_opening opening{};
        // Preset to a value that no case expects, so a case without an answer proves
        // pop3_take_line wrote nullptr rather than leaving the pointer as it was.
        const char* answer = "untouched";
        EXPECT_EQ(c.next, pop3_take_line(opening, c.line, &answer));
        if (c.answer == nullptr)
            EXPECT_EQ(nullptr, answer);
        else
            EXPECT_STREQ(c.answer, answer);
    }
}

TEST(Pop3Opening, AtMostFiveLinesBeforeUser)
{
    for (bool sixth_is_user : {false, true}) {
        SCOPED_TRACE(sixth_is_user ? "then USER" : "then another");
        pop3_opening opening{};
        const char* answer = nullptr;
        // Five lines other than USER are answered. The sixth is accepted only if it is USER, and
        // any other sixth line closes the session.
        const char* lines[] = {"CAPA", "STAT", "NOOP", "CAPA", "LIST"};
        for (const char* line : lines)
            ASSERT_EQ(pop3_next::answer_and_read, pop3_take_line(opening, line, &answer));
        EXPECT_EQ(sixth_is_user ? pop3_next::user : pop3_next::close,
                  pop3_take_line(opening, sixth_is_user ? "USER bob" : "CAPA", &answer));
    }
}

TEST(Pop3Opening, UserNameIsWhatFollowsTheCommand)
{
    // The name is the rest of the line after the command and a space, with case and inner spaces
    // kept. It is empty when nothing follows, or when the line is shorter than the command.
    EXPECT_STREQ("bob", pop3_user_name("USER bob"));
    EXPECT_STREQ("Bob Smith", pop3_user_name("user Bob Smith"));
    EXPECT_STREQ("", pop3_user_name("USER"));
    EXPECT_STREQ("", pop3_user_name("US"));
}

}  // namespace
