// BLConf's terminal commands, run as a process on files built byte by byte
// from the record's offsets, never through config_record or our own save, so
// that a fault in either shows.
#include "blconf_terminal_test_support.h"
#include "tests/support/config_bytes.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Every field away from its default, the reserved gaps set, two TTL rules, one
// access pattern, two POP users.
bytes sample_file()
{
    // Sized for the record plus two TTL records, one access record and two POP records.
    // Zero-filling ends each text at the next zero.
    bytes b(record_size + 2 * ttl_size + access_size + 2 * pop_size, 0);
    put16(b, 0, 8080);
    // A cache directory other than the test's own. --show prints the program directory's Cache/
    // instead of the stored text.
    put_text(b, 2, "C:\\elsewhere\\Cache\\");
    // The reserved gaps at 258, 288, 514, 524 and 540 hold marker values that an accepted --set
    // must leave in place.
    put16(b, 258, 0xBEEF);
    put32(b, 260, 1);
    put32(b, 264, 1);
    put32(b, 268, 0);
    put32(b, 272, 250);
    put32(b, 276, 3);
    put32(b, 280, 4);
    put32(b, 284, 5);
    put32(b, 288, 0xDEADBEEF);
    put32(b, 292, 2);
    put32(b, 300, 1);
    put32(b, 304, 1);
    put32(b, 308, 1);
    put32(b, 316, 2);
    put_text(b, 320, "mail.example.net");
    put_text(b, 384, "news.example.net");
    put_text(b, 448, "10.0.0.53");
    put16(b, 512, 1081);
    put16(b, 514, 0x1234);
    put32(b, 516, 1);
    put32(b, 520, 1);
    put32(b, 524, 77);
    put32(b, 528, 1024);
    put32(b, 532, 2048);
    put32(b, 536, 4096);
    put32(b, 540, 99);
    put32(b, 544, 1);
    put_inverted(b, 548, "root");
    put_inverted(b, 568, "s3cret");
    put32(b, 588, 15);
    put32(b, 592, 1);
    // The dial entry holds an escape sequence. --show prints it as \x1b, not as raw control bytes.
    put_text(b, 596, "Office\x1b[2J");
    // The dial user at 616 is inverted. The dial password at 636 stays zero and is shown as
    // "(empty)".
    put_inverted(b, 616, "dialer");
    put32(b, 656, 0);
    put_text(b, 656, "10.0.0.1 192.168.1.1");

    // The lists follow the record in TTL, access, POP order. After each record, at advances by
    // that list's record size.
    size_t at = record_size;
    put_text(b, at, "example.com/news");
    put32(b, at + 80, 1);
    at += ttl_size;
    put_text(b, at, "ftp://");
    put32(b, at + 80, 30);
    at += ttl_size;
    put_text(b, at, "ads.");
    at += access_size;
    put_text(b, at, "alice");
    put_text(b, at + 20, "pop.example.net");
    at += pop_size;
    put_text(b, at, "bob");
    put_text(b, at + 20, "pop2.example.net");
    return b;
}

bytes read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const bytes& b)
{
    // Truncation drops any longer file left from a previous case.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

class BLConfTerminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Names are appended to the directory directly, so it ends in a separator.
        directory = make_temporary_directory();
        ASSERT_FALSE(directory.empty());
        // The program reads and writes Brimlode.cfg in its own directory, which is why the output
        // names config.
        blconf = install_blconf(directory);
        config = directory + "Brimlode.cfg";
    }
    void TearDown() override { remove_temporary_directory(directory); }

    // Runs the installed program with args and the given standard input. Status, standard output
    // and standard error come back.
    program_result run(const std::vector<std::string>& args, const std::string& input = "")
    {
        return run_program(blconf, args, input);
    }

    std::string directory;
    std::string blconf;
    std::string config;
};

TEST_F(BLConfTerminal, ShowPrintsEverySettingAndTheListsOfAFile)
{
    write_bytes(config, sample_file());
    program_result r = run({"--show"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    // The whole output is compared, so the order, the names and the yes/no, (set) and (empty)
    // forms are all fixed.
    EXPECT_EQ("Configuration file: " + config + "\n"
              "proxy_port = 8080\n"
              "cache_dir = " + directory + "Cache/\n"
              "cache_enabled = yes\n"
              "continue_aborted = yes\n"
              "keep_aborted = no\n"
              "cache_size_mb = 250\n"
              "ttl_http_days = 3\n"
              "ttl_ftp_days = 4\n"
              "ttl_gopher_days = 5\n"
              "access_deny = yes\n"
              "access_enabled = yes\n"
              "mail_server = mail.example.net\n"
              "news_server = news.example.net\n"
              "dns_server = 10.0.0.53\n"
              "socks_port = 1081\n"
              "use_socks = yes\n"
              "telnet_enabled = yes\n"
              "max_http_object_kb = 1024\n"
              "max_ftp_object_kb = 2048\n"
              "max_gopher_object_kb = 4096\n"
              "log_access = yes\n"
              "admin_user = root\n"
              "admin_password = (set)\n"
              "hang_up_minutes = 15\n"
              "autodial_enabled = yes\n"
              "dial_entry = Office\\x1b[2J\n"
              "dial_user = dialer\n"
              "dial_password = (empty)\n"
              "secure_interfaces = 10.0.0.1 192.168.1.1\n"
              "\n"
              "URL time-to-live rules: 2\n"
              "  1. 1 days  example.com/news\n"
              "  2. 30 days  ftp://\n"
              "\n"
              "access list: 1\n"
              "  1. ads.\n"
              "\n"
              "POP users: 2\n"
              "  1. alice  pop.example.net\n"
              "  2. bob  pop2.example.net\n",
              r.out);
    // Looking is not changing: the file stays as it was.
    EXPECT_EQ(sample_file(), read_bytes(config));
}

TEST_F(BLConfTerminal, ShowWithoutAFileGivesTheDefaultsAndWritesNothing)
{
    program_result r = run({"--show"});
    EXPECT_EQ(0, r.status) << r.err;
    for (const char* line : {"proxy_port = 3128\n", "cache_enabled = yes\n", "cache_size_mb = 10\n",
                             "ttl_http_days = 7\n", "socks_port = 1080\n", "use_socks = no\n",
                             "max_http_object_kb = 512\n", "hang_up_minutes = 10\n",
                             "dial_entry = (none)\n", "admin_password = (empty)\n", "access list: 0\n"})
        EXPECT_NE(std::string::npos, r.out.find(line)) << line << "\n" << r.out;
    // The defaults come from memory, and no file is created.
    EXPECT_FALSE(std::filesystem::exists(config));
}

struct refused_case {
    std::vector<std::string> args;
    std::string message;
};

TEST_F(BLConfTerminal, RefusedValuesLeaveTheFileAsItWas)
{
    // 64 characters, one more than mail_server allows.
    const std::string long64(64, 'm');
    const refused_case cases[] = {
        {{"--set", "cache_size_mb=0"}, "Please enter an integer between 1 and 300."},
        {{"--set", "cache_size_mb=301"}, "Please enter an integer between 1 and 300."},
        {{"--set", "cache_size_mb=ten"}, "Please enter a positive integer."},
        {{"--set", "cache_size_mb=-5"}, "Please enter a positive integer."},
        {{"--set", "cache_size_mb="}, "Please enter a positive integer."},
        {{"--set", "max_http_object_kb=10241"}, "Please enter an integer between 1 and 10240."},
        {{"--set", "ttl_gopher_days=1001"}, "Please enter an integer between 0 and 1000."},
        {{"--set", "hang_up_minutes=0"}, "Please enter an integer between 1 and 6000."},
        {{"--set", "socks_port=32768"}, "Please enter an integer between 0 and 32767."},
        // Never wrapped into 16 bits: 70000 would otherwise become 4464.
        {{"--set", "proxy_port=70000"}, "Please enter an integer between 1 and 65535."},
        {{"--set", "proxy_port=0"}, "Please enter an integer between 1 and 65535."},
        {{"--set", "proxy_port=-3128"}, "Please enter an integer between 1 and 65535."},
        {{"--set", "proxy_port=18446744073709555744"}, "Please enter an integer between 1 and 65535."},
        {{"--set", "proxy_port=80x"}, "Please enter an integer."},
        {{"--set", "mail_server=" + long64}, "Please enter no more than 63 characters."},
        {{"--set", "admin_user=" + std::string(20, 'u')}, "Please enter no more than 19 characters."},
        {{"--set", "secure_interfaces=" + std::string(256, '1')}, "Please enter no more than 255 characters."},
        {{"--set", "log_access=maybe"}, "Please enter an integer between 0 and 1."},
        {{"--set", "access_deny=2"}, "Please enter an integer between 0 and 1."},
        {{"--set", "cache_dir=/tmp/"}, "cache_dir cannot be set"},
        {{"--set", "reserved_258=1"}, "reserved_258 cannot be set"},
        {{"--set", "ttl_rule_count=5"}, "ttl_rule_count cannot be set"},
        {{"--set", "colour=blue"}, "unknown setting \"colour\""},
        {{"--set", "admin_password=x"}, "use --admin-password"},
        {{"--set", "dial_password=x"}, "use --dial-password"},
        {{"--set", "dns_server=", "use_socks=yes"}, "If you want to use SOCKS you should specify DNS server name."},
        // All or nothing: the valid value before the refused one is not saved.
        {{"--set", "cache_size_mb=20", "ttl_http_days=-1"}, "Please enter a positive integer."},
        {{"--set", "cache_size_mb=20", "--add-ttl", "x", "2000"}, "Please enter an integer between 0 and 1000."},
        {{"--add-access", " \t"}, "url_pattern must not be empty"},
        {{"--add-access", std::string(80, 'a')}, "Please enter no more than 79 characters."},
        {{"--add-pop", "", "pop.example.net"}, "pop_user must not be empty"},
        {{"--add-pop", "carol", ""}, "pop_server must not be empty"},
        {{"--add-pop", std::string(20, 'c'), "pop"}, "Please enter no more than 19 characters."},
        {{"--delete-ttl", "3"}, "no such record"},
        {{"--delete-ttl", "0"}, "no such record"},
        {{"--delete-pop", "x"}, "no such record"},
    };
    const bytes before = sample_file();
    // Each case starts from the same bytes, so a partial write from an earlier case cannot hide a
    // later one.
    for (const refused_case& c : cases) {
        write_bytes(config, before);
        program_result r = run(c.args);
        // Failure label: the first argument and at most 40 characters of the second.
        std::string shown = c.args[0] + " " + c.args[1].substr(0, 40);
        // Every refusal exits with 1, names its reason, says nothing was saved, prints nothing on
        // standard output and leaves every byte as it was.
        EXPECT_EQ(1, r.status) << shown;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << shown << "\n" << r.err;
        EXPECT_NE(std::string::npos, r.err.find("nothing was saved")) << shown;
        EXPECT_EQ("", r.out) << shown;
        EXPECT_EQ(before, read_bytes(config)) << shown;
    }
}

TEST_F(BLConfTerminal, AcceptedValuesLandAtTheirOffsetsAndTheRestIsKept)
{
    bytes before = sample_file();
    before.resize(before.size() + 5, 0xAB);  // an old tail, which a save never cuts
    write_bytes(config, before);
    // Values at the top of each range, "no", "ON" and "0" for flags, blanks around the texts, and
    // a tab before the user.
    program_result r = run({"--set", "cache_size_mb=300", "max_http_object_kb=10240", "ttl_http_days=0",
                            "proxy_port=65535", "socks_port=32767", "mail_server=  mail.local  ",
                            "log_access=no", "keep_aborted=ON", "access_deny=0", "hang_up_minutes=6000",
                            "admin_user=\tadmin", "dial_entry=Provider"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ("Saved " + config + ". Changes take effect at the server's next start.\n", r.out);

    bytes after = read_bytes(config);
    ASSERT_EQ(before.size(), after.size());
    EXPECT_EQ(300u, get32(after, 272));
    EXPECT_EQ(10240u, get32(after, 528));
    EXPECT_EQ(0u, get32(after, 276));
    EXPECT_EQ(65535u, get16(after, 0));
    EXPECT_EQ(32767u, get16(after, 512));
    EXPECT_EQ("mail.local  ", get_text(after, 320));  // leading blanks go, trailing stay
    EXPECT_EQ(0u, get32(after, 544));
    EXPECT_EQ(1u, get32(after, 268));
    EXPECT_EQ(0u, get32(after, 304));
    EXPECT_EQ(6000u, get32(after, 588));
    // The tab before the user is removed, and the admin password is untouched.
    EXPECT_EQ("admin", get_inverted(after, 548));
    EXPECT_EQ("s3cret", get_inverted(after, 568));
    EXPECT_EQ("Provider", get_text(after, 596));

    // Untouched: the reserved gaps, the other settings, the lists, the tail.
    EXPECT_EQ(0xBEEFu, get16(after, 258));
    EXPECT_EQ(0x1234u, get16(after, 514));
    EXPECT_EQ(77u, get32(after, 524));
    EXPECT_EQ(99u, get32(after, 540));
    EXPECT_EQ("10.0.0.53", get_text(after, 448));
    EXPECT_EQ("dialer", get_inverted(after, 616));
    // Everything after the record, that is the lists and the five-byte tail, stays identical.
    EXPECT_EQ(bytes(before.begin() + record_size, before.end()), bytes(after.begin() + record_size, after.end()));
}

TEST_F(BLConfTerminal, SocksIsStoredOffWhenTheDnsServerIsRemoved)
{
    write_bytes(config, sample_file());  // SOCKS on, DNS server 10.0.0.53
    program_result r = run({"--set", "dns_server="});
    ASSERT_EQ(0, r.status) << r.err;
    // After saving, the output lists the settings, and use_socks now reads no.
    EXPECT_NE(std::string::npos, r.out.find("use_socks = no")) << r.out;
    bytes after = read_bytes(config);
    EXPECT_EQ("", get_text(after, 448));
    EXPECT_EQ(0u, get32(after, 516));

    // use_socks is checked against the dns_server given on the same command line, so both are
    // accepted together.
    r = run({"--set", "use_socks=yes", "dns_server=ns.local"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(1u, get32(read_bytes(config), 516));
}

TEST_F(BLConfTerminal, ListsStopAtTheirLimits)
{
    struct limit_case {
        std::string list;
        std::vector<std::string> record;  // the arguments after --add-LIST
        size_t limit;
        size_t count_offset;
        size_t first_record;
        size_t record_size;
    };
    // TTL and access lists take 200 records each, POP users 20.
    const limit_case cases[] = {
        {"ttl", {"pattern", "9"}, 200, 292, record_size, ttl_size},
        {"access", {"pattern"}, 200, 300, record_size, access_size},
        {"pop", {"user", "pop.example.net"}, 20, 316, record_size, pop_size},
    };
    for (const limit_case& c : cases) {
        // Each list starts with no file, so its count starts at 0 and the other two lists stay
        // empty.
        std::filesystem::remove(config);
        std::vector<std::string> args;
        // All the records for the limit go in a single command line.
        for (size_t i = 0; i < c.limit; ++i) {
            args.push_back("--add-" + c.list);
            args.insert(args.end(), c.record.begin(), c.record.end());
        }
        program_result r = run(args);
        ASSERT_EQ(0, r.status) << c.list << r.err;
        bytes full = read_bytes(config);
        EXPECT_EQ(c.limit, get32(full, c.count_offset)) << c.list;
        // With the other lists empty, the file is the record plus exactly limit records.
        EXPECT_EQ(record_size + c.limit * c.record_size, full.size()) << c.list;
        // The last record lies where the readers expect it.
        size_t last = c.first_record + (c.limit - 1) * c.record_size;
        EXPECT_EQ(c.list == "pop" ? "user" : "pattern", get_text(full, last)) << c.list;

        std::vector<std::string> one_more = {"--add-" + c.list};
        one_more.insert(one_more.end(), c.record.begin(), c.record.end());
        // One record over the limit is refused with status 1, and the full file stays byte for
        // byte.
        r = run(one_more);
        EXPECT_EQ(1, r.status) << c.list;
        EXPECT_NE(std::string::npos, r.err.find("full: at most " + std::to_string(c.limit))) << r.err;
        EXPECT_EQ(full, read_bytes(config)) << c.list;
    }
}

TEST_F(BLConfTerminal, DeleteAndClearKeepTheListsInOrder)
{
    write_bytes(config, sample_file());
    program_result r = run({"--add-ttl", "  gopher://", "0", "--delete-ttl", "1", "--delete-pop", "2",
                            "--delete-access", "1", "--show"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("URL time-to-live rules: 2\n  1. 30 days  ftp://\n"
                                            "  2. 0 days  gopher://\n")) << r.out;
    bytes after = read_bytes(config);
    EXPECT_EQ(2u, get32(after, 292));
    EXPECT_EQ("ftp://", get_text(after, record_size));
    EXPECT_EQ(30u, get32(after, record_size + 80));
    EXPECT_EQ("gopher://", get_text(after, record_size + ttl_size));
    EXPECT_EQ(0u, get32(after, 300));
    EXPECT_EQ(1u, get32(after, 316));
    // With the access list empty, the remaining POP user follows the two TTL records directly.
    EXPECT_EQ("alice", get_text(after, record_size + 2 * ttl_size));
    // The last access pattern gone, the list turns to a deny list, as on the
    // Access page; so does a cleared one.
    EXPECT_EQ(1u, get32(after, 304));

    // --set runs after --add-access, giving an allow list with one pattern.
    r = run({"--add-access", "intranet.", "--set", "access_deny=no"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(0u, get32(read_bytes(config), 304));
    r = run({"--clear-access", "--clear-ttl", "--clear-pop"});
    ASSERT_EQ(0, r.status) << r.err;
    after = read_bytes(config);
    EXPECT_EQ(0u, get32(after, 292));
    EXPECT_EQ(0u, get32(after, 300));
    EXPECT_EQ(0u, get32(after, 316));
    EXPECT_EQ(1u, get32(after, 304));
}

TEST_F(BLConfTerminal, PasswordsFromStandardInputAreStoredInverted)
{
    write_bytes(config, sample_file());
    // One line per password, in command order. The leading blanks of the first are removed.
    program_result r = run({"--admin-password", "--dial-password"}, "  n3w pass\ndial-in\n");
    ASSERT_EQ(0, r.status) << r.err;
    bytes after = read_bytes(config);
    EXPECT_EQ("n3w pass", get_inverted(after, 568));
    // The dial password is stored inverted at 636.
    EXPECT_EQ("dial-in", get_inverted(after, 636));
    // Inverted in the file, so the plain text is nowhere in it.
    std::string raw(after.begin(), after.end());
    EXPECT_EQ(std::string::npos, raw.find("n3w pass"));
    EXPECT_EQ(std::string::npos, raw.find("dial-in"));

    r = run({"--show"});
    EXPECT_NE(std::string::npos, r.out.find("admin_password = (set)\n"));
    EXPECT_NE(std::string::npos, r.out.find("dial_password = (set)\n"));
    // --show reports only that a password is set, never its text.
    EXPECT_EQ(std::string::npos, r.out.find("n3w"));

    // An empty line empties it; no line at all is refused; too long is refused.
    r = run({"--dial-password"}, "\n");
    ASSERT_EQ(0, r.status) << r.err;
    // An empty line stores an empty password: the field's first byte is zero.
    EXPECT_EQ(0, read_bytes(config)[636]);
    bytes kept = read_bytes(config);
    // No line at all is refused, and so is a line over 19 characters.
    r = run({"--admin-password"}, "");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("no Password on standard input")) << r.err;
    r = run({"--admin-password"}, std::string(20, 'p') + "\n");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("Please enter no more than 19 characters.")) << r.err;
    // Neither refusal changed the file.
    EXPECT_EQ(kept, read_bytes(config));
}

TEST_F(BLConfTerminal, AFileThatCannotBeWrittenIsReported)
{
    // A directory where the file should be: no save can succeed, even as root.
    std::filesystem::create_directory(config);
    program_result r = run({"--set", "cache_size_mb=20"});
    EXPECT_EQ(1, r.status);
    // The message text is fixed, and nothing appears on standard output.
    EXPECT_EQ("Can't write configuration to registry.\n", r.err);
    EXPECT_EQ("", r.out);
    EXPECT_TRUE(std::filesystem::is_directory(config));
}

TEST_F(BLConfTerminal, CommandLinesNotUnderstoodShowTheUsage)
{
    write_bytes(config, sample_file());
    // An empty command line, an unknown option, a command without dashes, missing values and an
    // extra argument after --show each give the usage on standard error, with status 2.
    const std::vector<std::string> cases[] = {
        {},
        {"--frobnicate"},
        {"show"},
        {"--set"},
        {"--set", "cache_size_mb"},
        {"--add-ttl", "pattern"},
        {"--delete-pop"},
        {"--show", "-p", "8080"},
    };
    for (const auto& args : cases) {
        program_result r = run(args);
        std::string shown = args.empty() ? "(none)" : args[0];
        EXPECT_EQ(2, r.status) << shown;
        EXPECT_NE(std::string::npos, r.err.find("Usage: BLConf")) << shown;
        EXPECT_EQ("", r.out) << shown;
        EXPECT_EQ(sample_file(), read_bytes(config)) << shown;
    }
    // --help prints the usage from the first character of standard output and exits with 0.
    program_result r = run({"--help"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0u, r.out.find("Usage: BLConf"));
    EXPECT_NE(std::string::npos, r.out.find("--add-pop USER SERVER"));
    EXPECT_EQ("", r.err);
}

}  // namespace

namespace {

// Every topic of the contents file leads to a section of the help document.
TEST(BLConfHelp, EveryTopicHasItsSection)
{
    // HELP_DIRECTORY is defined at build time.
    std::ifstream topics(HELP_DIRECTORY "/BLConf.cnt");
    std::ifstream html_file(HELP_DIRECTORY "/BLConf.hlp");
    ASSERT_TRUE(topics && html_file);
    std::string html((std::istreambuf_iterator<char>(html_file)), std::istreambuf_iterator<char>());
    std::vector<std::string> anchors;
    // Each contents line is name=anchor. The text after the first '=' must appear as an id in the
    // document.
    for (std::string line; std::getline(topics, line);) {
        size_t equals = line.find('=');
        ASSERT_NE(std::string::npos, equals) << line;
        anchors.push_back(line.substr(equals + 1));
        EXPECT_NE(std::string::npos, html.find("id=\"" + anchors.back() + "\"")) << line;
    }
    // The anchors, in contents order, must be exactly these nine.
    const std::vector<std::string> pages = {"general", "cache", "network", "time-to-live", "access",
                                            "dial", "admin-password", "pop-users", "url-ttl"};
    EXPECT_EQ(pages, anchors);
}

}  // namespace

namespace {

// On a terminal the secret is asked twice, without echo.
struct pty_run {
    // Stays -1 unless the program exited normally.
    int status = -1;
    std::string screen;  // everything the terminal showed
};

// Runs the program on a new pseudo-terminal, answers each password prompt with the next line, and
// collects every byte the terminal showed.
pty_run run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& lines)
{
    pty_run result;
    // execv takes a null-terminated array of char pointers. The strings stay alive for the whole
    // call.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int master = -1;
    // forkpty connects the child's standard streams to the terminal, and the parent reads and
    // writes through master.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(program.c_str(), argv.data());
        // If execv fails, the child ends at once with 127, without running the parent's exit
        // handlers.
        _exit(127);
    }
    if (pid < 0)
        return result;
    // Each line goes once its prompt is there and the terminal has gone
    // quiet, as a user would type it; earlier input would be flushed.
    size_t answered = 0;
    // At most 200 rounds, each a read or 100 ms of quiet, so a program that never ends does not
    // hold the test forever.
    for (int rounds = 0; rounds < 200; ++rounds) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            // Counting "assword: " matches both "Password: " and "Verify Password: ".
            size_t prompts = 0;
            for (size_t at = result.screen.find("assword: "); at != std::string::npos;
                 at = result.screen.find("assword: ", at + 1))
                ++prompts;
            // A line is written only when more prompts have appeared than lines have been sent.
            if (answered < lines.size() && prompts > answered) {
                std::string line = lines[answered++] + "\n";
                [[maybe_unused]] ssize_t w = write(master, line.data(), line.size());
            }
            continue;
        }
        char buffer[512];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;  // the program ended and closed the terminal
        result.screen.append(buffer, static_cast<size_t>(n));
    }
    close(master);
    // The terminal closes before the program has ended (a sanitizer's
    // report at exit takes a while): give it time to end on its own.
    int status = 0;
    pid_t ended = 0;
    // Up to 1000 waits of 10 ms each, about ten seconds in all.
    for (int waits = 0; waits < 1000 && ended == 0; ++waits) {
        ended = waitpid(pid, &status, WNOHANG);
        if (ended == 0)
            usleep(10000);
    }
    // A program that has not ended is killed and reaped, and its status stays -1.
    if (ended != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return result;
    }
    // Only a normal exit sets the status; ending by a signal leaves -1.
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

TEST_F(BLConfTerminal, OnATerminalThePasswordIsAskedTwiceWithoutEcho)
{
    write_bytes(config, sample_file());
    pty_run r = run_on_terminal(blconf, {"--dial-password"}, {"h1dden", "h1dden"});
    ASSERT_EQ(0, r.status) << r.screen;
    EXPECT_NE(std::string::npos, r.screen.find("Password: ")) << r.screen;
    EXPECT_NE(std::string::npos, r.screen.find("Verify Password: ")) << r.screen;
    // Echo is off, so the typed text never reaches the screen.
    EXPECT_EQ(std::string::npos, r.screen.find("h1dden")) << r.screen;
    EXPECT_EQ("h1dden", get_inverted(read_bytes(config), 636));

    const bytes kept = read_bytes(config);
    // Two different answers fail the check: status 1 and the file unchanged.
    r = run_on_terminal(blconf, {"--admin-password"}, {"one", "other"});
    EXPECT_EQ(1, r.status) << r.screen;
    EXPECT_NE(std::string::npos, r.screen.find("Password verification failed!")) << r.screen;
    EXPECT_EQ(kept, read_bytes(config));
}

}  // namespace
