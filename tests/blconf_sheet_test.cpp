// BLConf's property sheet, driven as a user would through its controls (found
// by their identifiers) under the offscreen platform; the configuration file
// is written byte by byte at the record's offsets and read back the same way.
#include "tool/dialogs.h"
#include "tool/pages.h"
#include "tool/sheet.h"
#include "tool/sheet_dialup.h"
#include "tool/sheet_messages.h"
#include "tool/sheet_start.h"
#include "tool/sheet_up_down.h"
#include "tool/system_info.h"

#include "config/config.h"
#include "tests/support/simulated_dialup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFocusEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest/QTest>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The messages shown, and the answers the "user" gives, in order.
std::vector<QString> messages;
// Tests fill this queue before a click that raises a question. Each shown message takes one answer
// from the front. Once the queue is empty, every further message is answered ok, so tests that
// script nothing still get past plain notices.
std::deque<message_answer> answers;

// Installed as message_hook in SetUp, so the sheet's messages are recorded here instead of being
// shown and waiting for a user. The text is appended to messages and the next scripted answer is
// returned; the first three parameters are ignored.
message_answer scripted_message(QWidget*, message_kind, const QString&, const QString& text)
{
    messages.push_back(text);
    if (answers.empty())
        return message_answer::ok;
    message_answer answer = answers.front();
    answers.pop_front();
    return answer;
}

// Reads the whole file in binary mode. A missing file gives an empty string, because the unopened
// stream yields no characters.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates or truncates the file and writes the bytes unchanged. Binary mode keeps zero bytes and
// line ends exactly as given.
void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Stores v little-endian, lowest byte first. For example, 8080 (0x1F90) becomes 0x90 at at and
// 0x1F at at + 1. The string must already be long enough, because nothing grows it.
void put_u16(std::string& b, size_t at, uint16_t v)
{
    b[at] = static_cast<char>(v & 0xff);
    b[at + 1] = static_cast<char>(v >> 8);
}

// Stores four bytes lowest first, the same layout as put_u16. For example, 9000 (0x2328) gives 28
// 23 00 00.
void put_u32(std::string& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Copies the characters up to, but not including, the terminator. The field's closing zero comes
// from the buffer already being zero, so the field must be zero-filled beyond the text. With
// inverted set, each byte is stored as its bitwise complement, which is how the admin user and
// password are written below.
void put_text(std::string& b, size_t at, const char* text, bool inverted = false)
{
    for (size_t i = 0; text[i]; ++i)
        b[at + i] = inverted ? static_cast<char>(~static_cast<unsigned char>(text[i])) : text[i];
}

// Rebuilds the value by folding from the highest byte down to the lowest, the inverse of put_u32.
// Each byte goes through unsigned char, so bytes above 127 are not sign-extended into the result.
uint32_t get_u32(const std::string& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    return v;
}

// Two bytes, lowest first, read back the same way put_u16 wrote them.
uint16_t get_u16(const std::string& b, size_t at)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                 static_cast<unsigned char>(b[at + 1]) << 8);
}

// Returns the field's text up to its first zero, or the whole width if the field holds no zero,
// since find then gives npos. Trailing blanks survive because only a zero ends the text.
std::string get_text(const std::string& b, size_t at, size_t width)
{
    std::string field = b.substr(at, width);
    return field.substr(0, field.find('\0'));
}

// A file as another program could have written it: every field at its
// offset, a TTL rule, three access patterns and a POP user after the record.
std::string fixture_bytes()
{
    // The fixed record is 912 zero bytes. Every list record is appended after it, in the order the
    // counts below describe.
    std::string b(912, '\0');
    // Proxy port: two bytes at offset 0. The Network page shows it in control 1006.
    put_u16(b, 0, 8080);
    put_u32(b, 260, 1);         // cache_enabled
    put_u32(b, 264, 0);         // continue_aborted
    put_u32(b, 268, 1);         // keep_aborted
    put_u32(b, 272, 42);        // cache_size_mb
    // Offsets 276, 280 and 284 hold the three day counts that the Time-To-Live page shows as 7 in
    // 1012, 3 in 1014 and 0 in 1010.
    put_u32(b, 276, 7);
    put_u32(b, 280, 3);
    put_u32(b, 284, 0);
    put_u32(b, 292, 1);         // ttl_rule_count
    put_u32(b, 300, 3);         // access_rule_count
    put_u32(b, 304, 0);         // allow list
    put_u32(b, 308, 1);         // access_enabled
    put_u32(b, 316, 1);         // pop_mapping_count
    put_text(b, 320, "mail.example");
    put_text(b, 384, "news.example");
    // SOCKS port at 512. The socks test checks that it survives when SOCKS is stored off.
    put_u16(b, 512, 1080);
    // Offsets 528, 532 and 536 reappear on the Cache page as 512 in 1045, 9000 in 1044 and 100 in
    // 1046.
    put_u32(b, 528, 512);
    put_u32(b, 532, 9000);
    put_u32(b, 536, 100);
    put_u32(b, 544, 1);         // log_access
    // Both admin fields are stored inverted. The admin password dialog test expects them to come
    // back as plain text in its fields.
    put_text(b, 548, "boss", true);
    put_text(b, 568, "secret", true);
    // Hang-up minutes, shown as 15 in control 1058 on the Dial page.
    put_u32(b, 588, 15);
    // The stored dial entry name at 596. With no dial-up library it matches no combo entry, yet OK
    // keeps it unless the Dial page was opened.
    put_text(b, 596, "MyISP");
    put_text(b, 656, "10.0.0.1 127.0.0.1");
    // A TTL record is 84 bytes: the pattern in the first 80, then its day count as a 32-bit value
    // at 80.
    std::string ttl(84, '\0');
    put_text(ttl, 0, "example.com/news");
    put_u32(ttl, 80, 2);
    // An access record is 80 bytes of pattern only. The three are appended in order, so the list
    // shows alpha, beta, gamma.
    std::string access;
    for (const char* pattern : {"alpha", "beta", "gamma"}) {
        std::string rule(80, '\0');
        put_text(rule, 0, pattern);
        access += rule;
    }
    // A POP record is 84 bytes, with the user at 0 and the server at 20.
    std::string pop(84, '\0');
    put_text(pop, 0, "anna");
    put_text(pop, 20, "pop.example");
    // The order matches the counts written above: one TTL record, three access records, one POP
    // user. That makes 912 + 84 + 240 + 84 = 1320 bytes.
    return b + ttl + access + pop;
}

class sheet_test : public ::testing::Test {
protected:
    // Each test gets its own fresh directory. mkdtemp replaces the XXXXXX in place, so pattern
    // then holds the created name. A failure stops the test before any path is used.
    void SetUp() override
    {
        char pattern[] = "/tmp/blconf_sheet_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = std::string(pattern) + "/";
        path = dir + "Brimlode.cfg";
        // State left by an earlier test is dropped. The hook is installed before any sheet exists,
        // so no message can wait for a user under the offscreen platform.
        messages.clear();
        answers.clear();
        message_hook = scripted_message;
        // The instance socket path is placed inside this test's directory, which TearDown removes
        // along with everything else.
        setenv("BRIMLODE_TEST_INSTANCE_SOCKET", (dir + "instance").c_str(), 1);
    }

    void TearDown() override
    {
        // The sheet is destroyed before its directory goes. Its save callback captures this and
        // writes to path.
        sheet.reset();
        // system returns 0 only when the removal command succeeded.
        std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }

    // The file as the tool's start leaves it: loaded, written, loaded.
    void open_sheet(const std::string& bytes)
    {
        write_file(path, bytes);
        // Load, save, load reproduces the tool's start. Later tests therefore take their baseline
        // from the file as this save rewrote it, not from the raw fixture bytes, and compare only
        // against the sheet's own edits.
        ASSERT_TRUE(load_config_file(path.c_str(), dir.c_str()));
        ASSERT_TRUE(save_config_file(path.c_str()));
        ASSERT_TRUE(load_config_file(path.c_str(), dir.c_str()));
        // no_dialup is never probed, so the Dial page offers only "(none)".
        sheet = std::make_unique<configuration_sheet>(&no_dialup);
        // The sheet's save goes to this test's file; press_ok relies on it to reach the disk.
        sheet->save = [this] { return save_config_file(path.c_str()); };
        sheet->show();
    }

    // Changing the tab is also what runs the leaving page's checks, as
    // leaving_a_page_with_a_bad_value_shows_the_message_and_stays shows.
    void show_page(int index) { sheet->tabs->setCurrentIndex(index); }

    // Finds a child by object name under root, or under the sheet when root is null. A missing
    // control is a non-fatal failure naming the id, and null is returned.
    template <typename T>
    T* control(const char* id, QWidget* root = nullptr)
    {
        T* found = (root ? root : sheet.get())->findChild<T*>(id);
        EXPECT_NE(found, nullptr) << id;
        return found;
    }

    // setText sends no key events. The value is checked only when its page is left or OK is
    // pressed.
    void type(const char* id, const QString& text) { control<QLineEdit>(id)->setText(text); }

    // The button named "1" is the sheet's OK. A mouse click goes through the same path as a
    // user's.
    void press_ok() { QTest::mouseClick(control<QPushButton>("1"), Qt::LeftButton); }

    std::string dir;
    std::string path;
    dialup_entries no_dialup;
    std::unique_ptr<configuration_sheet> sheet;
};

TEST_F(sheet_test, every_page_fills_from_the_bytes_of_the_file)
{
    open_sheet(fixture_bytes());
    // The title and the six tab captions are fixed, in this order; the page indices used below
    // follow it.
    EXPECT_EQ(sheet->windowTitle(), "Brimlode Configuration");
    std::vector<QString> captions;
    for (int i = 0; i < sheet->tabs->count(); ++i)
        captions.push_back(sheet->tabs->tabText(i));
    EXPECT_EQ(captions, (std::vector<QString>{"General", "Cache", "Network", "Time-To-Live",
                                              "Access", "Dial"}));
    EXPECT_FALSE(control<QPushButton>("12321")->isEnabled());  // Apply

    // Controls 1047 and 1060 sit on the General page. 1060 holds the text stored at offset 656.
    EXPECT_TRUE(control<QCheckBox>("1047")->isChecked());
    EXPECT_EQ(control<QLineEdit>("1060")->text(), "10.0.0.1 127.0.0.1");
    // 1001 must have been filled at start, so it no longer shows the "..." placeholder.
    EXPECT_NE(control<QWidget>("1001")->property("text").toString(), "...");

    show_page(1);
    // Cache page: 1008 shows the size at 272. 1000, 1002 and 1004 show the flags at 260, 264 and
    // 268, which are 1, 0 and 1.
    EXPECT_EQ(control<QLineEdit>("1008")->text(), "42");
    EXPECT_TRUE(control<QCheckBox>("1000")->isChecked());
    EXPECT_FALSE(control<QCheckBox>("1002")->isChecked());
    EXPECT_TRUE(control<QCheckBox>("1004")->isChecked());
    EXPECT_EQ(control<QLineEdit>("1044")->text(), "9000");
    EXPECT_EQ(control<QLineEdit>("1046")->text(), "100");
    EXPECT_EQ(control<QLineEdit>("1045")->text(), "512");

    show_page(2);
    // Network page: the port at 0 and the two server texts at 320 and 384.
    EXPECT_EQ(control<QLineEdit>("1006")->text(), "8080");
    EXPECT_EQ(control<QLineEdit>("1031")->text(), "mail.example");
    EXPECT_EQ(control<QLineEdit>("1032")->text(), "news.example");

    show_page(3);
    EXPECT_EQ(control<QLineEdit>("1014")->text(), "3");
    EXPECT_EQ(control<QLineEdit>("1010")->text(), "0");
    EXPECT_EQ(control<QLineEdit>("1012")->text(), "7");

    show_page(4);
    // On opening, the first pattern is selected and copied into the edit field 1049. Radio 1050 is
    // checked because offset 304 holds 0.
    auto* list = control<QListWidget>("1048");
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(1)->text(), "beta");
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(control<QLineEdit>("1049")->text(), "alpha");
    EXPECT_TRUE(control<QRadioButton>("1050")->isChecked());

    // Without the dial-up library only "(none)"; the stored name matches none.
    show_page(5);
    auto* entries = control<QComboBox>("1056");
    ASSERT_EQ(entries->count(), 1);
    EXPECT_EQ(entries->currentText(), "(none)");
    EXPECT_EQ(control<QLineEdit>("1058")->text(), "15");
    // With no entry chosen, the hang-up field and the box 1057 are disabled, though the stored 15
    // is still shown.
    EXPECT_FALSE(control<QLineEdit>("1058")->isEnabled());
    EXPECT_FALSE(control<QCheckBox>("1057")->isEnabled());
    // Filling every page raised no message.
    EXPECT_TRUE(messages.empty());
}

TEST_F(sheet_test, ok_writes_exactly_the_edits_with_leading_blanks_removed)
{
    open_sheet(fixture_bytes());
    // The baseline is the file after open_sheet's save, so any byte that differs later was written
    // by this OK.
    std::string before = read_file(path);

    // Leading blanks are removed when saved and trailing ones kept, as the check at 656 shows.
    type("1060", "  10.0.0.2 ");
    show_page(1);
    type("1008", "300");
    type("1044", "10240");  // typed beyond the arrows' 5120
    // Clicking 1004 turns keep_aborted from 1 to 0.
    QTest::mouseClick(control<QCheckBox>("1004"), Qt::LeftButton);
    show_page(2);
    type("1006", "8081");
    type("1031", " \tsmtp.example  ");
    show_page(3);
    // 1010 already shows 0. Typing the same value must still leave 0 at 284.
    type("1010", "0");
    press_ok();
    // If a message appeared, the first one is printed to explain the failure.
    ASSERT_TRUE(messages.empty()) << messages.front().toStdString();

    std::string after = read_file(path);
    // No list changed, so the file keeps its size.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(get_text(after, 656, 256), "10.0.0.2 ");
    EXPECT_EQ(get_u32(after, 272), 300u);
    EXPECT_EQ(get_u32(after, 532), 10240u);
    EXPECT_EQ(get_u32(after, 268), 0u);
    EXPECT_EQ(get_u16(after, 0), 8081);
    EXPECT_EQ(get_text(after, 320, 64), "smtp.example  ");
    EXPECT_EQ(get_u32(after, 284), 0u);
    // Everything else as it was, byte for byte (texts compared up to their end).
    std::string expected = before;
    // expected starts as before and takes after's bytes only across the edited fields' full
    // widths. Any other changed byte, including 284 which was written with its old value, fails
    // the comparison.
    for (auto [at, width] : std::vector<std::pair<size_t, size_t>>{
             {656, 256}, {272, 4}, {532, 4}, {268, 4}, {0, 2}, {320, 64}})
        for (size_t i = 0; i < width; ++i)
            expected[at + i] = after[at + i];
    EXPECT_EQ(after, expected);
}

TEST_F(sheet_test, leaving_a_page_with_a_bad_value_shows_the_message_and_stays)
{
    struct bad_value {
        int page;
        const char* control;
        const char* typed;
        const char* message;
    };
    // Each case pairs a page and control with a refused input and the exact message. "-1" gets the
    // "positive" message rather than a range, and "80a" gets the bare integer message, so the kind
    // of fault chooses the text.
    const bad_value cases[] = {
        {1, "1008", "0", "Please enter an integer between 1 and 300."},
        {1, "1008", "301", "Please enter an integer between 1 and 300."},
        {1, "1008", "-1", "Please enter a positive integer."},
        {1, "1045", "10241", "Please enter an integer between 1 and 10240."},
        {2, "1006", "70000", "Please enter an integer between 1 and 65535."},
        {2, "1006", "80a", "Please enter an integer."},
        {2, "1055", "32768", "Please enter an integer between 0 and 32767."},
        {3, "1012", "1001", "Please enter an integer between 0 and 1000."},
        {5, "1058", "0", "Please enter an integer between 1 and 6000."},
    };
    std::string bytes = fixture_bytes();
    put_text(bytes, 448, "dns.example");  // so that the SOCKS port is enabled
    open_sheet(bytes);
    std::string before = read_file(path);
    for (const bad_value& c : cases) {
        SCOPED_TRACE(c.typed);
        show_page(c.page);
        // The valid value is kept so it can be typed back after the case. Otherwise the next
        // case's page change would be refused by this one.
        QString good = control<QLineEdit>(c.control)->text();
        type(c.control, c.typed);
        messages.clear();
        // Leaving for page 0 must raise exactly one message and keep the current tab on the page
        // with the bad value.
        show_page(0);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], c.message);
        EXPECT_EQ(sheet->tabs->currentIndex(), c.page);
        messages.clear();
        press_ok();  // refused the same way: the sheet stays, nothing written
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(sheet->isVisible());
        // For every case the file is still identical to the one read just after open_sheet.
        EXPECT_EQ(read_file(path), before);
        // Restoring the valid value lets the next case leave this page.
        type(c.control, good);
    }
}

TEST_F(sheet_test, up_down_controls_step_within_their_own_range)
{
    open_sheet(fixture_bytes());
    show_page(1);
    // 1043 steps the FTP size field 1044, and its arrows stop at 5120.
    auto* ftp_steps = control<up_down_control>("1043");
    type("1044", "5119");
    // From 5119 the first step reaches 5120, and the second is held at the top.
    ftp_steps->step(1);
    ftp_steps->step(1);
    EXPECT_EQ(control<QLineEdit>("1044")->text(), "5120");
    // A typed 10240 lies above the arrows' range. A step up brings it back to 5120, not further.
    type("1044", "10240");
    ftp_steps->step(1);
    EXPECT_EQ(control<QLineEdit>("1044")->text(), "5120");
    type("1008", "1");
    // The arrow is the child named "down" of 1016. At 1 the cache size field cannot go lower.
    QTest::mouseClick(control<QWidget>("down", control<QWidget>("1016")), Qt::LeftButton);
    EXPECT_EQ(control<QLineEdit>("1008")->text(), "1");
}

TEST_F(sheet_test, unchecking_caching_disables_the_options_and_keeps_their_values)
{
    open_sheet(fixture_bytes());
    show_page(1);
    // Unchecking 1000 disables both options, but 1004 keeps its check state.
    QTest::mouseClick(control<QCheckBox>("1000"), Qt::LeftButton);
    EXPECT_FALSE(control<QCheckBox>("1002")->isEnabled());
    EXPECT_FALSE(control<QCheckBox>("1004")->isEnabled());
    EXPECT_TRUE(control<QCheckBox>("1004")->isChecked());
    // Once caching is on again, checking 1002 leaves 1004 disabled.
    QTest::mouseClick(control<QCheckBox>("1000"), Qt::LeftButton);
    QTest::mouseClick(control<QCheckBox>("1002"), Qt::LeftButton);
    EXPECT_FALSE(control<QCheckBox>("1004")->isEnabled());
    press_ok();
    std::string after = read_file(path);
    // keep_aborted keeps its stored 1 though disabled, and continue_aborted is saved as 1.
    EXPECT_EQ(get_u32(after, 268), 1u);
    EXPECT_EQ(get_u32(after, 264), 1u);
}

TEST_F(sheet_test, access_list_editor_buttons_delete_and_clear)
{
    open_sheet(fixture_bytes());
    show_page(4);
    auto* list = control<QListWidget>("1048");
    // One character per button, in the order 1034 to 1037: '1' when enabled, '0' when not.
    auto buttons = [&] {
        std::string s;
        for (const char* id : {"1034", "1035", "1036", "1037"})
            s += control<QPushButton>(id)->isEnabled() ? '1' : '0';
        return s;
    };
    EXPECT_EQ(buttons(), "1111");

    // Delete of the last line selects the new last line.
    list->setCurrentRow(2);
    QTest::mouseClick(control<QPushButton>("1036"), Qt::LeftButton);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->selectedItems().value(0), list->item(1));

    // Add with a blank pattern changes nothing; a pattern with blanks loses
    // the leading ones.
    type("1049", "   ");
    QTest::mouseClick(control<QPushButton>("1034"), Qt::LeftButton);
    EXPECT_EQ(list->count(), 2);
    type("1049", "  delta ");
    QTest::mouseClick(control<QPushButton>("1034"), Qt::LeftButton);
    ASSERT_EQ(list->count(), 3);
    // Only the leading blanks were removed from the added pattern.
    EXPECT_EQ(list->item(2)->text(), "delta ");
    // The added line becomes the current one.
    EXPECT_EQ(list->currentRow(), 2);

    // Clear asks; No keeps the list, Yes empties it and makes it a deny list.
    answers = {message_answer::no};
    QTest::mouseClick(control<QPushButton>("1037"), Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Do you really want to clear URL list?");
    EXPECT_EQ(list->count(), 3);
    answers = {message_answer::yes};
    QTest::mouseClick(control<QPushButton>("1037"), Qt::LeftButton);
    EXPECT_EQ(list->count(), 0);
    // An empty list leaves only 1034 enabled, and the list is switched to the deny radio 1051.
    EXPECT_EQ(buttons(), "1000");
    EXPECT_TRUE(control<QRadioButton>("1051")->isChecked());

    // Without restriction the whole list is disabled; the patterns stay.
    type("1049", "kept");
    QTest::mouseClick(control<QPushButton>("1034"), Qt::LeftButton);
    // Unchecking 1052 turns access restriction off, which disables the list and all four buttons.
    QTest::mouseClick(control<QCheckBox>("1052"), Qt::LeftButton);
    EXPECT_FALSE(list->isEnabled());
    EXPECT_EQ(buttons(), "0000");
    press_ok();
    std::string after = read_file(path);
    // One pattern, a deny list, and access off. The pattern is the first access record, right
    // after the one 84-byte TTL record.
    EXPECT_EQ(get_u32(after, 300), 1u);
    EXPECT_EQ(get_u32(after, 304), 1u);
    EXPECT_EQ(get_u32(after, 308), 0u);
    EXPECT_EQ(get_text(after, 912 + 84, 80), "kept");
}

TEST_F(sheet_test, access_list_of_three_deleted_to_nothing)
{
    open_sheet(fixture_bytes());
    show_page(4);
    auto* list = control<QListWidget>("1048");
    list->setCurrentRow(1);
    QTest::mouseClick(control<QPushButton>("1036"), Qt::LeftButton);
    // After deleting the middle of three lines, the current row stays at the same position.
    EXPECT_EQ(list->currentRow(), 1);  // the same position
    EXPECT_EQ(list->item(1)->text(), "gamma");
    QTest::mouseClick(control<QPushButton>("1036"), Qt::LeftButton);
    QTest::mouseClick(control<QPushButton>("1036"), Qt::LeftButton);
    // After the last delete nothing is selected, and the emptied list has become a deny list.
    EXPECT_EQ(list->count(), 0);
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_TRUE(control<QRadioButton>("1051")->isChecked());
}

TEST_F(sheet_test, socks_needs_a_dns_server)
{
    std::string bytes = fixture_bytes();
    put_u32(bytes, 516, 1);  // use_socks without a DNS server
    open_sheet(bytes);
    show_page(2);
    auto* use_socks = control<QCheckBox>("1054");
    auto* dns = control<QLineEdit>("1053");
    // A stored SOCKS flag without a DNS server is shown unchecked. The DNS field and the port
    // field 1055 follow the box.
    EXPECT_FALSE(use_socks->isChecked());
    EXPECT_FALSE(dns->isEnabled());
    EXPECT_FALSE(control<QLineEdit>("1055")->isEnabled());

    QTest::mouseClick(use_socks, Qt::LeftButton);
    EXPECT_TRUE(dns->isEnabled());
    EXPECT_TRUE(control<QLineEdit>("1055")->isEnabled());

    // Leaving the field empty asks; Retry keeps SOCKS on, Cancel turns it off.
    answers = {message_answer::retry};
    // Leaving the DNS field is simulated by sending a focus-out event straight to it; the same
    // event object is sent twice.
    QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(dns, &leave);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "If you want to use SOCKS you should specify DNS server name.");
    // Retry answers the question and leaves SOCKS checked. Cancel then unchecks it and disables
    // the DNS field again.
    EXPECT_TRUE(use_socks->isChecked());
    answers = {message_answer::cancel};
    QApplication::sendEvent(dns, &leave);
    EXPECT_FALSE(use_socks->isChecked());
    EXPECT_FALSE(dns->isEnabled());

    // OK with the box checked but only blanks for a server stores SOCKS off.
    QTest::mouseClick(use_socks, Qt::LeftButton);
    type("1053", "   ");
    press_ok();
    std::string after = read_file(path);
    EXPECT_EQ(get_u32(after, 516), 0u);
    EXPECT_EQ(get_text(after, 448, 64), "");
    EXPECT_EQ(get_u16(after, 512), 1080);  // the port itself stays
}

TEST_F(sheet_test, dial_entry_saved_as_none_only_once_the_page_was_opened)
{
    open_sheet(fixture_bytes());
    // Without visiting page 5, OK keeps the stored name, even though the combo cannot show it.
    press_ok();
    EXPECT_EQ(get_text(read_file(path), 596, 20), "MyISP");

    // A second open_sheet rewrites the fixture and replaces the first sheet.
    open_sheet(fixture_bytes());
    show_page(5);
    press_ok();
    // Once the Dial page was shown, its "(none)" choice is what gets saved.
    EXPECT_EQ(get_text(read_file(path), 596, 20), "(none)");
}

TEST_F(sheet_test, dial_page_lists_the_libraries_entries_and_picks_the_stored_one)
{
    // A simulated dial-up library with three entries is installed into the test directory, then
    // probed the way the sheet's start does.
    simulated_dialup link;
    link.program_dir = dir;
    link.state_dir = dir + "dialup/";
    link.entries = {"Office link", "myisp backup", "MyISP"};
    ASSERT_TRUE(install_simulated_dialup(link));
    dialup_entries dialup;
    ASSERT_TRUE(dialup_probe(dir.c_str(), &dialup));
    // A single load and no save. The sheet is never closed with OK here, so the file is not
    // compared.
    write_file(path, fixture_bytes());
    ASSERT_TRUE(load_config_file(path.c_str(), dir.c_str()));
    sheet = std::make_unique<configuration_sheet>(&dialup);
    sheet->show();
    show_page(5);
    auto* entries = control<QComboBox>("1056");
    // "(none)" plus the three entries.
    ASSERT_EQ(entries->count(), 4);
    EXPECT_EQ(entries->itemText(1), "Office link");
    // "MyISP" is stored: the first whose name begins with it, whatever the case.
    EXPECT_EQ(entries->currentText(), "myisp backup");
    EXPECT_TRUE(control<QCheckBox>("1057")->isEnabled());
    // The sheet is destroyed before dialup_unload, since the sheet was given a pointer to dialup.
    sheet.reset();
    dialup_unload(&dialup);
}

TEST_F(sheet_test, admin_password_dialog_verifies_and_stores_inverted)
{
    open_sheet(fixture_bytes());
    // The dialog built over the sheet shows the admin user and password as plain text, decoded
    // from their inverted bytes.
    std::unique_ptr<QDialog> dialog(make_admin_password_dialog(sheet.get()));
    EXPECT_EQ(dialog->windowTitle(), "Brimlode Configuration - Admin");
    EXPECT_EQ(control<QLineEdit>("1028", dialog.get())->text(), "boss");
    EXPECT_EQ(control<QLineEdit>("1030", dialog.get())->text(), "secret");
    // 1029 and 1030 differ only in case, so the check must compare exactly. The leading blanks of
    // the user are removed when stored.
    control<QLineEdit>("1028", dialog.get())->setText("  root");
    control<QLineEdit>("1029", dialog.get())->setText("Pass");
    control<QLineEdit>("1030", dialog.get())->setText("pass");
    QTest::mouseClick(control<QPushButton>("1", dialog.get()), Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Password verification failed!");
    // The first click raised the message and did not accept the dialog.
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    control<QLineEdit>("1030", dialog.get())->setText("Pass");
    QTest::mouseClick(control<QPushButton>("1", dialog.get()), Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    press_ok();
    std::string after = read_file(path);
    EXPECT_EQ(get_text(after, 548, 20), std::string("\x8d\x90\x90\x8b", 4));  // ~"root"
    // Only the password's first byte is checked: it must be the complement of 'P'.
    EXPECT_EQ(static_cast<unsigned char>(after[568]), static_cast<unsigned char>(~'P'));
}

TEST_F(sheet_test, url_ttl_dialog_lines_and_close)
{
    open_sheet(fixture_bytes());
    std::unique_ptr<QDialog> dialog(make_url_ttl_dialog(sheet.get()));
    auto* list = control<QListWidget>("1023", dialog.get());
    ASSERT_EQ(list->count(), 1);
    // Each line is the pattern, a tab, then the day count right-aligned in four characters.
    EXPECT_EQ(list->item(0)->text(), "example.com/news\t   2");
    auto add = [&](const char* url, const char* days) {
        control<QLineEdit>("1024", dialog.get())->setText(url);
        control<QLineEdit>("1025", dialog.get())->setText(days);
        QTest::mouseClick(control<QPushButton>("1034", dialog.get()), Qt::LeftButton);
    };
    add("abcdefghijklmnopqrst", "0");    // 20 characters: no dots
    add("abcdefghijklmnopqrstu", "1000"); // 21 characters
    add("x", "1001");                    // refused
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(1)->text(), "abcdefghijklmnopqrst\t   0");
    // A pattern over 20 characters is shown as its first 20 plus "..."; only 1001 raised a
    // message.
    EXPECT_EQ(list->item(2)->text(), "abcdefghijklmnopqrst...\t1000");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Please enter an integer between 0 and 1000.");
    control<QLineEdit>("1025", dialog.get())->setText("5");
    dialog->reject();  // Escape stores the count as Close does
    // Closing the dialog already set the count in memory, before OK writes it.
    EXPECT_EQ(get_config().ttl_rule_count, 3u);
    press_ok();
    std::string after = read_file(path);
    EXPECT_EQ(get_u32(after, 292), 3u);
    // The full 21-character pattern is stored, since the dots are only shown. The third TTL record
    // lies at 912 + 2 * 84, and its days at 80 within it.
    EXPECT_EQ(get_text(after, 912 + 2 * 84, 80), "abcdefghijklmnopqrstu");
    EXPECT_EQ(get_u32(after, 912 + 2 * 84 + 80), 1000u);
}

TEST_F(sheet_test, pop_users_dialog_takes_twenty_users)
{
    open_sheet(fixture_bytes());
    std::unique_ptr<QDialog> dialog(make_pop_users_dialog(sheet.get()));
    auto* list = control<QListWidget>("1039", dialog.get());
    auto* add = control<QPushButton>("1034", dialog.get());
    control<QLineEdit>("1031", dialog.get())->setText("pop.example");
    // An empty user adds nothing, so the list still holds only the fixture's one user.
    control<QLineEdit>("1038", dialog.get())->setText("");
    QTest::mouseClick(add, Qt::LeftButton);  // a user is required
    EXPECT_EQ(list->count(), 1);
    // Nineteen more users bring the list to 20, after which Add is disabled.
    for (int i = 1; i < 20; ++i) {
        control<QLineEdit>("1038", dialog.get())->setText(QString("user%1abcdefgh").arg(i));
        QTest::mouseClick(add, Qt::LeftButton);
    }
    EXPECT_EQ(list->count(), 20);
    EXPECT_FALSE(add->isEnabled());
    // A user longer than 10 characters is shown as its first 10 plus "...".
    EXPECT_EQ(list->item(1)->text(), "user1abcde...\tpop.example");
    QTest::mouseClick(control<QPushButton>("1", dialog.get()), Qt::LeftButton);
    // Button 1 accepts the dialog, which stores the count of 20.
    EXPECT_EQ(get_config().pop_mapping_count, 20u);
}

TEST(system_info, texts_and_the_empty_memory_load)
{
    system_facts facts;
    facts.system_name = "Linux";
    facts.release = "6.1.76-amd64";  // major, minor in two digits, patch as the build
    facts.machine = "x86_64";
    facts.processors = 2;
    parse_meminfo("MemTotal:        2048000 kB\nMemFree:  100 kB\nMemAvailable:    2048000 kB\n"
                  "SwapTotal:       1048576 kB\nSwapFree:        524288 kB\n",
                  &facts);
    system_texts texts = format_system_facts(facts);
    // The minor number is padded to two digits, and the third number of the release follows it.
    EXPECT_EQ(texts.version, "Linux   6.01.76");
    // With more dash-separated parts after it, the third number is still taken, here 0.
    facts.release = "6.1.0-18-amd64";
    texts = format_system_facts(facts);
    EXPECT_EQ(texts.version, "Linux   6.01.0");
    EXPECT_EQ(texts.processors, "2 x  ");
    EXPECT_EQ(texts.architecture, "x86-64");
    EXPECT_EQ(texts.memory_load, "");  // all memory available: a load of 0
    // 2048000 kB / 1024 gives 2000 MB, padded on the left to six characters.
    EXPECT_EQ(texts.memory_total, "  2000 MB");
    EXPECT_EQ(texts.paging_total, "  1024 MB");
    EXPECT_EQ(texts.paging_available, "   512 MB");
    // A quarter of the memory available gives 75% in use.
    facts.memory_available = facts.memory_total / 4;
    facts.machine = "sparc64";
    texts = format_system_facts(facts);
    EXPECT_EQ(texts.memory_load, "75% in use");
    EXPECT_EQ(texts.architecture, "Uknown");
}

// The whole start in this process, with the file missing: the write test
// makes the defaults file, and Cancel leaves it as it is.
TEST_F(sheet_test, no_file_gives_a_defaults_file_even_after_cancel)
{
    std::string at_start;
    // The single shot runs once run_sheet_program has entered the event loop, by which time the
    // defaults file exists and can be read as at_start.
    QTimer::singleShot(0, [&] {
        at_start = read_file(path);
        QWidget* shown = shown_sheet();
        ASSERT_NE(shown, nullptr);
        // An edit followed by button 2, which is Cancel, closes the sheet without writing the
        // edit.
        shown->findChild<QLineEdit*>("1060")->setText("changed");
        QTest::mouseClick(shown->findChild<QPushButton*>("2"), Qt::LeftButton);
    });
    EXPECT_EQ(run_sheet_program(dir.c_str()), 0);
    // The defaults file is exactly the 912-byte record, with no list records.
    ASSERT_EQ(at_start.size(), 912u);
    EXPECT_EQ(read_file(path), at_start);
    // The defaults seen in the record: port 3128, a 10 MB cache and "(none)" as the dial entry.
    EXPECT_EQ(get_u16(at_start, 0), 3128);
    EXPECT_EQ(get_u32(at_start, 272), 10u);
    EXPECT_EQ(get_text(at_start, 596, 20), "(none)");
}

// A second start hands over to the first, which comes forward restored.
TEST_F(sheet_test, second_start_brings_the_first_sheet_forward)
{
    std::string binary = dir + "BLConf";
    // The binary is copied into the test directory, whose file and instance socket are this test's
    // own.
    ASSERT_TRUE(QFile::copy(BLCONF_BINARY, QString::fromStdString(binary)));
    int second_status = -1;
    bool restored = false;
    QTimer::singleShot(0, [&] {
        QWidget* shown = shown_sheet();
        ASSERT_NE(shown, nullptr);
        // Minimized so that the hand-over can be seen to restore it.
        shown->showMinimized();
        QProcess second;
        second.start(QString::fromStdString(binary), {});
        // second_status becomes -2 when the second copy did not exit normally, and stays -1 if it
        // did not finish within 30 seconds.
        if (second.waitForFinished(30000))
            second_status = second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -2;
        // The hand-over arrives through the event loop.
        QTest::qWait(200);
        // Waits up to 50 times 100 ms for the window to be restored.
        for (int i = 0; i < 50 && shown->isMinimized(); ++i)
            QTest::qWait(100);
        restored = !shown->isMinimized();
        // Cancel ends the first sheet, so run_sheet_program returns.
        QTest::mouseClick(shown->findChild<QPushButton*>("2"), Qt::LeftButton);
    });
    EXPECT_EQ(run_sheet_program(dir.c_str()), 0);
    EXPECT_EQ(second_status, 0);
    EXPECT_TRUE(restored);
    // The second copy never got as far as the file of its own directory's
    // start: the one there is the first's.
    EXPECT_EQ(read_file(path).size(), 912u);
}

}  // namespace

int main(int argc, char** argv)
{
    // The offscreen platform must be chosen before QApplication is built. One application serves
    // every test, including the one defined after main, which Google Test registers during static
    // initialization.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Help opens the tool's window at the page's topic, with the topics of the
// contents file beside it; the files are the ones the build puts beside the
// program.
TEST_F(sheet_test, help_opens_the_topic_of_the_page)
{
    open_sheet(fixture_bytes());
    show_page(1);
    // Button 9 is Help. It opens the topic of the current page, here Cache.
    QTest::mouseClick(control<QPushButton>("9"), Qt::LeftButton);
    QWidget* help = nullptr;
    // The help window is found among the top-level widgets by its name and visibility.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "help" && w->isVisible())
            help = w;
    ASSERT_NE(help, nullptr);
    auto* topics = help->findChild<QListWidget*>("help-topics");
    auto* text = help->findChild<QTextBrowser*>("help-text");
    ASSERT_NE(topics, nullptr);
    ASSERT_NE(text, nullptr);
    // Nine topics, the same nine anchors BLConfHelp expects. Each item keeps its anchor in
    // Qt::UserRole.
    EXPECT_EQ(topics->count(), 9);
    ASSERT_NE(topics->currentItem(), nullptr);
    EXPECT_EQ(topics->currentItem()->data(Qt::UserRole).toString(), "cache");
    // The text shown holds no word reporting a missing topic.
    EXPECT_FALSE(text->toPlainText().contains("missing"));
    // The text scrolls with the topics: the last topic lies further down.
    int at_cache = text->verticalScrollBar()->value();
    topics->setCurrentRow(topics->count() - 1);
    EXPECT_GT(text->verticalScrollBar()->value(), at_cache);
}
