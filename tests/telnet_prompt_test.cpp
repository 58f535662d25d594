// The telnet tunnel's prompt fed byte by byte, and the destination read
// from the typed line.
#include "server/side/telnet_prompt.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Outcome of feeding one byte string to a fresh prompt: the last answer, how many bytes were
// consumed, which bytes the prompt asked to echo, and the prompt's line and kept negotiation once
// feeding stopped.
struct fed {
    telnet_take last = telnet_take::more;
    size_t taken = 0;      // bytes taken until the first answer other than more
    // Only bytes for which telnet_prompt_take set its echo flag, in the order they were fed.
    std::string echoed;
    std::string line;
    // Copy of the negotiation bytes the prompt kept aside for the destination.
    std::string negotiation;
};

// Begins a new prompt before the first byte and stops at the first answer other than more, so
// bytes after a finished line are never fed, such as the x after CR NUL in one of the cases.
fed feed(const std::string& bytes)
{
    telnet_prompt prompt;
    telnet_prompt_begin(prompt);
    fed result;
    for (char c : bytes) {
        // Reset for every byte, so a byte counts as echoed only if this very call set the flag.
        bool echo = false;
        // The cast keeps values from 128 up, such as 255, from reaching the prompt as negative
        // numbers.
        result.last = telnet_prompt_take(prompt, static_cast<unsigned char>(c), &echo);
        ++result.taken;
        if (echo)
            result.echoed += c;
        if (result.last != telnet_take::more)
            break;
    }
    // Read after the loop, so a case that ends still typing shows the partial line.
    result.line = prompt.line;
    // The negotiation is raw unsigned bytes with a length, not a terminated string, so it is
    // copied by length and may hold any byte.
    result.negotiation.assign(reinterpret_cast<const char*>(prompt.negotiation), prompt.negotiation_length);
    return result;
}

// Builds a string from byte values, so bytes above 127 can be written as plain numbers.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

// Command sequences used by the cases; kept negotiation is compared against these exact strings.
const std::string iac = bytes({255});
const std::string will_echo = bytes({255, 251, 1});
const std::string do_echo = bytes({255, 253, 1});
const std::string dont_echo = bytes({255, 254, 1});
const std::string do_sga = bytes({255, 253, 3});
const std::string will_ttype = bytes({255, 251, 24});

TEST(TelnetPrompt, TypedLineEchoAndNegotiation)
{
    // Each case gives the input, the expected last answer, line, echoed bytes and kept
    // negotiation; an empty echoed string means the prompt never asked for echo.
    struct {
        const char* what;
        std::string in;
        telnet_take last;
        std::string line, echoed, negotiation;
    } cases[] = {
        {"CR LF ends a line", "host 2323\r\n", telnet_take::line_ended, "host 2323", "", ""},
        {"CR NUL ends a line", std::string("host\r\0x", 7), telnet_take::line_ended, "host", "", ""},
        {"LF alone ends a line", "host\n", telnet_take::line_ended, "host", "", ""},
        {"an empty line", "\r\n", telnet_take::line_ended, "", "", ""},
        {"DO ECHO turns echo on and stays here", do_echo + "ab\r\n", telnet_take::line_ended, "ab", "ab\r", ""},
        {"DONT ECHO is absorbed, no echo", dont_echo + "ab\n", telnet_take::line_ended, "ab", "", ""},
        {"only the first word about ECHO is absorbed", dont_echo + do_echo + "a\n", telnet_take::line_ended, "a",
         "", do_echo},
        {"other options are kept for the destination, in order", do_sga + "h" + will_ttype + "\n",
         telnet_take::line_ended, "h", "", do_sga + will_ttype},
        {"echo follows its answer among other options", do_sga + do_echo + "x\n", telnet_take::line_ended, "x",
         "x\n", do_sga},
        {"IAC IAC is kept as it came", iac + iac + "a\n", telnet_take::line_ended, "a", "", iac + iac},
        {"IAC and another command is kept", bytes({255, 241}) + "a\n", telnet_take::line_ended, "a", "",
         bytes({255, 241})},
        {"backspace removes the last character", do_echo + "hox\bst\n", telnet_take::line_ended, "host",
         "hox\bst\n", ""},
        {"DEL works as backspace", "hox\x7fst\n", telnet_take::line_ended, "host", "", ""},
        {"backspace on an empty line", "\b\ba\n", telnet_take::line_ended, "a", "", ""},
        {"NUL in the line means nothing", std::string("a\0b\n", 4), telnet_take::line_ended, "ab", "", ""},
        {"still typing", "hos", telnet_take::more, "hos", "", ""},
    };
    for (const auto& c : cases) {
        // Labels any failing expectation with the case's description.
        SCOPED_TRACE(c.what);
        fed result = feed(c.in);
        EXPECT_EQ(c.last, result.last);
        EXPECT_EQ(c.line, result.line);
        EXPECT_EQ(c.echoed, result.echoed);
        EXPECT_EQ(c.negotiation, result.negotiation);
    }
}

TEST(TelnetPrompt, LimitsOfTheLineAndOfTheNegotiation)
{
    // A line of exactly telnet_line_limit characters is still accepted whole.
    fed longest = feed(std::string(telnet_line_limit, 'a') + "\n");
    EXPECT_EQ(telnet_take::line_ended, longest.last);
    EXPECT_EQ(telnet_line_limit, longest.line.size());

    // With echo on, feeding stops at the first character past the limit: taken counts the option
    // plus limit+1 characters, so the newline is never fed, and only the characters that fit were
    // echoed.
    fed too_long = feed(do_echo + std::string(telnet_line_limit + 1, 'a') + "\n");
    EXPECT_EQ(telnet_take::line_too_long, too_long.last);
    EXPECT_EQ(do_echo.size() + telnet_line_limit + 1, too_long.taken);
    EXPECT_EQ(std::string(telnet_line_limit, 'a'), too_long.echoed);  // the 99th is not echoed

    // Backspace makes room again.
    fed corrected = feed(std::string(telnet_line_limit, 'a') + "\b" + "b\n");
    // A backspace at full length frees one place, so the next character fits and the line ends
    // normally.
    EXPECT_EQ(telnet_take::line_ended, corrected.last);

    // Repeated options fill the buffer; the ASSERT checks the limit is a whole number of them, so
    // the buffer is exactly full.
    std::string full;
    while (full.size() < telnet_negotiation_limit)
        full += will_ttype;
    ASSERT_EQ(telnet_negotiation_limit, full.size());
    fed kept = feed(full + "h\n");
    EXPECT_EQ(telnet_take::line_ended, kept.last);
    EXPECT_EQ(full, kept.negotiation);

    // One option more overflows, and the answer comes on its first byte, so taken is full.size() +
    // 1.
    fed over = feed(full + will_ttype);
    EXPECT_EQ(telnet_take::negotiation_too_long, over.last);
    EXPECT_EQ(full.size() + 1, over.taken);
}

TEST(TelnetPrompt, DestinationFromTheLine)
{
    // 63 characters is the longest name accepted; 64 gives name_too_long.
    const std::string name63(63, 'n');
    struct {
        std::string line;
        telnet_destination_result result;
        std::string name;
        uint16_t port;
    } cases[] = {
        {"", telnet_destination_result::empty, "telnet", 23},
        {"  \t ", telnet_destination_result::empty, "telnet", 23},
        {"host", telnet_destination_result::named, "host", 23},
        {"host 2323", telnet_destination_result::named, "host", 2323},
        {" host\t110  ", telnet_destination_result::named, "host", 110},
        {"host 1", telnet_destination_result::named, "host", 1},
        {"host 65535", telnet_destination_result::named, "host", 65535},
        {name63, telnet_destination_result::named, name63, 23},
        {name63 + "n", telnet_destination_result::name_too_long, "", 23},
        {name63 + "n 25", telnet_destination_result::name_too_long, "", 23},
        {"host 0", telnet_destination_result::bad_port, "host", 23},
        {"host 65536", telnet_destination_result::bad_port, "host", 23},
        {"host 4294967319", telnet_destination_result::bad_port, "host", 23},
        {"host -1", telnet_destination_result::bad_port, "host", 23},
        {"host 23x", telnet_destination_result::bad_port, "host", 23},
        {"host telnet", telnet_destination_result::bad_port, "host", 23},
        {"host 23 more", telnet_destination_result::bad_port, "host", 23},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.line + "\"");
        // One more than telnet_name_limit leaves room for the terminator.
        char name[telnet_name_limit + 1];
        uint16_t port = 0;
        // Port starts at 0 here, so the expected 23 in every failing case shows the default is
        // written even when the result is an error; an empty line gives the name telnet.
        EXPECT_EQ(c.result, telnet_destination(c.line.c_str(), name, &port));
        EXPECT_EQ(c.name, name);
        EXPECT_EQ(c.port, port);
    }
}

TEST(TelnetPrompt, TextShownOnTheTerminalHasNoControlBytes)
{
    char out[16];
    // ESC, 0xff, DEL and tab each become a question mark while the printable bytes pass through.
    terminal_safe_text("\x1b[2Jok\xff\x7f\t", out, sizeof out);
    EXPECT_STREQ("?[2Jok???", out);
    char small[4];
    // The output is cut to fit its size with the terminator: four bytes hold three characters.
    terminal_safe_text("abcdef", small, sizeof small);
    EXPECT_STREQ("abc", small);
}

}  // namespace
