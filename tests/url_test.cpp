/*
 * Tests the URL helpers from server/core/url.h: hex pair values, in-place unescaping, in-place
 * escaping that truncates to a size, and Base64 decoding into a bounded buffer. Each input sits in
 * a heap buffer of its exact size, or a guard byte sits just past the size the function is given.
 * A read past the end then shows up under the sanitizer, and a write past it shows up as a changed
 * guard. The table-driven tests attach the case text to each failure.
 */
#include "server/core/url.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// Inputs live in heap buffers of their exact size, so that the sanitizer
// catches any read past the terminator.
static std::vector<char> exact_copy(const char* text)
{
    // The +1 copies the terminator too, so "a%20b" gives a vector of 6 bytes with nothing after
    // the NUL.
    return std::vector<char>(text, text + std::strlen(text) + 1);
}

// Filled into bytes that the function under test must not touch; seeing a different value there
// afterwards means it wrote too far.
constexpr char guard = '\x5a';

TEST(HexPairValue, AcceptsBothCases)
{
    // The first character is the high nibble and the second is the low one, in either case:
    // '4','1' gives 0x41 and 'f','F' gives 0xff.
    EXPECT_EQ(hex_pair_value('4', '1'), 0x41);
    EXPECT_EQ(hex_pair_value('f', 'F'), 0xff);
    EXPECT_EQ(hex_pair_value('A', '0'), 0xa0);
    EXPECT_EQ(hex_pair_value('0', '0'), 0x00);
}

// Only a '%' followed by two hex digits is decoded; anything else is copied as it is. So "%%41"
// keeps the first '%' and decodes "%41" to 'A'. "%00" decodes to a real NUL that the returned
// length counts, so callers must use the length rather than strlen.
TEST(UnescapeUrl, DecodesOnlyCompleteEscapes)
{
    struct {
        const char* text;
        std::string expect;
    } cases[] = {
        {"a%20b", "a b"},
        {"%41%62c", "Abc"},
        {"%7e%7E", "~~"},
        {"no escapes", "no escapes"},
        {"", ""},
        {"100%", "100%"},
        {"x%4", "x%4"},
        {"%zz", "%zz"},
        {"%4g", "%4g"},
        {"%%41", "%A"},
        {"%00", std::string(1, '\0')},
        {"a%00b", std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        std::vector<char> buffer = exact_copy(c.text);
        size_t length = unescape_url(buffer.data());
        // Decoding only shrinks the text, so the length must lie inside the buffer, where the
        // terminator is then checked.
        ASSERT_LT(length, buffer.size()) << c.text;
        EXPECT_EQ(std::string(buffer.data(), length), c.expect) << c.text;
        EXPECT_EQ(buffer[length], '\0') << c.text;
    }
}

// Space, '&', '%', '?' and '+' become '%' plus two lower-case hex digits: "50%?x+y" becomes
// "50%25%3fx%2by".
TEST(EscapeUrl, EscapesTheFiveCharactersInLowerCaseHex)
{
    struct {
        const char* text;
        const char* expect;
    } cases[] = {
        {"a b&c", "a%20b%26c"},
        {"50%?x+y", "50%25%3fx%2by"},
        {"read me.txt", "read%20me.txt"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s", c.text);
        escape_url(buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.expect) << c.text;
    }
}

// The size counts the terminator, and an escape is written whole or not at all. For "a&b" with
// size 4, 'a' plus "%26" plus NUL needs 5 bytes, so only "a" is kept. With size 5 the escape fits
// and 'b' is dropped. For "a b c" with size 8, the second "%20" would need 9 bytes, so the text
// stops at "a%20b".
TEST(EscapeUrl, TruncatesBeforeAnEscapeThatDoesNotFit)
{
    struct {
        const char* text;
        size_t size;
        const char* expect;
    } cases[] = {
        {"", 1, ""},
        {"&", 2, ""},
        {"a&b", 4, "a"},
        {"a&b", 5, "a%26"},
        {"a&b", 6, "a%26b"},
        {"a&b", 7, "a%26b"},
        {"ab&", 5, "ab"},
        {"ab&", 6, "ab%26"},
        {"a b c", 6, "a%20b"},
        {"a b c", 7, "a%20b"},
        {"a b c", 8, "a%20b"},
        {"a b c", 9, "a%20b%20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " in " << c.size);
        ASSERT_LE(std::strlen(c.text) + 1, c.size);
        // One byte longer than the size handed over, with the guard at index size.
        std::vector<char> buffer(c.size + 1, guard);
        std::memcpy(buffer.data(), c.text, std::strlen(c.text) + 1);
        escape_url(buffer.data(), c.size);
        EXPECT_STREQ(buffer.data(), c.expect);
        EXPECT_EQ(buffer[c.size], guard);
    }
}

// With size 0 not even a terminator may be written, so all four bytes, the guard included, must
// stay as they were.
TEST(EscapeUrl, SizeZeroWritesNothing)
{
    char buffer[4] = {'a', ' ', '\0', guard};
    escape_url(buffer, 0);
    EXPECT_EQ(std::string(buffer, 4), std::string("a \0\x5a", 4));
}

// Leading white space is skipped, and decoding stops at the first character outside the alphabet.
// For example, a space inside "dXNl cjpwYXNz" leaves "use", and a leading '=' leaves nothing. A
// group cut short still yields its whole bytes, but a single leftover character, as in "QUJDR",
// adds none.
TEST(DecodeBase64, DecodesUpToTheFirstCharacterOutsideTheAlphabet)
{
    struct {
        const char* text;
        std::string expect;
    } cases[] = {
        {"dXNlcjpwYXNz", "user:pass"},
        {" \t dXNlcjpwYXNz", "user:pass"},
        {"dXNlcjpwYXNz\r\n", "user:pass"},
        {"dXNlcg==", "user"},
        {"dXNlcjE=", "user1"},
        {"dXNlcg=ZZZZ", "user"},
        {"dXNl cjpwYXNz", "use"},
        // groups cut short without padding
        {"dXNlcg", "user"},
        {"dXNlcjE", "user1"},
        {"QUJDR", "ABC"},  // a character alone encodes no whole byte
        {"AP8=", std::string("\0\xff", 2)},
        {"", ""},
        {"   ", ""},
        {"=dXNl", ""},
    };
    for (const auto& c : cases) {
        std::vector<char> text = exact_copy(c.text);
        char out[64];
        // Pre-filled with the guard so that a missing terminator after the decoded bytes is seen.
        std::memset(out, guard, sizeof out);
        size_t length = decode_base64(text.data(), out, sizeof out);
        EXPECT_EQ(std::string(out, length), c.expect) << c.text;
        EXPECT_EQ(out[length], '\0') << c.text;
    }
}

TEST(DecodeBase64, NeverWritesPastTheBuffer)
{
    // "dXNlcjpwYXNz" is "user:pass", 9 bytes. At most size - 1 bytes are
    // decoded, and only whole ones: a cut answer is a prefix of the text.
    struct {
        size_t size;
        const char* expect;
    } cases[] = {
        {1, ""},
        {2, "u"},
        {3, "us"},
        {4, "use"},
        {5, "user"},
        {6, "user:"},
        {7, "user:p"},
        {8, "user:pa"},
        {9, "user:pas"},
        {10, "user:pass"},
        {11, "user:pass"},
    };
    std::vector<char> text = exact_copy("dXNlcjpwYXNz");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size);
        std::vector<char> out(c.size + 1, guard);
        // With size 4 at most 3 bytes fit before the terminator, giving "use".
        size_t length = decode_base64(text.data(), out.data(), c.size);
        ASSERT_LT(length, c.size);
        EXPECT_EQ(std::string(out.data(), length), c.expect);
        EXPECT_EQ(out[length], '\0');
        EXPECT_EQ(out[c.size], guard);
    }
}

TEST(DecodeBase64, SizeZeroWritesNothing)
{
    char out = guard;
    // Size 0 returns 0 and leaves the single byte alone, not writing even a terminator.
    EXPECT_EQ(decode_base64("dXNlcjpwYXNz", &out, 0), 0u);
    EXPECT_EQ(out, guard);
}
