// BLConf's terminal commands. They follow the property sheet: load, a write
// test, the same table of ranges and messages, and one save at the end. Unlike
// the sheet, a command line is all or nothing: when any value is refused,
// nothing is saved, and a save that fails is reported rather than ignored.
#include "tool/terminal.h"

#include "config/config.h"
#include "tool/settings_rules.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr char config_file_name[] = "Brimlode.cfg";
constexpr char write_failure[] = "Can't write configuration to registry.\n";
constexpr char take_effect[] = "Changes take effect at the server's next start.";
// The longest secret line read_line keeps; bytes beyond it are read and dropped, so the next line
// still starts at its own beginning.
constexpr size_t max_secret_line = 1024;

enum class command {
    show, set, add_ttl, add_access, add_pop, delete_record, clear_list,
    admin_password, dial_password,
};

// One parsed command: what to do, the list for list commands, and its argv words in order: the
// name=value pairs for --set, PATTERN and DAYS, USER and SERVER, or N.
struct action {
    command what;
    settings_list list = settings_list::ttl;
    std::vector<std::string> words;  // the command's own arguments
};

enum class show_kind { number, text, secret, switched };

// Where a field lies in config_record and how wide it is, so show can print every field through
// one loop rather than naming each member.
struct shown_field {
    const char* name;
    size_t offset;
    size_t width;
    show_kind kind;
};

// The stringised member name is the name --show prints; offsetof and sizeof give the bytes that
// field_number and field_text read.
#define SHOWN(name, kind) {#name, offsetof(config_record, name), sizeof(config_record::name), show_kind::kind}

// Every named field of the record in file order, but the list counts (the
// lists show them) and the references and reserved gaps (no meaning).
const shown_field shown_fields[] = {
    SHOWN(proxy_port, number),
    SHOWN(cache_dir, text),
    SHOWN(cache_enabled, switched),
    SHOWN(continue_aborted, switched),
    SHOWN(keep_aborted, switched),
    SHOWN(cache_size_mb, number),
    SHOWN(ttl_http_days, number),
    SHOWN(ttl_ftp_days, number),
    SHOWN(ttl_gopher_days, number),
    SHOWN(access_deny, switched),
    SHOWN(access_enabled, switched),
    SHOWN(mail_server, text),
    SHOWN(news_server, text),
    SHOWN(dns_server, text),
    SHOWN(socks_port, number),
    SHOWN(use_socks, switched),
    SHOWN(telnet_enabled, switched),
    SHOWN(max_http_object_kb, number),
    SHOWN(max_ftp_object_kb, number),
    SHOWN(max_gopher_object_kb, number),
    SHOWN(log_access, switched),
    SHOWN(admin_user, text),
    SHOWN(admin_password, secret),
    SHOWN(hang_up_minutes, number),
    SHOWN(autodial_enabled, switched),
    SHOWN(dial_entry, text),
    SHOWN(dial_user, text),
    SHOWN(dial_password, secret),
    SHOWN(secure_interfaces, text),
};

#undef SHOWN

// Fields of the record that no command sets, and why.
const struct {
    // set_one checks these names before the setting table, so each gets its reason instead of
    // being reported as unknown.
    const char* name;
    const char* reason;
} fixed_fields[] = {
    {"cache_dir", "the server always keeps its cache in Cache/ beside itself"},
    {"ttl_rule_count", "change the list with --add-ttl, --delete-ttl and --clear-ttl"},
    {"access_rule_count", "change the list with --add-access, --delete-access and --clear-access"},
    {"pop_mapping_count", "change the list with --add-pop, --delete-pop and --clear-pop"},
    {"ttl_rules_ref", "it is reserved and kept as read"},
    {"access_rules_ref", "it is reserved and kept as read"},
    {"pop_mappings_ref", "it is reserved and kept as read"},
    {"reserved_258", "it is reserved and kept as read"},
    {"reserved_514", "it is reserved and kept as read"},
    {"reserved_524", "it is reserved and kept as read"},
    {"reserved_540", "it is reserved and kept as read"},
};

// Each entry gives three options by prefixing its text with --add-, --delete- and --clear-.
const struct {
    const char* option;
    settings_list list;
} list_options[] = {
    {"ttl", settings_list::ttl},
    {"access", settings_list::access},
    {"pop", settings_list::pop},
};

const char* list_title(settings_list list)
{
    switch (list) {
    case settings_list::ttl: return "URL time-to-live rules";
    case settings_list::access: return "access list";
    case settings_list::pop: return "POP users";
    }
    return "";
}

// Returns a reference, so add_record, delete_record and clear_list change the record's count in
// place.
uint32_t& list_count(config_record& c, settings_list list)
{
    switch (list) {
    case settings_list::ttl: return c.ttl_rule_count;
    case settings_list::access: return c.access_rule_count;
    case settings_list::pop: return c.pop_mapping_count;
    }
    return c.ttl_rule_count;
}

// Text from the file or the command line, made safe for a terminal: control
// bytes would otherwise reach it as escape sequences.
std::string printable(std::string_view text, size_t limit = SIZE_MAX)
{
    std::string out;
    // Bytes below 0x20 and DEL become four-character \xNN escapes; after limit input bytes "..."
    // marks the rest. With limit 3, "ab\ncd" gives "ab\x0a...".
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == limit) {
            out += "...";
            break;
        }
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A text field of the record or a list, never read beyond its width.
std::string_view field_text(const void* record, size_t offset, size_t width)
{
    const char* at = static_cast<const char*>(record) + offset;
    // strnlen stops at the first NUL or at width, so a field filled to its width without a
    // terminator ends at its own last byte.
    return std::string_view(at, strnlen(at, width));
}

uint32_t field_number(const config_record& c, const shown_field& f)
{
    const auto* at = reinterpret_cast<const unsigned char*>(&c) + f.offset;
    // A width of 2 is read as a 16-bit number and any other width as 32 bits; memcpy allows
    // unaligned offsets, and both are widened to uint32_t.
    if (f.width == 2) {
        uint16_t v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

void show(FILE* out, const char* path, const config_record& c)
{
    std::fprintf(out, "Configuration file: %s\n", printable(path).c_str());
    // Secrets show only whether they are empty, never their text; a switch prints yes for any
    // non-zero value.
    for (const shown_field& f : shown_fields) {
        std::string value;
        switch (f.kind) {
        case show_kind::number: value = std::to_string(field_number(c, f)); break;
        case show_kind::switched: value = field_number(c, f) ? "yes" : "no"; break;
        case show_kind::text: value = printable(field_text(&c, f.offset, f.width)); break;
        case show_kind::secret:
            value = field_text(&c, f.offset, f.width).empty() ? "(empty)" : "(set)";
            break;
        }
        std::fprintf(out, "%s = %s\n", f.name, value.c_str());
    }

    std::fprintf(out, "\n%s: %u\n", list_title(settings_list::ttl), c.ttl_rule_count);
    // Each loop also stops at max_list_records, so a count read from the file that is larger than
    // that never indexes beyond the arrays.
    for (uint32_t i = 0; i < c.ttl_rule_count && i < max_list_records; ++i) {
        const ttl_rule& r = ttl_rules()[i];
        std::fprintf(out, "  %u. %u days  %s\n", i + 1, r.ttl_days,
                     printable(field_text(&r, 0, sizeof r.url_pattern)).c_str());
    }
    std::fprintf(out, "\n%s: %u\n", list_title(settings_list::access), c.access_rule_count);
    for (uint32_t i = 0; i < c.access_rule_count && i < max_list_records; ++i) {
        const access_rule& r = access_rules()[i];
        std::fprintf(out, "  %u. %s\n", i + 1, printable(field_text(&r, 0, sizeof r.url_pattern)).c_str());
    }
    std::fprintf(out, "\n%s: %u\n", list_title(settings_list::pop), c.pop_mapping_count);
    for (uint32_t i = 0; i < c.pop_mapping_count && i < max_list_records; ++i) {
        const pop_mapping& r = pop_mappings()[i];
        std::fprintf(out, "  %u. %s  %s\n", i + 1,
                     printable(field_text(&r, offsetof(pop_mapping, pop_user), sizeof r.pop_user)).c_str(),
                     printable(field_text(&r, offsetof(pop_mapping, pop_server), sizeof r.pop_server)).c_str());
    }
}

// ---- the command line ----

bool is_option(const char* word)
{
    // Only two leading dashes make an option, so a word with one dash is still taken by --set as a
    // pair.
    return word[0] == '-' && word[1] == '-';
}

bool usage_error(FILE* err, const std::string& text)
{
    // The text is escaped and cut at 200 bytes, then the usage follows; the false result lets
    // callers return it directly.
    std::fprintf(err, "BLConf: %s\n\n", printable(text, 200).c_str());
    print_usage(err);
    return false;
}

// Takes a command that needs count words after it.
bool take_words(int argc, char** argv, int* i, size_t count, action& a, FILE* err)
{
    // Following words are taken even when they start with --, so "--add-access --show" adds the
    // pattern "--show". On a shortfall argv[*i - n] steps back over the n words taken, to the
    // option itself.
    for (size_t n = 0; n < count; ++n) {
        if (*i + 1 >= argc)
            return usage_error(err, std::string(argv[*i - static_cast<int>(n)]) + " needs " +
                                        std::to_string(count) + " argument" + (count > 1 ? "s" : ""));
        a.words.push_back(argv[++*i]);
    }
    return true;
}

bool parse_command_line(int argc, char** argv, std::vector<action>& actions, bool* help, FILE* err)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view word = argv[i];
        action a;
        // --help is not an action; parsing goes on, and run_terminal_on prints the usage and stops
        // before anything else is done.
        if (word == "--help") {
            *help = true;
            continue;
        }
        if (word == "--show") {
            a.what = command::show;
        } else if (word == "--set") {
            a.what = command::set;
            // --set takes every word up to the next option; each needs '=' after at least one
            // byte, and an empty value such as "name=" passes here.
            while (i + 1 < argc && !is_option(argv[i + 1])) {
                std::string_view pair = argv[++i];
                if (pair.find('=') == std::string_view::npos || pair.front() == '=')
                    return usage_error(err, "--set takes name=value, not \"" + std::string(pair) + "\"");
                a.words.emplace_back(pair);
            }
            if (a.words.empty())
                return usage_error(err, "--set needs at least one name=value");
        } else if (word == "--admin-password") {
            a.what = command::admin_password;
        } else if (word == "--dial-password") {
            a.what = command::dial_password;
        } else {
            bool known = false;
            // A word matching none of one entry's three forms moves on to the next entry; if no
            // entry matches, the argument is unknown.
            for (const auto& l : list_options) {
                std::string option(l.option);
                if (word == "--add-" + option) {
                    a.what = l.list == settings_list::ttl      ? command::add_ttl
                             : l.list == settings_list::access ? command::add_access
                                                                : command::add_pop;
                    // --add-access takes one word, --add-ttl and --add-pop two.
                    if (!take_words(argc, argv, &i, l.list == settings_list::access ? 1 : 2, a, err))
                        return false;
                } else if (word == "--delete-" + option) {
                    a.what = command::delete_record;
                    if (!take_words(argc, argv, &i, 1, a, err))
                        return false;
                } else if (word == "--clear-" + option) {
                    a.what = command::clear_list;
                } else {
                    continue;
                }
                a.list = l.list;
                known = true;
                break;
            }
            if (!known)
                return usage_error(err, "unknown argument \"" + std::string(word) + "\"");
        }
        // Actions keep command-line order, and run_terminal_on carries them out in that order.
        actions.push_back(std::move(a));
    }
    return true;
}

// ---- secrets ----

// The terminal's echo, restored however BLConf ends while it is off.
struct termios saved_terminal;
// The descriptor whose saved settings restore_echo puts back, or -1 when echo was not turned off.
int echo_off_fd = -1;

void restore_echo()
{
    if (echo_off_fd >= 0)
        tcsetattr(echo_off_fd, TCSAFLUSH, &saved_terminal);
    echo_off_fd = -1;
}

// Restores echo, then ends the process through the signal's default action, so the exit status
// still reports the signal.
void restore_echo_and_end(int signal_number)
{
    restore_echo();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// One line without its line break; false at the end of input before any byte.
// Longer lines are read to their end but kept only up to the limit, which the
// length check then refuses.
bool read_line(FILE* in, std::string& line)
{
    line.clear();
    int c;
    bool any = false;
    // Input ending without a newline still yields its bytes and true; a stream already at its end
    // gives false.
    while ((c = std::fgetc(in)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (line.size() < max_secret_line)
            line += static_cast<char>(c);
    }
    // A single carriage return before the line break is dropped, so "\r\n" line ends read like
    // "\n".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

bool read_hidden(FILE* in, FILE* err, const char* prompt, std::string& line)
{
    int fd = fileno(in);
    std::fputs(prompt, err);
    std::fflush(err);
    bool echo_changed = false;
    // When input is not a terminal, tcgetattr fails and the line is read with echo as it is. The
    // handlers and echo_off_fd are set before echo goes off, so an interrupt after that point
    // restores the saved settings.
    if (tcgetattr(fd, &saved_terminal) == 0) {
        struct termios quiet = saved_terminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        echo_off_fd = fd;
        ::signal(SIGINT, restore_echo_and_end);
        ::signal(SIGTERM, restore_echo_and_end);
        ::signal(SIGHUP, restore_echo_and_end);
        // If echo cannot be turned off, echo_off_fd goes back to -1 and nothing is restored later.
        echo_changed = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
        if (!echo_changed)
            echo_off_fd = -1;
    }
    bool got = read_line(in, line);
    if (echo_changed) {
        restore_echo();
        std::fputc('\n', err);
    }
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    return got;
}

// The secret from the terminal, asked twice, or one line of standard input.
// Leading white space goes, as the password dialog removes it.
bool read_secret(FILE* in, FILE* err, const char* what, std::string& secret)
{
    // On a terminal the secret is typed twice without echo, and the two must agree once leading
    // space is removed; otherwise exactly one line of input is the secret, so it can come through
    // a pipe.
    if (isatty(fileno(in))) {
        std::string verify;
        std::string prompt = std::string(what) + ": ";
        std::string again = std::string("Verify ") + what + ": ";
        if (!read_hidden(in, err, prompt.c_str(), secret) ||
            !read_hidden(in, err, again.c_str(), verify)) {
            std::fprintf(err, "BLConf: no %s given\n", what);
            return false;
        }
        secret = std::string(trim_leading_space(secret));
        if (const char* message = check_password_verification(secret, trim_leading_space(verify))) {
            std::fprintf(err, "BLConf: %s\n", message);
            return false;
        }
        return true;
    }
    if (!read_line(in, secret)) {
        std::fprintf(err, "BLConf: no %s on standard input (an empty line sets an empty one)\n", what);
        return false;
    }
    secret = std::string(trim_leading_space(secret));
    return true;
}

// ---- changes ----

struct session {
    // State shared by every action of one run: the loaded record, the streams, whether anything
    // changed, whether any value was refused, and whether the current --set asked for use_socks
    // on.
    config_record& c;
    FILE* out;
    FILE* err;
    FILE* in;
    bool changed = false;
    bool failed = false;
    bool socks_asked_on = false;
};

// Records the failure and carries on, so every refused value on a command line is reported, not
// just the first.
void refuse(session& s, const std::string& text)
{
    std::fprintf(s.err, "BLConf: %s\n", text.c_str());
    s.failed = true;
}

void set_one(session& s, std::string_view pair)
{
    // The parser has made sure an '=' follows at least one byte. The value is everything after the
    // first '=': "a=b=c" gives a the value "b=c".
    size_t equals = pair.find('=');
    std::string_view name = pair.substr(0, equals);
    std::string_view value = pair.substr(equals + 1);
    std::string shown = printable(name, 64) + "=" + printable(value, 80);

    for (const auto& f : fixed_fields)
        if (name == f.name)
            return refuse(s, std::string(f.name) + " cannot be set: " + f.reason);
    const setting_rule* rule = find_setting(name);
    if (!rule)
        return refuse(s, "unknown setting \"" + printable(name, 64) + "\" (--show lists them)");
    // Secret settings are refused here whatever their value; only the password commands read them,
    // off the command line.
    if (rule->kind == setting_kind::hidden_text)
        return refuse(s, std::string(rule->name) + " is not taken on the command line, where others may "
                         "see it: use --" + (rule->page == settings_page::dial ? "dial" : "admin") +
                         "-password");
    std::string message = store_setting(s.c, *rule, value);
    if (!message.empty())
        return refuse(s, shown + ": " + message);
    // Remembered per --set, so set_all can tell a use_socks turned on by this command from one
    // already on in the file.
    if (std::string_view(rule->name) == "use_socks")
        s.socks_asked_on = setting_number(s.c, *rule) != 0;
    s.changed = true;
}

void set_all(session& s, const action& a)
{
    s.socks_asked_on = false;
    for (const std::string& pair : a.words)
        set_one(s, pair);
    // The SOCKS checks below run only when every pair was stored.
    if (s.failed)
        return;
    // The Network page will not keep SOCKS on without a DNS server; asked for
    // explicitly, that is an error here rather than a silent "no".
    if (s.socks_asked_on && trim_leading_space(s.c.dns_server).empty())
        return refuse(s, "use_socks=yes: If you want to use SOCKS you should specify DNS server name.");
    // A use_socks already on in the file with no DNS server is switched off and reported rather
    // than refused.
    if (s.c.use_socks && trim_leading_space(s.c.dns_server).empty()) {
        apply_socks_rule(s.c);
        std::fprintf(s.out, "use_socks = no: there is no DNS server.\n");
    }
}

// A list field from the command line: its message on a bad value, or nothing.
bool list_value(session& s, const list_field_rule& field, const std::string& typed, int64_t* number)
{
    // The value must pass validation, which may also give its number; a required field must also
    // hold something besides leading space.
    std::string message = validate_list_field(field, typed, number);
    if (!message.empty()) {
        refuse(s, std::string(field.name) + "=" + printable(typed, 80) + ": " + message);
        return false;
    }
    if (field.required && trim_leading_space(typed).empty()) {
        refuse(s, std::string(field.name) + " must not be empty");
        return false;
    }
    return true;
}

void copy_text(char* to, size_t width, std::string_view text)
{
    // The field is zeroed and at most width - 1 bytes copied, so it always ends with a NUL: a
    // 10-byte text in a width of 8 keeps 7 bytes.
    std::memset(to, 0, width);
    std::memcpy(to, text.data(), std::min(text.size(), width - 1));
}

void add_record(session& s, const action& a)
{
    const list_rule& rule = list_rules(a.list);
    uint32_t& count = list_count(s.c, a.list);
    // A full list refuses before any field is checked; the new record goes at index count, and
    // count grows only after every field has passed.
    if (!list_has_room(rule, count))
        return refuse(s, std::string("the ") + list_title(a.list) + " are full: at most " +
                         std::to_string(rule.max_records));
    switch (a.list) {
    case settings_list::ttl: {
        int64_t days = 0;
        if (!list_value(s, rule.fields[0], a.words[0], nullptr) ||
            !list_value(s, rule.fields[1], a.words[1], &days))
            return;
        ttl_rule& r = ttl_rules()[count];
        copy_text(r.url_pattern, sizeof r.url_pattern, trim_leading_space(a.words[0]));
        r.ttl_days = static_cast<uint32_t>(days);
        break;
    }
    case settings_list::access: {
        if (!list_value(s, rule.fields[0], a.words[0], nullptr))
            return;
        access_rule& r = access_rules()[count];
        copy_text(r.url_pattern, sizeof r.url_pattern, trim_leading_space(a.words[0]));
        break;
    }
    case settings_list::pop: {
        // The dialog reads the server first; the command names the user first.
        const list_field_rule& server = rule.fields[0];
        const list_field_rule& user = rule.fields[1];
        if (!list_value(s, user, a.words[0], nullptr) || !list_value(s, server, a.words[1], nullptr))
            return;
        pop_mapping& r = pop_mappings()[count];
        copy_text(r.pop_user, sizeof r.pop_user, trim_leading_space(a.words[0]));
        copy_text(r.pop_server, sizeof r.pop_server, trim_leading_space(a.words[1]));
        break;
    }
    }
    ++count;
    s.changed = true;
}

void delete_record(session& s, const action& a)
{
    uint32_t& count = list_count(s.c, a.list);
    std::string_view word = a.words[0];
    uint32_t n = 0;
    // Only 1 to 9 decimal digits make a number, which keeps n within uint32_t; "0", "+3", or "10"
    // with 9 records are all refused.
    bool number = !word.empty() && word.size() <= 9;
    for (char ch : word) {
        number = number && ch >= '0' && ch <= '9';
        if (number)
            n = n * 10 + static_cast<uint32_t>(ch - '0');
    }
    if (!number || n < 1 || n > count)
        return refuse(s, "--delete-" + std::string(list_rules(a.list).name) + " " + printable(word, 20) +
                         ": there is no such record; the " + list_title(a.list) + " hold " +
                         std::to_string(count));
    size_t at = n - 1;
    switch (a.list) {
    case settings_list::ttl:
        // Later records move down one slot and the freed last slot is zeroed: deleting record 2 of
        // 4 moves records 3 and 4 into slots 2 and 3 and clears slot 4.
        std::memmove(&ttl_rules()[at], &ttl_rules()[at + 1], (count - n) * sizeof(ttl_rule));
        std::memset(&ttl_rules()[count - 1], 0, sizeof(ttl_rule));
        break;
    case settings_list::access:
        std::memmove(&access_rules()[at], &access_rules()[at + 1], (count - n) * sizeof(access_rule));
        std::memset(&access_rules()[count - 1], 0, sizeof(access_rule));
        break;
    case settings_list::pop:
        std::memmove(&pop_mappings()[at], &pop_mappings()[at + 1], (count - n) * sizeof(pop_mapping));
        std::memset(&pop_mappings()[count - 1], 0, sizeof(pop_mapping));
        break;
    }
    --count;
    // As on the Access page: an emptied URL list turns to a deny list.
    if (a.list == settings_list::access && count == 0)
        s.c.access_deny = 1;
    s.changed = true;
}

void clear_list(session& s, const action& a)
{
    switch (a.list) {
    // All max_list_records slots are zeroed, not only the counted ones.
    case settings_list::ttl: std::memset(ttl_rules(), 0, max_list_records * sizeof(ttl_rule)); break;
    case settings_list::access:
        std::memset(access_rules(), 0, max_list_records * sizeof(access_rule));
        s.c.access_deny = 1;
        break;
    case settings_list::pop: std::memset(pop_mappings(), 0, max_list_records * sizeof(pop_mapping)); break;
    }
    list_count(s.c, a.list) = 0;
    s.changed = true;
}

void set_password(session& s, const char* field)
{
    const setting_rule* rule = find_setting(field);
    std::string secret;
    // read_secret has already printed why it failed, so this only marks the run as failed.
    if (!read_secret(s.in, s.err, "Password", secret)) {
        s.failed = true;
        return;
    }
    std::string message = store_setting(s.c, *rule, secret);
    if (!message.empty())
        return refuse(s, std::string(field) + ": " + message);
    // An empty admin_user draws a warning, not a refusal; the password is still stored.
    if (std::string_view(field) == "admin_password" && s.c.admin_user[0] == 0)
        std::fprintf(s.out, "admin_user is empty: the administration pages stay unprotected until "
                            "it is set (--set admin_user=NAME).\n");
    s.changed = true;
}

// Only --show leaves the file untouched; any other command makes the run write it.
bool changes_anything(const std::vector<action>& actions)
{
    for (const action& a : actions)
        if (a.what != command::show)
            return true;
    return false;
}

// A file that is there but cannot be read would be overwritten with the
// defaults by the write test: refuse instead.
bool readable_or_absent(const char* path, FILE* err)
{
    // Opening successfully, or failing only because the file does not exist, passes; any other
    // error ends the run with status 1.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno == ENOENT)
        return true;
    std::fprintf(err, "BLConf: %s cannot be read: %s\n", printable(path).c_str(), std::strerror(errno));
    return false;
}

}  // namespace

void print_usage(FILE* stream)
{
    std::fputs(
        "Usage: BLConf [COMMAND...]\n"
        "Without a command BLConf opens its window. The settings are kept in Brimlode.cfg\n"
        "beside BLConf and the server; changes take effect at the server's next start.\n"
        "\n"
        "  --show                      the file's path, every setting and the three lists\n"
        "  --set NAME=VALUE...         change settings (names as --show prints them); nothing\n"
        "                              is saved unless every value is valid\n"
        "  --add-ttl PATTERN DAYS      time-to-live in days (0 to 1000) for URLs holding PATTERN\n"
        "  --add-access PATTERN        a URL pattern for the access list (at most 200)\n"
        "  --add-pop USER SERVER       the POP3 server of a mail user (at most 20 users)\n"
        "  --delete-ttl N, --delete-access N, --delete-pop N\n"
        "                              remove record N (as --show numbers it)\n"
        "  --clear-ttl, --clear-access, --clear-pop\n"
        "                              remove every record of a list\n"
        "  --admin-password            the password of the administration pages, read without\n"
        "                              echo (or one line of standard input)\n"
        "  --dial-password             the password of the dial-up connection, likewise\n"
        "  --help                      this text\n"
        "\n"
        "Switches take yes or no (also 1/0, on/off, true/false).\n"
        "Exit status: 0 done, 1 a value refused or the file not written (then nothing\n"
        "was saved), 2 a command line not understood.\n",
        stream);
}

void print_no_display_hint(FILE* stream)
{
    std::fputs("BLConf: no display to open its window on (DISPLAY and WAYLAND_DISPLAY are unset);\n"
               "use the commands above, for example \"BLConf --show\".\n",
               stream);
}

int run_terminal_on(const char* path, const char* program_dir, int argc, char** argv,
                    FILE* out, FILE* err, FILE* in)
{
    std::vector<action> actions;
    bool help = false;
    // Exit status 2 is for a command line that cannot be parsed or that holds no command; --help
    // alone gives 0.
    if (!parse_command_line(argc, argv, actions, &help, err))
        return 2;
    if (help) {
        print_usage(out);
        return 0;
    }
    if (actions.empty()) {
        print_usage(err);
        return 2;
    }

    if (!readable_or_absent(path, err))
        return 1;
    load_config_file(path, program_dir);
    // A run of --show alone neither writes the file nor needs it to be writable.
    bool changing = changes_anything(actions);
    if (changing) {
        // The write test: a file we could not save must fail now, before
        // anything is asked, and saving leaves the secrets inverted.
        if (!save_config_file(path)) {
            std::fputs(write_failure, err);
            return 1;
        }
        load_config_file(path, program_dir);
    }

    // The session works on the record that get_config returns and load_config_file filled; list
    // records are reached through ttl_rules and the like.
    session s{get_config(), out, err, in};
    for (const action& a : actions) {
        switch (a.what) {
        case command::show: show(out, path, s.c); break;
        case command::set: set_all(s, a); break;
        case command::add_ttl:
        case command::add_access:
        case command::add_pop: add_record(s, a); break;
        case command::delete_record: delete_record(s, a); break;
        case command::clear_list: clear_list(s, a); break;
        case command::admin_password: set_password(s, "admin_password"); break;
        case command::dial_password: set_password(s, "dial_password"); break;
        }
    }
    // A single refusal anywhere skips the final save, so no change from this run's commands
    // reaches the file.
    if (s.failed) {
        std::fputs("BLConf: nothing was saved.\n", err);
        return 1;
    }
    if (!changing)
        return 0;
    bool saved = save_config_file(path);
    load_config_file(path, program_dir);  // the secrets in plain text again
    if (!saved) {
        std::fputs(write_failure, err);
        return 1;
    }
    std::fprintf(out, "Saved %s. %s\n", printable(path).c_str(), take_effect);
    return 0;
}

int run_terminal(int argc, char** argv)
{
    char directory[4096];
    // A result of 0 from program_directory is taken as failure; the file name is appended to the
    // directory text as it stands.
    if (program_directory(directory, sizeof directory) == 0) {
        std::fputs("BLConf: cannot find the program's directory\n", stderr);
        return 1;
    }
    std::string path = std::string(directory) + config_file_name;
    // Paths and streams are arguments of run_terminal_on, so the same run can work on another file
    // and on other streams.
    return run_terminal_on(path.c_str(), directory, argc, argv, stdout, stderr, stdin);
}
