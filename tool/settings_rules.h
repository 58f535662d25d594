// The settings BLConf edits, as one table shared by the property sheet and the
// terminal commands, so that both accept and refuse exactly the same values
// with exactly the same messages.
//
// Rows stand per page in the order the page reads its controls back; the
// first row that fails validation is the one whose message is shown. Texts
// are measured in bytes, as the file stores them.
#pragma once

#include "config/config.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class setting_kind {
    unsigned_number,  // refuses a sign: "Please enter a positive integer."
    signed_number,    // "Please enter an integer."
    check_box,        // stored 1 or 0
    text,
    hidden_text,      // a password field
    radio_group,      // the index of the chosen button
    drop_down,        // the text of the chosen entry
};

// Pages in tab order, with the administration password dialog after the
// General page that opens it.
enum class settings_page { general, admin_password, cache, network, time_to_live, access, dial };

struct setting_rule {
    settings_page page;
    const char* name;        // the record's field name, as "--set" and "--show" spell it
    const char* control;     // the control's identifier, also its object name
    setting_kind kind;
    int64_t minimum;         // accepted range of a number, a radio group's indexes
    int64_t maximum;
    int64_t spin_minimum;    // the up-down control's range, narrower for object sizes;
    int64_t spin_maximum;    // both 0 when the field has none
    const char* spin_control;  // the up-down control's identifier, or nullptr
    int max_length;          // texts: bytes allowed; 0 for numbers and switches
    bool trim_leading;       // leading white space removed when saved
    size_t offset;           // where the value lies in config_record
    size_t width;            // 2 or 4 for numbers, the field's bytes for texts
};

// Every setting the sheet edits, in read-back order per page.
const setting_rule* setting_rules(size_t* count);
// The row of a field name, or nullptr for a name the sheet does not edit.
const setting_rule* find_setting(std::string_view name);

// The four messages, with %1 and %2 filled in.
extern const char message_not_integer[];            // "Please enter an integer."
extern const char message_not_positive_integer[];   // "Please enter a positive integer."
std::string message_out_of_range(int64_t minimum, int64_t maximum);
std::string message_too_long(int max_length);

// Validates typed text against a row. Answers the exact message of the first
// fault, or an empty string when the value is acceptable; a number is then
// put in *number (may be nullptr). White space around a number is allowed.
// Check boxes take 1/0, yes/no, on/off, true/false; a radio group its index
// (a group of two also the words of a check box).
std::string validate_setting(const setting_rule& rule, std::string_view typed, int64_t* number);

// Blanks, tabs and line breaks at the start removed; trailing ones kept.
std::string_view trim_leading_space(std::string_view text);

// Reading and writing a row's value in a record. store_setting validates
// first and changes nothing when the answer is a message.
int64_t setting_number(const config_record& c, const setting_rule& rule);
const char* setting_text(const config_record& c, const setting_rule& rule);
std::string store_setting(config_record& c, const setting_rule& rule, std::string_view typed);

// Between fields. SOCKS is stored off without a DNS server, whatever the
// check box shows; apply after the Network page's values are stored.
void apply_socks_rule(config_record& c);
// nullptr when password and verification agree (exact, case counts), else
// "Password verification failed!".
extern const char message_password_verification[];
const char* check_password_verification(std::string_view password, std::string_view verify);

// The three lists the list editor works on.
enum class settings_list { ttl, access, pop };

struct list_field_rule {
    settings_list list;
    const char* name;       // the list record's field name
    const char* control;
    setting_kind kind;      // text or unsigned_number
    int64_t minimum;
    int64_t maximum;
    int max_length;
    bool required;          // Add and Replace do nothing while it is empty after trimming
    bool trim_leading;
    size_t offset;          // within the list record
    size_t width;
};

struct list_rule {
    settings_list list;
    const char* name;            // "ttl", "access", "pop", as the terminal's options spell it
    const char* list_control;    // the list box
    int max_records;             // below max_list_records for the POP users
    const char* clear_question;
    const list_field_rule* fields;  // in read-back order
    size_t field_count;
};

const list_rule& list_rules(settings_list list);

// Validates one field of a list record; the same answer as validate_setting.
std::string validate_list_field(const list_field_rule& field, std::string_view typed,
                                int64_t* number);
// True when a record with these required texts (already trimmed) may be
// added or replaced; the list editor silently does nothing otherwise.
bool list_required_present(const list_rule& list, const std::string_view* texts);
// True when one more record fits.
bool list_has_room(const list_rule& list, uint32_t count);
