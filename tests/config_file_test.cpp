// The configuration file against byte images built by offset, never through
// config_record or the save routine, so a layout fault in either shows.
#include "config/config.h"

#include "platform/program_path.h"
#include "tests/support/config_bytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Every field away from its default; two ttl rules, one access rule, two POP
// mappings. Bytes after two terminators are left over from older texts: they
// must survive a load and a save.
bytes sample_record(const std::string& cache_dir)
{
    // Starts all zero, so every offset not written below reads as zero, including the three list
    // reference slots at 288, 296 and 312 that ListReferencesAreIgnoredAndWrittenAsZero fills
    // later.
    bytes b(record_size, 0);
    // Numbers are stored little-endian by offset: proxy_port takes bytes 0 and 1.
    put16(b, 0, 8080);
    // The cache directory fills the 256 bytes from offset 2. A load replaces it with the program
    // directory's Cache/ path, so the sample is built with that same path and a later save gives
    // back these exact bytes.
    put_text(b, 2, cache_dir.c_str());
    // A reserved word with a marked value, so a load and save that dropped or shifted it would
    // change the file.
    put16(b, 258, 0x1234);
    // Offsets 260 to 284 hold the cache flags, cache_size_mb at 272, and the HTTP, FTP and gopher
    // default ttl days at 276, 280 and 284.
    put32(b, 260, 0);
    put32(b, 264, 1);
    put32(b, 268, 0);
    put32(b, 272, 250);
    put32(b, 276, 3);
    put32(b, 280, 14);
    put32(b, 284, 30);
    // The counts at 292, 300 and 316 must equal the records sample_file appends: two ttl rules,
    // one access rule and two POP mappings. A load finds where each list ends only from these
    // counts.
    put32(b, 292, 2);
    put32(b, 300, 1);
    put32(b, 304, 1);
    put32(b, 308, 1);
    put32(b, 316, 2);
    // mail_server is a 64-byte field; the news and DNS servers follow in 64-byte steps, at 384 and
    // 448.
    put_text(b, 320, "mail.example.net");
    // This text at 360 lies after mail_server's terminator but still inside its field. It is one
    // of the leftovers SaveReproducesTheFileItLoaded expects a save to write back unchanged.
    put_text(b, 320 + 40, "old");
    put_text(b, 384, "news.example.net");
    put_text(b, 448, "192.0.2.53");
    // socks_port is 16 bits at 512, followed by a reserved 16-bit word at 514.
    put16(b, 512, 1081);
    put16(b, 514, 0xBEEF);
    // Offsets 516 to 544 hold flags, a reserved word at 524, the three object size limits at 528,
    // 532 and 536, and another reserved word at 540.
    put32(b, 516, 1);
    put32(b, 520, 1);
    put32(b, 524, 0x01020304);
    put32(b, 528, 1024);
    put32(b, 532, 2048);
    put32(b, 536, 64);
    put32(b, 540, 0xA0B0C0D0);
    put32(b, 544, 1);
    // The four user and password texts are 20 bytes each and stored complemented byte by byte; the
    // load has to turn them back.
    put_inverted(b, 548, "admin");
    // Byte 558 lies past the five inverted characters and the terminator at 553, still inside
    // admin_user's 20 bytes, as leftover data for the round trip.
    b[548 + 10] = 0x55;
    put_inverted(b, 568, "s3cret!");
    // hang_up_minutes at 588 and a flag at 592 sit before the dial entry, which is stored plain,
    // unlike the dial user and password after it.
    put32(b, 588, 25);
    put32(b, 592, 1);
    put_text(b, 596, "Office ISP");
    put_inverted(b, 616, "dialer");
    put_inverted(b, 636, "pa55word");
    // secure_interfaces, 256 bytes from 656, is the record's last field.
    put_text(b, 656, "127.0.0.1 192.168.1.1");
    return b;
}

bytes sample_file(const std::string& cache_dir)
{
    // The lists follow the record directly in a fixed order: ttl rules, then access rules, then
    // POP mappings, with nothing between them.
    bytes b = sample_record(cache_dir);
    b.resize(record_size + 2 * ttl_size + access_size + 2 * pop_size, 0);
    size_t at = record_size;
    put_text(b, at, "http://www.example.com/");
    // A ttl rule holds an 80-byte URL pattern and then its day count at offset 80.
    put32(b, at + 80, 30);
    at += ttl_size;
    put_text(b, at, "/cgi-bin/");
    // A rule of zero days, which the load must return as zero.
    put32(b, at + 80, 0);
    at += ttl_size;
    put_text(b, at, "ads.example.org");
    at += access_size;
    put_text(b, at, "alice");
    // A POP mapping holds a 20-byte user name and then a 64-byte server name at offset 20.
    put_text(b, at + 20, "pop.example.net");
    at += pop_size;
    put_text(b, at, "Bob");
    put_text(b, at + 20, "mail.example.org");
    return b;
}

void write_file(const std::string& path, const bytes& b)
{
    // Truncates first, so a shorter image fully replaces a longer one. The save routine, by
    // contrast, leaves an old tail in place (see ShorterSaveOverALongerFileLoadsBackExactly).
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes; when the file cannot be opened, the range is empty and so
    // is the result.
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True when every byte in the range is zero, and also for size zero. It shows that fields and list
// slots a load did not fill were cleared rather than left over from an earlier load.
bool all_zero(const void* data, size_t size)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        if (p[i] != 0)
            return false;
    }
    return true;
}

class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp needs a writable, NUL-terminated pattern that ends in six X characters, so the
        // string is copied into a char vector with a terminator added.
        std::string pattern = (std::filesystem::temp_directory_path() / "config_test.XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        // mkdtemp replaces the X characters in place, so name then holds the directory it created.
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        // The trailing slash lets path() and the loader use the directory as a plain prefix.
        // cache_dir is the value a load should set when this is the program directory.
        directory = std::string(name.data()) + "/";
        cache_dir = directory + "Cache/";
    }

    void TearDown() override
    {
        // Clears the executable path override so later tests see the real one again.
        set_executable_path_for_tests(nullptr);
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(directory, ignored);
    }

    std::string path(const char* name) const { return directory + name; }

    // Writes the sample under name and loads it, with this directory as the
    // program directory.
    void load_sample(const char* name = "Brimlode.cfg")
    {
        // With this directory as the program directory, the loaded cache_dir equals the one in the
        // sample, so a later save can reproduce the sample byte for byte.
        write_file(path(name), sample_file(cache_dir));
        ASSERT_TRUE(load_config_file(path(name).c_str(), directory.c_str()));
    }

    std::string directory;
    std::string cache_dir;
};

TEST(ProgramDirectory, CutsAfterTheLastSlash)
{
    // On success the return value is the length of the whole executable path; on failure it is
    // zero. The buffer gets the path up to and including its last slash.
    struct {
        const char* executable;
        size_t size;
        const char* directory;
        size_t answer;
    } const cases[] = {
        {"/opt/Brimlode/brimlode", 64, "/opt/Brimlode/", 22},
        {"/brimlode", 64, "/", 9},
        {"/opt/Brimlode/", 64, "/opt/Brimlode/", 14},
        {"brimlode", 64, "", 0},
        {"/opt/Brimlode/brimlode", 15, "/opt/Brimlode/", 22},
        {"/opt/Brimlode/brimlode", 14, "", 0},  // a directory cut short is no directory
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        set_executable_path_for_tests(c.executable);
        // Prefilled to show that a failing case still writes an empty string rather than leaving
        // the buffer as it was.
        char buffer[64] = "untouched";
        // In the first case, 22 is the full path's length and the directory is its first 14
        // characters. A size of 15 fits those and the terminator; a size of 14 does not.
        EXPECT_EQ(program_directory(buffer, c.size), c.answer);
        EXPECT_STREQ(buffer, c.directory);
    }
    // Back to the real executable for the last check.
    set_executable_path_for_tests(nullptr);

    char buffer[4096];
    size_t length = program_directory(buffer, sizeof buffer);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(buffer[strlen(buffer) - 1], '/');
    // The directory is strictly shorter than the returned length, because that length also counts
    // the executable's own name.
    EXPECT_LT(strlen(buffer), length);
}

TEST_F(ConfigFile, LoadAndSaveUseTheProgramDirectory)
{
    // The executable is placed in the temporary directory, so load_config and save_config use the
    // config file there.
    set_executable_path_for_tests((directory + "brimlode").c_str());
    write_file(path("Brimlode.cfg"), sample_file(cache_dir));
    ASSERT_TRUE(load_config());
    EXPECT_EQ(get_config().proxy_port, 8080);
    EXPECT_EQ(get_config().cache_dir, cache_dir);

    get_config().proxy_port = 8081;
    ASSERT_TRUE(save_config());
    bytes saved = read_file(path("Brimlode.cfg"));
    ASSERT_GE(saved.size(), record_size);
    // For 8081 the little-endian bytes at offset 0 are 0x91 and then 0x1F.
    EXPECT_EQ(saved[0] | saved[1] << 8, 8081);

    // Without a program directory nothing is read or written.
    set_executable_path_for_tests("brimlode");
    // Set before the failing load, to show that the load leaves the record untouched.
    get_config().proxy_port = 4321;
    EXPECT_FALSE(load_config());
    EXPECT_EQ(get_config().proxy_port, 4321);
    EXPECT_FALSE(save_config());
}

TEST_F(ConfigFile, CacheDirectoryMustFitItsField)
{
    // 249 + "Cache/" leaves room for the terminator in 256 bytes; 250 does not.
    std::string fits(249, 'd');
    std::string too_long(250, 'd');
    // The file is missing, so the defaults load and only the length of the program directory
    // decides success.
    ASSERT_TRUE(load_config_file(path("missing.cfg").c_str(), fits.c_str()));
    EXPECT_EQ(get_config().cache_dir, fits + "Cache/");

    get_config().proxy_port = 4321;
    // 250 characters plus the six of Cache/ make 256, leaving no byte for the terminator, so the
    // load fails.
    EXPECT_FALSE(load_config_file(path("missing.cfg").c_str(), too_long.c_str()));
    // A failed load changes nothing: the port and the cache directory from the earlier load both
    // stay.
    EXPECT_EQ(get_config().proxy_port, 4321);
    EXPECT_EQ(get_config().cache_dir, fits + "Cache/");
}

TEST_F(ConfigFile, LoadsEveryFieldAndIgnoresTheStoredCacheDirectory)
{
    // Longer than ours, so a leftover tail of it would show.
    std::string foreign = "C:\\Program Files\\Brimlode\\Cache\\" + std::string(180, 'x');
    // The file stores a different, longer cache directory, which the load must not use.
    write_file(path("Brimlode.cfg"), sample_file(foreign));
    ASSERT_TRUE(load_config_file(path("Brimlode.cfg").c_str(), directory.c_str()));

    const config_record& c = get_config();
    EXPECT_EQ(c.proxy_port, 8080);
    EXPECT_EQ(c.cache_dir, cache_dir);
    ASSERT_LT(cache_dir.size(), foreign.size());
    // The bytes past our shorter path must be zero, so the load clears the whole field instead of
    // writing over only its start.
    EXPECT_TRUE(all_zero(c.cache_dir + cache_dir.size(), sizeof c.cache_dir - cache_dir.size()));
    // Each value below matches what sample_record put at that field's offset.
    EXPECT_EQ(c.reserved_258, 0x1234);
    EXPECT_EQ(c.cache_enabled, 0u);
    EXPECT_EQ(c.continue_aborted, 1u);
    EXPECT_EQ(c.keep_aborted, 0u);
    EXPECT_EQ(c.cache_size_mb, 250u);
    EXPECT_EQ(c.ttl_http_days, 3u);
    EXPECT_EQ(c.ttl_ftp_days, 14u);
    EXPECT_EQ(c.ttl_gopher_days, 30u);
    EXPECT_EQ(c.ttl_rule_count, 2u);
    EXPECT_EQ(c.access_rule_count, 1u);
    EXPECT_EQ(c.access_deny, 1u);
    EXPECT_EQ(c.access_enabled, 1u);
    EXPECT_EQ(c.pop_mapping_count, 2u);
    EXPECT_STREQ(c.mail_server, "mail.example.net");
    EXPECT_STREQ(c.news_server, "news.example.net");
    EXPECT_STREQ(c.dns_server, "192.0.2.53");
    EXPECT_EQ(c.socks_port, 1081);
    EXPECT_EQ(c.reserved_514, 0xBEEF);
    EXPECT_EQ(c.use_socks, 1u);
    EXPECT_EQ(c.telnet_enabled, 1u);
    EXPECT_EQ(c.reserved_524, 0x01020304u);
    EXPECT_EQ(c.max_http_object_kb, 1024u);
    EXPECT_EQ(c.max_ftp_object_kb, 2048u);
    EXPECT_EQ(c.max_gopher_object_kb, 64u);
    EXPECT_EQ(c.reserved_540, 0xA0B0C0D0u);
    EXPECT_EQ(c.log_access, 1u);
    // The inverted texts read back as plain text, so the load complements them.
    EXPECT_STREQ(c.admin_user, "admin");
    EXPECT_STREQ(c.admin_password, "s3cret!");
    EXPECT_EQ(c.hang_up_minutes, 25u);
    EXPECT_EQ(c.autodial_enabled, 1u);
    EXPECT_STREQ(c.dial_entry, "Office ISP");
    EXPECT_STREQ(c.dial_user, "dialer");
    EXPECT_STREQ(c.dial_password, "pa55word");
    EXPECT_STREQ(c.secure_interfaces, "127.0.0.1 192.168.1.1");

    // List records are read in file order after the record.
    EXPECT_STREQ(ttl_rules()[0].url_pattern, "http://www.example.com/");
    EXPECT_EQ(ttl_rules()[0].ttl_days, 30u);
    EXPECT_STREQ(ttl_rules()[1].url_pattern, "/cgi-bin/");
    EXPECT_EQ(ttl_rules()[1].ttl_days, 0u);
    EXPECT_STREQ(access_rules()[0].url_pattern, "ads.example.org");
    EXPECT_STREQ(pop_mappings()[0].pop_user, "alice");
    EXPECT_STREQ(pop_mappings()[0].pop_server, "pop.example.net");
    EXPECT_STREQ(pop_mappings()[1].pop_user, "Bob");
    EXPECT_STREQ(pop_mappings()[1].pop_server, "mail.example.org");
}

TEST_F(ConfigFile, SaveReproducesTheFileItLoaded)
{
    // Built before load_sample writes the same bytes, to compare with after the save.
    bytes original = sample_file(cache_dir);
    load_sample();
    ASSERT_TRUE(save_config_file(path("copy.cfg").c_str()));
    // The copy must match byte for byte, including the reserved words, the leftovers after
    // terminators and the stored cache directory.
    EXPECT_EQ(read_file(path("copy.cfg")), original);

    // The texts stay inverted in memory after a save; a fresh load mends them.
    EXPECT_STRNE(get_config().admin_user, "admin");
    // Reloading the copy restores plain texts in memory.
    ASSERT_TRUE(load_config_file(path("copy.cfg").c_str(), directory.c_str()));
    EXPECT_STREQ(get_config().admin_user, "admin");
    // A second save from the reloaded record again equals the original.
    ASSERT_TRUE(save_config_file(path("Brimlode.cfg").c_str()));
    EXPECT_EQ(read_file(path("Brimlode.cfg")), original);
}

TEST_F(ConfigFile, MissingOrUnreadableFileGivesTheDefaults)
{
    // A directory with a file's name exists but cannot be read as a file.
    std::filesystem::create_directory(path("a-directory.cfg"));
    for (const char* name : {"missing.cfg", "a-directory.cfg"}) {
        SCOPED_TRACE(name);
        // The sample loads first, so every default below has to overwrite a value the sample set.
        load_sample();
        ASSERT_TRUE(load_config_file(path(name).c_str(), directory.c_str()));
        const config_record& c = get_config();
        EXPECT_EQ(c.proxy_port, 3128);
        EXPECT_EQ(c.cache_dir, cache_dir);
        EXPECT_EQ(c.cache_enabled, 1u);
        EXPECT_EQ(c.continue_aborted, 0u);
        EXPECT_EQ(c.keep_aborted, 1u);
        EXPECT_EQ(c.cache_size_mb, 10u);
        EXPECT_EQ(c.ttl_http_days, 7u);
        EXPECT_EQ(c.ttl_ftp_days, 7u);
        EXPECT_EQ(c.ttl_gopher_days, 7u);
        EXPECT_EQ(c.max_http_object_kb, 512u);
        EXPECT_EQ(c.max_ftp_object_kb, 512u);
        EXPECT_EQ(c.max_gopher_object_kb, 512u);
        EXPECT_EQ(c.socks_port, 1080);
        EXPECT_EQ(c.use_socks, 0u);
        EXPECT_EQ(c.hang_up_minutes, 10u);
        EXPECT_STREQ(c.dial_entry, "(none)");
        EXPECT_EQ(c.log_access, 0u);
        EXPECT_EQ(c.access_enabled, 0u);
        EXPECT_EQ(c.access_deny, 0u);
        EXPECT_EQ(c.ttl_rule_count, 0u);
        EXPECT_EQ(c.access_rule_count, 0u);
        EXPECT_EQ(c.pop_mapping_count, 0u);
        EXPECT_EQ(c.reserved_258, 0);
        EXPECT_EQ(c.reserved_524, 0u);
        EXPECT_STREQ(c.mail_server, "");
        EXPECT_STREQ(c.admin_user, "");
        EXPECT_STREQ(c.secure_interfaces, "");
        // The list arrays are cleared in full, not only up to the counts of the earlier load.
        EXPECT_TRUE(all_zero(ttl_rules(), sizeof(ttl_rule) * max_list_records));
        EXPECT_TRUE(all_zero(pop_mappings(), sizeof(pop_mapping) * max_list_records));
    }
}

TEST_F(ConfigFile, EmptyFileGivesAZeroRecordNotTheDefaults)
{
    // An empty file opens and reads as zero bytes, so the record comes out all zero apart from
    // cache_dir; a missing file gives the defaults instead.
    load_sample();
    write_file(path("empty.cfg"), {});
    ASSERT_TRUE(load_config_file(path("empty.cfg").c_str(), directory.c_str()));

    // The zero record with only the cache directory filled in, compared byte by byte with the
    // loaded one.
    config_record expected{};
    snprintf(expected.cache_dir, sizeof expected.cache_dir, "%s", cache_dir.c_str());
    EXPECT_EQ(memcmp(&get_config(), &expected, sizeof expected), 0);
    EXPECT_TRUE(all_zero(ttl_rules(), sizeof(ttl_rule) * max_list_records));
    EXPECT_TRUE(all_zero(access_rules(), sizeof(access_rule) * max_list_records));
    EXPECT_TRUE(all_zero(pop_mappings(), sizeof(pop_mapping) * max_list_records));
}

TEST_F(ConfigFile, ShortRecordIsTakenAsFarAsItGoes)
{
    // Each case cuts the sample after length bytes and lists the values expected from the bytes
    // that remain.
    struct {
        size_t length;
        uint16_t proxy_port;
        uint32_t ttl_http_days;
        uint32_t ttl_ftp_days;
        uint32_t ttl_rule_count;
        const char* admin_user;
    } const cases[] = {
        {1, 8080 & 0xFF, 0, 0, 0, ""},
        {280, 8080, 3, 0, 0, ""},
        {554, 8080, 3, 14, 2, "admin"},  // cut just after admin_user's terminator
    };
    // With one byte, only the port's low byte is read: 8080 is 0x1F90, so the port becomes 0x90.
    // At 280 bytes the cut falls right before ttl_ftp_days, so HTTP days is 3, FTP days is 0 and
    // the count at 292 is lost too.
    bytes sample = sample_file(cache_dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // Loading the full sample first shows that fields past the cut are zeroed, not kept from
        // that load.
        load_sample();
        write_file(path("short.cfg"), bytes(sample.begin(), sample.begin() + c.length));
        ASSERT_TRUE(load_config_file(path("short.cfg").c_str(), directory.c_str()));
        const config_record& r = get_config();
        EXPECT_EQ(r.proxy_port, c.proxy_port);
        EXPECT_EQ(r.cache_dir, cache_dir);
        EXPECT_EQ(r.ttl_http_days, c.ttl_http_days);
        EXPECT_EQ(r.ttl_ftp_days, c.ttl_ftp_days);
        EXPECT_EQ(r.ttl_rule_count, c.ttl_rule_count);
        EXPECT_STREQ(r.admin_user, c.admin_user);
        // Fields past the cut read as zero, not as the defaults.
        EXPECT_STREQ(r.dial_entry, "");
        EXPECT_EQ(r.hang_up_minutes, 0u);
        // Even when the count of two survives at 554 bytes, no list records follow, so every ttl
        // slot stays zero.
        EXPECT_TRUE(all_zero(ttl_rules(), sizeof(ttl_rule) * max_list_records));
    }
}

TEST_F(ConfigFile, ListRecordsMissingAtTheEndReadAsZero)
{
    bytes sample = sample_file(cache_dir);
    load_sample();
    // The file holds the record and only the first ttl rule.
    write_file(path("short.cfg"), bytes(sample.begin(), sample.begin() + record_size + ttl_size));
    ASSERT_TRUE(load_config_file(path("short.cfg").c_str(), directory.c_str()));

    // Counts are kept as stored even when fewer records follow.
    EXPECT_EQ(get_config().ttl_rule_count, 2u);
    EXPECT_EQ(get_config().pop_mapping_count, 2u);
    EXPECT_STREQ(ttl_rules()[0].url_pattern, "http://www.example.com/");
    EXPECT_EQ(ttl_rules()[0].ttl_days, 30u);
    // Slots the file does not reach read as zero.
    EXPECT_TRUE(all_zero(&ttl_rules()[1], sizeof(ttl_rule) * (max_list_records - 1)));
    EXPECT_TRUE(all_zero(access_rules(), sizeof(access_rule) * max_list_records));
    EXPECT_TRUE(all_zero(pop_mappings(), sizeof(pop_mapping) * max_list_records));
}

TEST_F(ConfigFile, TextsWithoutTerminatorAreCutAtTheirLastByte)
{
    // Each text below is filled to its last byte, with no terminator.
    bytes b = sample_file(cache_dir);
    memset(&b[320], 'm', 64);                        // mail_server
    // All 20 bytes hold the complement of 'a', so after the load turns them back they read as 'a'.
    memset(&b[548], static_cast<unsigned char>(~'a'), 20);  // admin_user, inverted
    memset(&b[656], 'i', 256);                       // secure_interfaces, the last field
    memset(&b[record_size], 'p', 80);                // ttl rule 0
    // 84 bytes cover pop_user's 20 and pop_server's 64.
    memset(&b[record_size + 2 * ttl_size + access_size], 'u', 84);  // pop mapping 0
    write_file(path("full.cfg"), b);
    ASSERT_TRUE(load_config_file(path("full.cfg").c_str(), directory.c_str()));

    // The load keeps all but the last byte of each field and puts the terminator there: 64 bytes
    // give 63 characters.
    EXPECT_EQ(get_config().mail_server, std::string(63, 'm'));
    EXPECT_EQ(get_config().admin_user, std::string(19, 'a'));
    EXPECT_EQ(get_config().secure_interfaces, std::string(255, 'i'));
    EXPECT_EQ(ttl_rules()[0].url_pattern, std::string(79, 'p'));
    EXPECT_EQ(pop_mappings()[0].pop_user, std::string(19, 'u'));
    EXPECT_EQ(pop_mappings()[0].pop_server, std::string(63, 'u'));
}

TEST_F(ConfigFile, ByteFFInAnInvertedTextCutsItWhenReadBack)
{
    struct {
        const char* name;
        // A pointer to a 20-character member array, so one loop covers the four inverted texts and
        // their file offsets.
        char (config_record::*field)[20];
        size_t offset;
    } const cases[] = {
        {"admin_user", &config_record::admin_user, 548},
        {"admin_password", &config_record::admin_password, 568},
        {"dial_user", &config_record::dial_user, 616},
        {"dial_password", &config_record::dial_password, 636},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The missing file resets the record to its defaults before each round.
        ASSERT_TRUE(load_config_file(path("missing.cfg").c_str(), directory.c_str()));
        // The literal is split after the 0xFF escape, because a hex escape takes every hex digit
        // that follows and c and d would otherwise join it.
        snprintf(get_config().*c.field, 20, "%s", "ab\xFF" "cd");
        ASSERT_TRUE(save_config_file(path("ff.cfg").c_str()));

        bytes saved = read_file(path("ff.cfg"));
        ASSERT_GE(saved.size(), record_size);
        // Complementing 0xFF yields a zero byte, so the saved text has a terminator after two
        // bytes; the sixth byte ends the whole text.
        const unsigned char stored[] = {0x9E, 0x9D, 0x00, 0x9C, 0x9B, 0x00};
        EXPECT_EQ(memcmp(&saved[c.offset], stored, sizeof stored), 0);

        ASSERT_TRUE(load_config_file(path("ff.cfg").c_str(), directory.c_str()));
        // A reload stops at that zero byte and gives back only the first two characters.
        EXPECT_STREQ(get_config().*c.field, "ab");
    }
}

TEST_F(ConfigFile, ShorterSaveOverALongerFileLoadsBackExactly)
{
    load_sample();
    // The size of the full sample, to compare with after a shorter save.
    size_t old_size = read_file(path("Brimlode.cfg")).size();
    config_record& c = get_config();
    c.proxy_port = 9000;
    // Fewer records than the file holds, so the save writes less than the file's length.
    c.ttl_rule_count = 1;
    c.access_rule_count = 0;
    c.pop_mapping_count = 1;
    // A changed server name, so the reload must show the newly written mapping and not the old
    // one.
    snprintf(pop_mappings()[0].pop_server, sizeof pop_mappings()[0].pop_server, "%s", "pop2.example.net");
    // Copies are taken before saving, because a save leaves the texts inverted in memory.
    const config_record record = c;
    const ttl_rule rule = ttl_rules()[0];
    const pop_mapping mapping = pop_mappings()[0];

    ASSERT_TRUE(save_config_file(path("Brimlode.cfg").c_str()));
    EXPECT_EQ(read_file(path("Brimlode.cfg")).size(), old_size);  // the old tail stays

    ASSERT_TRUE(load_config_file(path("Brimlode.cfg").c_str(), directory.c_str()));
    // The reload matches the copies, because the counts stop the reading before the old tail.
    EXPECT_EQ(memcmp(&get_config(), &record, sizeof record), 0);
    EXPECT_EQ(memcmp(&ttl_rules()[0], &rule, sizeof rule), 0);
    // The second ttl slot, filled by the earlier load, comes back zero because the count is now
    // one.
    EXPECT_TRUE(all_zero(&ttl_rules()[1], sizeof(ttl_rule)));
    EXPECT_TRUE(all_zero(access_rules(), sizeof(access_rule)));
    EXPECT_EQ(memcmp(&pop_mappings()[0], &mapping, sizeof mapping), 0);
    EXPECT_TRUE(all_zero(&pop_mappings()[1], sizeof(pop_mapping)));
}

TEST_F(ConfigFile, ListReferencesAreIgnoredAndWrittenAsZero)
{
    bytes b = sample_file(cache_dir);
    // Nonzero values go into the three list reference slots at 288, 296 and 312.
    put32(b, 288, 0xDEADBEEF);
    put32(b, 296, 0xFFFFFFFF);
    put32(b, 312, 1);
    write_file(path("refs.cfg"), b);
    ASSERT_TRUE(load_config_file(path("refs.cfg").c_str(), directory.c_str()));

    // The load zeroes the references and still finds the lists by their position after the record.
    EXPECT_EQ(get_config().ttl_rules_ref, 0u);
    EXPECT_EQ(get_config().access_rules_ref, 0u);
    EXPECT_EQ(get_config().pop_mappings_ref, 0u);
    EXPECT_STREQ(ttl_rules()[1].url_pattern, "/cgi-bin/");
    EXPECT_STREQ(access_rules()[0].url_pattern, "ads.example.org");
    EXPECT_STREQ(pop_mappings()[1].pop_user, "Bob");

    // A reference set in memory is still written as zero, so the copy equals the sample, whose
    // references are zero.
    get_config().ttl_rules_ref = 77;
    ASSERT_TRUE(save_config_file(path("copy.cfg").c_str()));
    EXPECT_EQ(read_file(path("copy.cfg")), sample_file(cache_dir));
}

TEST_F(ConfigFile, CountAbove200SkipsTheSurplusRecords)
{
    // Three more ttl rules than the 200 slots the checks below expect.
    constexpr uint32_t stored = max_list_records + 3;
    bytes b = sample_record(cache_dir);
    put32(b, 292, stored);
    put32(b, 300, 1);
    put32(b, 316, 1);
    // The file carries every stored rule, so the access and POP lists start after the surplus
    // ones.
    b.resize(record_size + stored * ttl_size + access_size + pop_size, 0);
    for (uint32_t i = 0; i < stored; ++i) {
        char pattern[16];
        snprintf(pattern, sizeof pattern, "rule-%u", i);
        put_text(b, record_size + i * ttl_size, pattern);
        // Each rule's days equal its index, so the last kept rule shows its position.
        put32(b, record_size + i * ttl_size + 80, i);
    }
    size_t at = record_size + stored * ttl_size;
    put_text(b, at, "access-only");
    put_text(b, at + access_size, "carol");
    put_text(b, at + access_size + 20, "pop.example.com");
    write_file(path("many.cfg"), b);

    ASSERT_TRUE(load_config_file(path("many.cfg").c_str(), directory.c_str()));
    // The count is clamped to 200, while the load still steps over the three extra rules to reach
    // the lists after them.
    EXPECT_EQ(get_config().ttl_rule_count, 200u);
    EXPECT_STREQ(ttl_rules()[199].url_pattern, "rule-199");
    EXPECT_EQ(ttl_rules()[199].ttl_days, 199u);
    EXPECT_STREQ(access_rules()[0].url_pattern, "access-only");
    EXPECT_STREQ(pop_mappings()[0].pop_user, "carol");
    EXPECT_STREQ(pop_mappings()[0].pop_server, "pop.example.com");

    // Nor does a save write more than 200 records or claim more.
    get_config().ttl_rule_count = 250;
    ASSERT_TRUE(save_config_file(path("copy.cfg").c_str()));
    bytes saved = read_file(path("copy.cfg"));
    // Only 200 rules are written, and the count at 292 says 200.
    EXPECT_EQ(saved.size(), record_size + 200 * ttl_size + access_size + pop_size);
    EXPECT_EQ(get32(saved, 292), 200u);
    ASSERT_TRUE(load_config_file(path("copy.cfg").c_str(), directory.c_str()));
    EXPECT_STREQ(access_rules()[0].url_pattern, "access-only");
    EXPECT_STREQ(pop_mappings()[0].pop_user, "carol");
}

TEST_F(ConfigFile, SaveFailsWhenTheFileCannotBeOpened)
{
    std::filesystem::create_directory(path("a-directory.cfg"));
    // One path lies under a directory that does not exist and the other names a directory; neither
    // can be opened for writing.
    for (const char* name : {"no-such-directory/Brimlode.cfg", "a-directory.cfg"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(save_config_file(path(name).c_str()));
    }
}

void set_rules(std::initializer_list<ttl_rule> rules)
{
    // Resets the record and sets three distinct scheme defaults, so each case shows which default
    // applied. The rules are stored in the given order, and the count follows them.
    config_record& c = get_config();
    c = config_record{};
    c.ttl_http_days = 7;
    c.ttl_ftp_days = 14;
    c.ttl_gopher_days = 21;
    c.ttl_rule_count = 0;
    for (const ttl_rule& r : rules)
        ttl_rules()[c.ttl_rule_count++] = r;
}

TEST(TtlDaysForUrl, FirstMatchingRuleElseTheSchemeDefault)
{
    set_rules({
        {"example.com:8080", 1},
        {"http://www.example.com/docs/", 30},
        {"/docs/", 99},
        {"EXAMPLE.org", 2},
        {"/cgi-bin/", 0},
    });
    struct {
        const char* scheme;
        const char* host;
        const char* path;
        uint32_t days;
    } const cases[] = {
        {"http", "www.example.com", "/docs/a.html", 30},  // first of two matches
        {"http", "other.net", "/docs/", 99},
        {"HTTP", "www.example.com", "/docs/a.html", 99},  // the pattern's case counts
        {"http", "www.example.org", "/", 7},
        {"http", "example.com", "/", 7},  // the URL text never holds a port
        {"http", "www.example.net", "/cgi-bin/query", 0},
        {"ftp", "ftp.example.net", "/pub/", 14},
        {"FtP", "ftp.example.net", "/pub/", 14},
        {"gopher", "gopher.example.net", "/", 21},
        {"GOPHER", "gopher.example.net", "/", 21},
        {"wais", "wais.example.net", "/", 7},
    };
    // The text match is case-sensitive, so an upper-case scheme misses a lower-case pattern, but
    // choosing the scheme default ignores case. An unknown scheme gets 7, the HTTP default, and a
    // rule of zero days still wins.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + "://" + c.host + c.path);
        char buffer[256];
        EXPECT_EQ(ttl_days_for_url(c.scheme, c.host, c.path, buffer, sizeof buffer), c.days);
        // The buffer receives the URL text that was matched against.
        EXPECT_EQ(std::string(buffer), std::string(c.scheme) + "://" + c.host + c.path);
    }
}

TEST(TtlDaysForUrl, EmptyPatternMatchesEveryUrl)
{
    // An empty pattern occurs in every text, so the first rule wins for both schemes.
    set_rules({{"", 3}, {"example", 9}});
    char buffer[256];
    EXPECT_EQ(ttl_days_for_url("http", "www.example.com", "/", buffer, sizeof buffer), 3u);
    EXPECT_EQ(ttl_days_for_url("ftp", "ftp.example.com", "/", buffer, sizeof buffer), 3u);
}

TEST(TtlDaysForUrl, LongUrlStaysInTheBuffer)
{
    set_rules({{"/tail", 5}});
    char buffer[16];
    memset(buffer, 'x', sizeof buffer);
    // A size of 12 keeps 11 characters and a terminator. The pattern is searched for in that cut
    // text, so it is missed and the HTTP default of 7 applies.
    EXPECT_EQ(ttl_days_for_url("http", "www.example.com", "/tail", buffer, 12), 7u);
    EXPECT_STREQ(buffer, "http://www.");
    // Nothing is written past the given size.
    EXPECT_EQ(buffer[12], 'x');
}

TEST(PopServerForUser, FirstMappingWithoutRegardToCase)
{
    config_record& c = get_config();
    c = config_record{};
    pop_mapping* m = pop_mappings();
    // The third mapping holds the same name in other case. The lookup compares whole names without
    // regard to case and takes the first match.
    m[0] = pop_mapping{"Alice", "pop.a.example"};
    m[1] = pop_mapping{"bob", "pop.b.example"};
    m[2] = pop_mapping{"ALICE", "pop.other.example"};
    // This slot lies beyond the count of three, so the empty name never reaches it.
    m[3] = pop_mapping{"", "beyond.the.count"};
    c.pop_mapping_count = 3;

    struct {
        const char* user;
        const char* server;
    } const cases[] = {
        {"alice", "pop.a.example"},
        {"BOB", "pop.b.example"},
        {"carol", nullptr},
        {"ali", nullptr},
        {"", nullptr},
    };
    // A prefix of a name does not match, and no match gives a null pointer.
    for (const auto& t : cases) {
        SCOPED_TRACE(t.user);
        const char* server = pop_server_for_user(t.user);
        if (t.server == nullptr)
            EXPECT_EQ(server, nullptr);
        else
            EXPECT_STREQ(server, t.server);
    }
}

TEST(InvertString, IsItsOwnInverseAndStopsAtTheTerminator)
{
    // The zero at index 3 ends the text; the 'z' after it lies outside the text.
    char text[8] = {'a', 'B', '1', 0, 'z', 0, 0, 0};
    invert_string(text);
    // 0x9E is the complement of 'a'.
    EXPECT_EQ(static_cast<unsigned char>(text[0]), 0x9E);
    // The terminator stays zero, and the byte after it is untouched.
    EXPECT_EQ(text[3], 0);
    EXPECT_EQ(text[4], 'z');
    // A second pass restores the text.
    invert_string(text);
    EXPECT_STREQ(text, "aB1");
}

}  // namespace
