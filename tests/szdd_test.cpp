// The distribution's compressor and the installer's expander, against each
// other and against Debian's mscompress and msexpand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "setup/szdd_expand.h"
#include "tools/szdd/szdd_compress.h"

namespace fs = std::filesystem;

namespace {

// Binary mode and rdbuf keep NUL bytes and CR LF pairs unchanged, which the byte-for-byte
// comparisons need.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The program's path on PATH, or empty.
std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    // With no PATH set, only /usr/bin and /bin are searched.
    std::stringstream directories(path ? path : "/usr/bin:/bin");
    for (std::string directory; std::getline(directories, directory, ':');) {
        fs::path candidate = fs::path(directory) / name;
        // Only an executable file counts; the first directory in PATH order wins.
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Runs a program with its standard input and output on files (either may be
// empty for /dev/null) and returns its exit status, or -1.
int run(const std::vector<std::string>& arguments, const fs::path& input, const fs::path& output,
        const fs::path& directory) {
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        // Both standard streams are opened in the child, so the parent's descriptors stay as they
        // are.
        int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        int out = output.empty() ? open("/dev/null", O_WRONLY)
                                 : open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || chdir(directory.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        // execv does not search PATH, so the first argument must be a path, as find_program and
        // SZDD_COMPRESS_BINARY give.
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    // A child ended by a signal counts as -1, the same as a failed wait.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fixed seed gives the same bytes on every call, so each sample can be rebuilt and compared.
std::string random_bytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// Lines like a log's: much repeated, never quite the same.
std::string text_like(size_t size) {
    static const char* const words[] = {"GET", "POST", "http://", "www.", "example", ".com/", "index",
                                        ".html", " 200 ", " 304 ", "cache", " hit", " miss", "\r\n"};
    // A fixed seed makes every call with the same size give the same text;
    // TheToolWritesTheLastCharacterOfTheName relies on this to compare with a second call.
    std::mt19937 generator(7);
    std::string text;
    while (text.size() < size) {
        text += std::to_string(1000 + generator() % 9000);
        text += words[generator() % std::size(words)];
        text += words[generator() % std::size(words)];
        text += ' ';
    }
    // The loop overshoots by up to one line, and resize trims the text to exactly size.
    text.resize(size);
    return text;
}

struct Sample {
    std::string name;
    std::string bytes;
};

// Files of 16 bytes or more: the sizes around the window and the read
// buffers, runs that make references overlap what they write, noise that
// does not compress at all.
std::vector<Sample> samples() {
    std::vector<Sample> list;
    list.push_back({"sixteen", "0123456789abcdef"});
    list.push_back({"random_17", random_bytes(17, 1)});
    list.push_back({"random_4095", random_bytes(4095, 2)});
    list.push_back({"random_4097", random_bytes(4097, 3)});
    list.push_back({"random_200000", random_bytes(200000, 4)});
    list.push_back({"spaces_5000", std::string(5000, ' ')});
    list.push_back({"zeros_70000", std::string(70000, '\0')});
    list.push_back({"abc_run", [] {
                        std::string text;
                        while (text.size() < 9001) text += "abc";
                        return text;
                    }()});
    list.push_back({"text_300000", text_like(300000)});
    // Repeats farther apart than the window, and just inside it.
    std::string block = random_bytes(4000, 5);
    list.push_back({"far_repeats", block + random_bytes(100, 6) + block + random_bytes(5000, 7) + block});
    return list;
}

std::string header(uint32_t length, char method = 'A', char last = 0) {
    // The eight magic bytes are followed by the method letter, the last character of the name and
    // the length, 14 bytes in all.
    std::string bytes = "SZDD\x88\xF0\x27\x33";
    bytes += method;
    bytes += last;
    // The length is written least significant byte first: 300 becomes 0x2C 0x01 0x00 0x00.
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((length >> shift) & 0xFF);
    return bytes;
}

class SzddTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/szdd_test.XXXXXX";
        // mkdtemp replaces the XXXXXX in pattern in place, so pattern then holds the new
        // directory's name.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed clean-up from throwing out of TearDown.
        fs::remove_all(directory, ignored);
    }

    // Expands with ours and returns the result, and the bytes when it worked.
    ExpandResult expand(const std::string& stream, std::string& expanded) {
        write_file(directory / "in", stream);
        // Removing the earlier result first means each case starts with no destination, which
        // BrokenStreamsAreRefusedAndLeaveNoOutput checks through directory_entries.
        fs::remove(directory / "out");
        ExpandResult result = expand_or_copy(directory / "in", directory / "out");
        if (result.ok) expanded = read_file(directory / "out");
        return result;
    }

    std::vector<std::string> directory_entries() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
        // Sorted, so the list can be compared with an expected list whatever order the directory
        // gives.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path directory;
};

TEST_F(SzddTest, OurCompressionIsExpandedByMsexpandAndByOurs) {
    std::string msexpand = find_program("msexpand");
    for (const Sample& sample : samples()) {
        SCOPED_TRACE(sample.name);
        fs::path original = directory / sample.name;
        fs::path compressed = directory / (sample.name + "_");
        write_file(original, sample.bytes);
        // 'x' is the last character of the name and must appear as the header's tenth byte, as the
        // next check shows.
        CompressResult compression = szdd_compress_file(original, compressed, 'x');
        ASSERT_TRUE(compression.ok) << compression.error;
        std::string stream = read_file(compressed);
        ASSERT_EQ(stream.substr(0, 14), header(static_cast<uint32_t>(sample.bytes.size()), 'A', 'x'));

        ExpandResult ours = expand_or_copy(compressed, directory / "ours");
        ASSERT_TRUE(ours.ok) << ours.error;
        EXPECT_TRUE(ours.was_compressed);
        EXPECT_TRUE(read_file(directory / "ours") == sample.bytes);

        if (!msexpand.empty()) {
            // msexpand reads the compressed stream on standard input and writes the expanded bytes
            // to "theirs".
            ASSERT_EQ(run({msexpand}, compressed, directory / "theirs", directory), 0);
            EXPECT_TRUE(read_file(directory / "theirs") == sample.bytes);
        }
    }
    // The skip comes after the loop, so our own pair is still checked on every sample when
    // msexpand is missing.
    if (msexpand.empty()) GTEST_SKIP() << "msexpand not installed (Debian package mscompress): checked our own pair only";
}

TEST_F(SzddTest, MscompressOutputIsExpandedByOurs) {
    std::string mscompress = find_program("mscompress");
    if (mscompress.empty()) GTEST_SKIP() << "mscompress not installed (Debian package mscompress)";
    for (const Sample& sample : samples()) {
        SCOPED_TRACE(sample.name);
        write_file(directory / sample.name, sample.bytes);
        // It writes NAME_ beside NAME.
        ASSERT_EQ(run({mscompress, sample.name}, {}, {}, directory), 0);
        ExpandResult ours = expand_or_copy(directory / (sample.name + "_"), directory / "ours");
        ASSERT_TRUE(ours.ok) << ours.error;
        EXPECT_TRUE(ours.was_compressed);
        EXPECT_TRUE(read_file(directory / "ours") == sample.bytes);
    }
}

TEST_F(SzddTest, CompressionReallyShrinksTextAndBarelyGrowsNoise) {
    write_file(directory / "text", text_like(300000));
    ASSERT_TRUE(szdd_compress_file(directory / "text", directory / "ours_", 0).ok);
    // A log-like text must compress to less than half its 300000 bytes.
    EXPECT_LT(fs::file_size(directory / "ours_"), 300000u / 2);

    // Noise costs a flag byte per eight bytes and the header, no more.
    write_file(directory / "noise", random_bytes(80000, 9));
    ASSERT_TRUE(szdd_compress_file(directory / "noise", directory / "noise_", 0).ok);
    // The limit is 14 header bytes, 80000 literals and 10000 flag bytes, one per eight literals.
    EXPECT_LE(fs::file_size(directory / "noise_"), 14u + 80000u + 80000u / 8);

    std::string mscompress = find_program("mscompress");
    if (!mscompress.empty()) {
        ASSERT_EQ(run({mscompress, "text"}, {}, {}, directory), 0);
        // Not much worse than Debian's compressor on the same text.
        EXPECT_LE(fs::file_size(directory / "ours_"), fs::file_size(directory / "text_") * 11 / 10);
    }
}

TEST_F(SzddTest, EmptyAndTinyFilesWithOurOwnPair) {
    // These sizes are below the 16 bytes of the smallest sample, including the empty file.
    for (size_t size : {0u, 1u, 2u, 3u, 4u, 15u}) {
        SCOPED_TRACE(size);
        std::string bytes = random_bytes(size, static_cast<uint32_t>(size));
        write_file(directory / "tiny", bytes);
        ASSERT_TRUE(szdd_compress_file(directory / "tiny", directory / "tiny_", 'y').ok);
        ExpandResult result = expand_or_copy(directory / "tiny_", directory / "back");
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_TRUE(result.was_compressed);
        EXPECT_TRUE(read_file(directory / "back") == bytes);
    }
}

TEST_F(SzddTest, HandMadeStreamsExpand) {
    struct Case {
        const char* name;
        std::string stream;
        std::string expanded;
    };
    const Case cases[] = {
        {"empty", header(0), ""},
        // A stray flag byte with no items after the last item is no error.
        {"empty with a flag byte", header(0) + std::string(1, '\xFF'), ""},
        {"one literal", header(1) + "\x01" "Q", "Q"},
        // The window starts as spaces: a reference into it before anything
        // was written yields spaces.
        {"reference into the initial window", header(18) + std::string("\x00\x00\x0F", 3), std::string(18, ' ')},
        // "abc" then six bytes from where "abc" was written, overlapping
        // what the reference itself writes.
        {"overlapping reference", header(9) + "\x07" "abc\xF0\xF3", "abcabcabc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expanded;
        ExpandResult result = expand(c.stream, expanded);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_TRUE(result.was_compressed);
        EXPECT_EQ(expanded, c.expanded);
    }
}

TEST_F(SzddTest, PlainFilesAreCopiedUnchangedWithTheirPermissions) {
    const Sample cases[] = {
        {"empty", ""},
        {"short", "hi"},
        {"a prefix of the header", std::string("SZDD\x88\xF0", 6)},
        {"another magic", "SZDD\x88\xF0\x27\x34" "A\0\x05\0\0\0hello"},
        {"large", random_bytes(150000, 11)},
    };
    for (const Sample& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(directory / "plain", c.bytes);
        // 0751 is not a mode a new file gets by default, so the check below shows it was taken
        // from the source.
        chmod((directory / "plain").c_str(), 0751);
        ExpandResult result = expand_or_copy(directory / "plain", directory / "copy");
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_FALSE(result.was_compressed);
        EXPECT_TRUE(read_file(directory / "copy") == c.bytes);
        struct stat status {};
        ASSERT_EQ(stat((directory / "copy").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0751u);
    }
}

TEST_F(SzddTest, AnExistingDestinationIsReplaced) {
    write_file(directory / "copy", random_bytes(50000, 12));
    write_file(directory / "in", header(3) + "\x07" "xyz");
    ExpandResult result = expand_or_copy(directory / "in", directory / "copy");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(read_file(directory / "copy"), "xyz");
}

TEST_F(SzddTest, BrokenStreamsAreRefusedAndLeaveNoOutput) {
    // Flags 0x07, the literals "abc", then a reference to them with length 6, giving nine bytes.
    const std::string body = "\x07" "abc\xF0\xF3";  // "abcabcabc"
    struct Case {
        const char* name;
        std::string stream;
    };
    const Case cases[] = {
        {"header cut short", header(9).substr(0, 12)},
        {"unknown method", header(9, 'B') + body},
        {"nothing after the header", header(9)},
        {"ends inside a reference", header(9) + body.substr(0, body.size() - 1)},
        {"ends early", header(9) + body.substr(0, 4)},
        {"stated length too long", header(10) + body},
        {"reference past the stated length", header(8) + body},
        {"literal past the stated length", header(2) + body},
        {"items after the stated length", header(9) + body + "\x01" "z"},
        {"largest stated length", header(0xFFFFFFFFu) + body},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expanded;
        ExpandResult result = expand(c.stream, expanded);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.was_compressed);
        EXPECT_FALSE(result.error.empty());
        // Neither the destination nor its temporary file is left.
        EXPECT_EQ(directory_entries(), std::vector<std::string>{"in"});
    }
}

TEST_F(SzddTest, GarbageAfterTheHeaderNeverProducesMoreThanStated) {
    std::mt19937 generator(13);
    for (int round = 0; round < 300; ++round) {
        // Stated lengths below 3000 with up to 1999 random bytes after the header; each round
        // seeds its bytes with its own number, so a failing round can be rebuilt.
        uint32_t stated = generator() % 3000;
        std::string stream = header(stated) + random_bytes(generator() % 2000, static_cast<uint32_t>(round));
        std::string expanded;
        ExpandResult result = expand(stream, expanded);
        // Either the output has exactly the stated size or the expander gives a reason; it must
        // never write more than stated.
        if (result.ok) EXPECT_EQ(expanded.size(), stated);
        else EXPECT_FALSE(result.error.empty());
    }
}

TEST_F(SzddTest, MissingSourceOrUnwritableDestinationFails) {
    ExpandResult missing = expand_or_copy(directory / "absent", directory / "out");
    EXPECT_FALSE(missing.ok);
    // The error text must name the missing source.
    EXPECT_NE(missing.error.find("absent"), std::string::npos);

    write_file(directory / "in", "plain");
    ExpandResult nowhere = expand_or_copy(directory / "in", directory / "no" / "such" / "out");
    EXPECT_FALSE(nowhere.ok);
    EXPECT_FALSE(nowhere.error.empty());

    EXPECT_FALSE(szdd_compress_file(directory / "absent", directory / "out_", 0).ok);
    // A failed compression leaves no output file behind.
    EXPECT_FALSE(fs::exists(directory / "out_"));
    EXPECT_FALSE(szdd_compress_file(directory / "in", directory / "no" / "out_", 0).ok);
}

TEST_F(SzddTest, TheToolWritesTheLastCharacterOfTheName) {
    write_file(directory / "brimlode", text_like(5000));
    // The compressor is given the source and the destination by name and runs in the test
    // directory.
    ASSERT_EQ(run({SZDD_COMPRESS_BINARY, "brimlode", "brimlod_"}, {}, {}, directory), 0);
    std::string stream = read_file(directory / "brimlod_");
    // The header's last character is the one the destination's "_" replaced: the "e" of
    // "brimlode".
    EXPECT_EQ(stream.substr(0, 14), header(5000, 'A', 'e'));
    ExpandResult result = expand_or_copy(directory / "brimlod_", directory / "back");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(read_file(directory / "back"), text_like(5000));

    EXPECT_NE(run({SZDD_COMPRESS_BINARY, "absent", "absent_"}, {}, {}, directory), 0);
    // A missing source and a missing destination argument must both end with a non-zero status.
    EXPECT_NE(run({SZDD_COMPRESS_BINARY, "brimlode"}, {}, {}, directory), 0);
}

}  // namespace
