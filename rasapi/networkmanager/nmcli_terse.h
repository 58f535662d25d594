// nmcli's terse answers (-t), which are untrusted text: a profile's name is
// whatever its owner typed. Fields are parted by ':', and a ':' or '\' inside
// a field comes escaped with '\'.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The lines of an answer, without their line ends.
std::vector<std::string_view> terse_lines(std::string_view output);

// A line's fields, unescaped.
std::vector<std::string> terse_fields(std::string_view line);

// The value of the first "KEY:value" line whose key is key or starts with
// key followed by '[' (IP4.ADDRESS[1]); false when there is none.
bool terse_value(std::string_view output, std::string_view key, std::string& value);

// The number a state value starts with ("70 (connecting ...)",
// "5 - VPN connected"); -1 when it starts with none or it is out of range.
int leading_number(std::string_view value);

// The dotted IPv4 address of "10.64.0.2/32", checked; false when it is not one.
bool ipv4_text(std::string_view value, std::string& address);

// The words nmcli gave for a failure: its "Error:" line, else its first line
// that is not empty, with control characters made spaces and cut to limit
// bytes; empty when it said nothing.
std::string failure_words(std::string_view output, size_t limit);
