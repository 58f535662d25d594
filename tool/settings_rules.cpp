// The table behind both halves of BLConf. The proxy port takes 1 to 65535 and
// refuses anything else with the range message: storing the low 16 bits of a
// larger number would silently move the proxy to another port.
#include "tool/settings_rules.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace {

using k = setting_kind;
using p = settings_page;

// Gives each row its last two members: the field's byte offset in config_record and its size, so
// store_setting and setting_number find and size the value without naming the field.
#define FIELD(name) offsetof(config_record, name), sizeof(config_record::name)

// find_setting searches by name, so rows on different pages may share a control identifier, as
// admin_user and dial_user share "1028". The object sizes' spin range stops at 5120, but typed
// values up to 10240 pass, because validation uses only minimum and maximum.
const setting_rule rules[] = {
    {p::general, "log_access", "1047", k::check_box, 0, 1, 0, 0, nullptr, 0, false, FIELD(log_access)},
    {p::general, "secure_interfaces", "1060", k::text, 0, 0, 0, 0, nullptr, 255, true, FIELD(secure_interfaces)},

    {p::admin_password, "admin_user", "1028", k::text, 0, 0, 0, 0, nullptr, 19, true, FIELD(admin_user)},
    {p::admin_password, "admin_password", "1029", k::hidden_text, 0, 0, 0, 0, nullptr, 19, true, FIELD(admin_password)},

    {p::cache, "cache_size_mb", "1008", k::unsigned_number, 1, 300, 1, 300, "1016", 0, false, FIELD(cache_size_mb)},
    {p::cache, "keep_aborted", "1004", k::check_box, 0, 1, 0, 0, nullptr, 0, false, FIELD(keep_aborted)},
    {p::cache, "cache_enabled", "1000", k::check_box, 0, 1, 0, 0, nullptr, 0, false, FIELD(cache_enabled)},
    {p::cache, "continue_aborted", "1002", k::check_box, 0, 1, 0, 0, nullptr, 0, false, FIELD(continue_aborted)},
    {p::cache, "max_ftp_object_kb", "1044", k::unsigned_number, 1, 10240, 1, 5120, "1043", 0, false, FIELD(max_ftp_object_kb)},
    {p::cache, "max_gopher_object_kb", "1046", k::unsigned_number, 1, 10240, 1, 5120, "1041", 0, false, FIELD(max_gopher_object_kb)},
    {p::cache, "max_http_object_kb", "1045", k::unsigned_number, 1, 10240, 1, 5120, "1042", 0, false, FIELD(max_http_object_kb)},

    {p::network, "proxy_port", "1006", k::signed_number, 1, 65535, 0, 0, nullptr, 0, false, FIELD(proxy_port)},
    {p::network, "telnet_enabled", "1033", k::check_box, 0, 1, 0, 0, nullptr, 0, false, FIELD(telnet_enabled)},
    {p::network, "mail_server", "1031", k::text, 0, 0, 0, 0, nullptr, 63, true, FIELD(mail_server)},
    {p::network, "news_server", "1032", k::text, 0, 0, 0, 0, nullptr, 63, true, FIELD(news_server)},
    {p::network, "dns_server", "1053", k::text, 0, 0, 0, 0, nullptr, 63, true, FIELD(dns_server)},
    {p::network, "use_socks", "1054", k::check_box, 0, 1, 0, 0, nullptr, 0, false, FIELD(use_socks)},
    {p::network, "socks_port", "1055", k::unsigned_number, 0, 32767, 0, 0, nullptr, 0, false, FIELD(socks_port)},

    {p::time_to_live, "ttl_ftp_days", "1014", k::unsigned_number, 0, 1000, 0, 1000, "1021", 0, false, FIELD(ttl_ftp_days)},
    {p::time_to_live, "ttl_gopher_days", "1010", k::unsigned_number, 0, 1000, 0, 1000, "1018", 0, false, FIELD(ttl_gopher_days)},
    {p::time_to_live, "ttl_http_days", "1012", k::unsigned_number, 0, 1000, 0, 1000, "1020", 0, false, FIELD(ttl_http_days)},

    {p::access, "access_enabled", "1052", k::check_box, 0, 1, 0, 0, nullptr, 0, false, FIELD(access_enabled)},
    {p::access, "access_deny", "1050", k::radio_group, 0, 1, 0, 0, nullptr, 0, false, FIELD(access_deny)},

    {p::dial, "dial_entry", "1056", k::drop_down, 0, 0, 0, 0, nullptr, 19, false, FIELD(dial_entry)},
    {p::dial, "hang_up_minutes", "1058", k::unsigned_number, 1, 6000, 1, 6000, "1059", 0, false, FIELD(hang_up_minutes)},
    {p::dial, "autodial_enabled", "1057", k::check_box, 0, 1, 0, 0, nullptr, 0, false, FIELD(autodial_enabled)},
    {p::dial, "dial_password", "1029", k::hidden_text, 0, 0, 0, 0, nullptr, 19, true, FIELD(dial_password)},
    {p::dial, "dial_user", "1028", k::text, 0, 0, 0, 0, nullptr, 19, true, FIELD(dial_user)},
};

#undef FIELD
// The same pair, with the record type as a parameter, for the three list record types.
#define FIELD(record, name) offsetof(record, name), sizeof(record::name)

const list_field_rule ttl_fields[] = {
    {settings_list::ttl, "url_pattern", "1024", k::text, 0, 0, 79, true, true, FIELD(ttl_rule, url_pattern)},
    {settings_list::ttl, "ttl_days", "1025", k::unsigned_number, 0, 1000, 0, false, false, FIELD(ttl_rule, ttl_days)},
};
const list_field_rule access_fields[] = {
    {settings_list::access, "url_pattern", "1049", k::text, 0, 0, 79, true, true, FIELD(access_rule, url_pattern)},
};
const list_field_rule pop_fields[] = {
    {settings_list::pop, "pop_server", "1031", k::text, 0, 0, 63, true, true, FIELD(pop_mapping, pop_server)},
    {settings_list::pop, "pop_user", "1038", k::text, 0, 0, 19, true, true, FIELD(pop_mapping, pop_user)},
};

#undef FIELD

// list_rules indexes this array by the enum's value, so rows must stay in settings_list order:
// ttl, access, pop.
const list_rule lists[] = {
    {settings_list::ttl, "ttl", "1023", max_list_records, "Do you realy want to clear all URLs?",
     ttl_fields, std::size(ttl_fields)},
    {settings_list::access, "access", "1048", max_list_records, "Do you really want to clear URL list?",
     access_fields, std::size(access_fields)},
    {settings_list::pop, "pop", "1039", 20, "Do you realy want to clear all users?",
     pop_fields, std::size(pop_fields)},
};

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Trims both ends for number and switch parsing; only the leading half is exported, since stored
// texts keep their trailing blanks.
std::string_view trim_both(std::string_view text)
{
    text = trim_leading_space(text);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string replace_all(std::string text, std::string_view mark, std::string_view value)
{
    // The next search starts after the inserted value, so a value that itself contains the mark is
    // not replaced again; a text without the mark comes back unchanged.
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
        text.replace(at, mark.size(), value);
    return text;
}

// A number of digits too long for 64 bits saturates: it is still a number,
// and the range check then refuses it instead of it wrapping into range.
bool parse_number(std::string_view text, bool allow_sign, int64_t* value)
{
    // A minus is taken only when allow_sign is set; otherwise only a plus is dropped, and a
    // leading minus fails below as a non-digit, so "-5" for an unsigned row reads as not a
    // positive integer.
    text = trim_both(text);
    bool negative = false;
    if (allow_sign && !text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    } else if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
    }
    // A lone sign or blank input leaves nothing to read and is refused.
    if (text.empty())
        return false;
    // While n is at most limit, n * 10 + 9 still fits in int64_t; once n passes limit it stays at
    // limit * 10, which fits as well and lies far above every row's maximum.
    // "99999999999999999999" ends there and is refused by the range check.
    constexpr int64_t limit = INT64_MAX / 10 - 1;
    int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n > limit ? limit * 10 : n * 10 + (c - '0');
    }
    *value = negative ? -n : n;
    return true;
}

bool parse_switch(std::string_view text, int64_t* value)
{
    // Only the typed side is lowered before comparing, so these words must stay lower case; "YES"
    // and "On" then read as 1.
    static const struct { const char* word; int64_t value; } words[] = {
        {"1", 1}, {"yes", 1}, {"on", 1}, {"true", 1},
        {"0", 0}, {"no", 0}, {"off", 0}, {"false", 0},
    };
    text = trim_both(text);
    for (const auto& w : words) {
        // The length check comes first because std::equal with three iterators reads as many
        // characters of w.word as text has.
        if (text.size() == std::strlen(w.word) &&
            std::equal(text.begin(), text.end(), w.word, [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
            })) {
            *value = w.value;
            return true;
        }
    }
    return false;
}

std::string validate_value(setting_kind kind, int64_t minimum, int64_t maximum, int max_length,
                           std::string_view typed, int64_t* number)
{
    int64_t n = 0;
    switch (kind) {
    case k::unsigned_number:
        if (!parse_number(typed, false, &n))
            return message_not_positive_integer;
        break;
    case k::signed_number:
        if (!parse_number(typed, true, &n))
            return message_not_integer;
        break;
    // An index is tried first; switch words count only when maximum is 1, so access_deny (0 to 1)
    // takes "no" as 0, while a larger group takes digits alone.
    case k::radio_group:
        // Two buttons read as a switch too: access_deny=yes.
        if (!parse_number(typed, false, &n) && !(maximum == 1 && parse_switch(typed, &n)))
            return message_not_positive_integer;
        break;
    // A word that isn't a switch gets the range message for 0 and 1, not a number message; a
    // recognised word is always 0 or 1, so the range check below passes.
    case k::check_box:
        if (!parse_switch(typed, &n))
            return message_out_of_range(0, 1);
        break;
    // Texts are only measured: they return before the range check and never write *number.
    case k::text:
    case k::hidden_text:
    case k::drop_down:
        // Whether the leading blanks count is the saving's business; the
        // sheet measures what the user typed, and so does the terminal.
        if (typed.size() > static_cast<size_t>(max_length))
            return message_too_long(max_length);
        return {};
    }
    // For proxy_port, "70000" parses and then gets "Please enter an integer between 1 and 65535."
    if (n < minimum || n > maximum)
        return message_out_of_range(minimum, maximum);
    // *number is written only for an accepted value, so a refusal leaves the caller's number as it
    // was.
    if (number)
        *number = n;
    return {};
}

}  // namespace

const char message_not_integer[] = "Please enter an integer.";
const char message_not_positive_integer[] = "Please enter a positive integer.";
const char message_password_verification[] = "Password verification failed!";

std::string message_out_of_range(int64_t minimum, int64_t maximum)
{
    // %1 is filled before %2; (1, 300) gives "Please enter an integer between 1 and 300.", and the
    // inserted digits cannot contain the second mark.
    std::string text = replace_all("Please enter an integer between %1 and %2.", "%1",
                                   std::to_string(minimum));
    return replace_all(std::move(text), "%2", std::to_string(maximum));
}

std::string message_too_long(int max_length)
{
    return replace_all("Please enter no more than %1 characters.", "%1", std::to_string(max_length));
}

const setting_rule* setting_rules(size_t* count)
{
    *count = std::size(rules);
    return rules;
}

// Exact, case-sensitive search; each name occurs once in the table, so the first match is the only
// one.
const setting_rule* find_setting(std::string_view name)
{
    for (const setting_rule& rule : rules)
        if (name == rule.name)
            return &rule;
    return nullptr;
}

std::string_view trim_leading_space(std::string_view text)
{
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    return text;
}

std::string validate_setting(const setting_rule& rule, std::string_view typed, int64_t* number)
{
    return validate_value(rule.kind, rule.minimum, rule.maximum, rule.max_length, typed, number);
}

// Width 2 is read as uint16_t and any other width as uint32_t, through memcpy so the field's
// alignment doesn't matter; both widen without a sign, so a value never reads back negative.
int64_t setting_number(const config_record& c, const setting_rule& rule)
{
    const auto* at = reinterpret_cast<const unsigned char*>(&c) + rule.offset;
    if (rule.width == 2) {
        uint16_t v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

const char* setting_text(const config_record& c, const setting_rule& rule)
{
    // Points straight into the record; the row's width bounds the field.
    return reinterpret_cast<const char*>(&c) + rule.offset;
}

std::string store_setting(config_record& c, const setting_rule& rule, std::string_view typed)
{
    int64_t n = 0;
    // Validation runs before anything is written, so a refused value leaves the record untouched.
    std::string message = validate_setting(rule, typed, &n);
    if (!message.empty())
        return message;
    auto* at = reinterpret_cast<unsigned char*>(&c) + rule.offset;
    switch (rule.kind) {
    case k::text:
    case k::hidden_text:
    case k::drop_down: {
        // Leading blanks are dropped only now, after the length check measured the untrimmed text,
        // so trimming can only shorten what is copied.
        std::string_view value = rule.trim_leading ? trim_leading_space(typed) : typed;
        // The whole field is zeroed first so a value shorter than the old one leaves none of the
        // old bytes behind.
        std::memset(at, 0, rule.width);
        std::memcpy(at, value.data(), value.size());  // validated: below width
        break;
    }
    default:
        // Narrowing keeps only the low bytes, so every row's maximum must fit its width for the
        // stored value to equal the validated one.
        if (rule.width == 2) {
            uint16_t v = static_cast<uint16_t>(n);
            std::memcpy(at, &v, sizeof v);
        } else {
            uint32_t v = static_cast<uint32_t>(n);
            std::memcpy(at, &v, sizeof v);
        }
        break;
    }
    return {};
}

void apply_socks_rule(config_record& c)
{
    // A DNS server of white space alone counts as none, and use_socks is cleared whatever was
    // stored, so this must run after both fields are written.
    if (trim_leading_space(c.dns_server).empty())
        c.use_socks = 0;
}

const char* check_password_verification(std::string_view password, std::string_view verify)
{
    // Exact byte comparison: "Secret" and "secret" differ, and two empty texts agree.
    return password == verify ? nullptr : message_password_verification;
}

const list_rule& list_rules(settings_list list)
{
    return lists[static_cast<int>(list)];
}

std::string validate_list_field(const list_field_rule& field, std::string_view typed, int64_t* number)
{
    return validate_value(field.kind, field.minimum, field.maximum, field.max_length, typed, number);
}

bool list_required_present(const list_rule& list, const std::string_view* texts)
{
    // texts must hold field_count entries in the order of list.fields; a required field of white
    // space alone fails, and a list with no required field always passes.
    for (size_t i = 0; i < list.field_count; ++i)
        if (list.fields[i].required && trim_leading_space(texts[i]).empty())
            return false;
    return true;
}

bool list_has_room(const list_rule& list, uint32_t count)
{
    // Room means strictly fewer records than max_records: with 20 POP users stored, no more may be
    // added.
    return count < static_cast<uint32_t>(list.max_records);
}
