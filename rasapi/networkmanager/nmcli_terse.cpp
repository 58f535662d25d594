/*
 * Splits nmcli's terse output into lines and into unescaped fields split at ':', looks up a key's
 * value, and reads state numbers, IPv4 addresses and failure text from such values. terse_value is
 * built on terse_lines and terse_fields, failure_words on terse_lines. The lines are views into
 * the caller's output, which has to outlive them.
 */
#include "rasapi/networkmanager/nmcli_terse.h"

#include <arpa/inet.h>

namespace {

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

std::vector<std::string_view> terse_lines(std::string_view output)
{
    std::vector<std::string_view> lines;
    while (!output.empty()) {
        // A last line without '\n' is kept; an empty line inside the text is kept as an empty
        // view, but a final '\n' adds none because the loop ends on an empty rest.
        size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        output.remove_prefix(end + 1);
    }
    return lines;
}

std::vector<std::string> terse_fields(std::string_view line)
{
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // A backslash takes the next character as it is; a lone backslash at the line's end is
        // kept. "a\:b:c" gives "a:b" and "c".
        if (c == '\\' && i + 1 < line.size()) {
            fields.back() += line[++i];
        } else if (c == ':') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

bool terse_value(std::string_view output, std::string_view key, std::string& value)
{
    for (std::string_view line : terse_lines(output)) {
        std::vector<std::string> fields = terse_fields(line);
        if (fields.size() < 2)
            continue;
        const std::string& k = fields[0];
        // Matches the key itself or the key followed by '[': "IP4.ADDRESS[1]" matches IP4.ADDRESS,
        // but "IP4.ADDRESSX" does not.
        if (k != key && !(k.size() > key.size() && k.compare(0, key.size(), key) == 0 && k[key.size()] == '['))
            continue;
        // A value holding an escaped ':' came apart above: join it again.
        value = fields[1];
        for (size_t i = 2; i < fields.size(); ++i)
            value += ":" + fields[i];
        return true;
    }
    return false;
}

int leading_number(std::string_view value)
{
    value = trimmed(value);
    int n = 0;
    size_t i = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        n = n * 10 + (value[i] - '0');
        // Stops at 100000 with -1 rather than overflowing; "70 (connecting" gives 70.
        if (n > 100000)
            return -1;
    }
    return i == 0 ? -1 : n;
}

bool ipv4_text(std::string_view value, std::string& address)
{
    value = trimmed(value);
    value = value.substr(0, value.find('/'));
    if (value.empty() || value.size() > 15)
        return false;
    std::string text(value);
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    address = text;
    return true;
}

std::string failure_words(std::string_view output, size_t limit)
{
    std::string_view chosen;
    for (std::string_view line : terse_lines(output)) {
        line = trimmed(line);
        // The first "Error:" line wins even after other lines; otherwise the first line that is
        // not empty after trimming stays chosen.
        if (line.substr(0, 6) == "Error:") {
            chosen = line;
            break;
        }
        if (chosen.empty())
            chosen = line;
    }
    std::string words(chosen.substr(0, limit));
    // Control characters become spaces, so the text always shows on one line.
    for (char& c : words)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return words;
}
