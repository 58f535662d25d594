// The configuration file "Brimlode.cfg": its byte-exact record, its three
// lists, and the load and save routines shared by the server and BLConf.
//
// The file has no header or version: one 912-byte config_record, then
// ttl_rule_count ttl_rule records, access_rule_count access_rule records and
// pop_mapping_count pop_mapping records, all little-endian. Four texts are
// stored inverted (each byte complemented up to the terminator). Anything
// after the last list record is ignored, so a save never truncates the file.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int max_list_records = 200;  // per list; BLConf refuses a 201st

struct ttl_rule {
    char url_pattern[80];  // first rule whose pattern occurs in the URL wins
    uint32_t ttl_days;     // 0: not cached
};
static_assert(sizeof(ttl_rule) == 84);

struct access_rule {
    char url_pattern[80];
};
static_assert(sizeof(access_rule) == 80);

struct pop_mapping {
    char pop_user[20];    // compared without regard to case
    char pop_server[64];
};
static_assert(sizeof(pop_mapping) == 84);

struct config_record {
    uint16_t proxy_port;            // HTTP proxy listener
    char cache_dir[256];            // program directory + "Cache/"; the stored value is never used
    uint16_t reserved_258;          // written back as read
    uint32_t cache_enabled;
    uint32_t continue_aborted;      // keep loading an object after its client went away
    uint32_t keep_aborted;          // keep a partly loaded object
    uint32_t cache_size_mb;
    uint32_t ttl_http_days;
    uint32_t ttl_ftp_days;
    uint32_t ttl_gopher_days;
    uint32_t ttl_rules_ref;         // a pointer in the 32-bit original; 0 here, ignored when read
    uint32_t ttl_rule_count;
    uint32_t access_rules_ref;      // as ttl_rules_ref
    uint32_t access_rule_count;
    uint32_t access_deny;           // 0: allow list, else deny list
    uint32_t access_enabled;
    uint32_t pop_mappings_ref;      // as ttl_rules_ref
    uint32_t pop_mapping_count;
    char mail_server[64];           // SMTP and POP3 tunnels; empty: neither runs
    char news_server[64];           // NNTP tunnel; empty: none
    char dns_server[64];            // SOCKS server and DNS forwarder
    uint16_t socks_port;
    uint16_t reserved_514;          // written back as read
    uint32_t use_socks;             // start the DNS forwarder and the SOCKS server
    uint32_t telnet_enabled;
    uint32_t reserved_524;          // written back as read
    uint32_t max_http_object_kb;
    uint32_t max_ftp_object_kb;
    uint32_t max_gopher_object_kb;
    uint32_t reserved_540;          // written back as read
    uint32_t log_access;
    char admin_user[20];            // inverted in the file; empty: admin pages unprotected
    char admin_password[20];        // inverted in the file
    uint32_t hang_up_minutes;
    uint32_t autodial_enabled;
    char dial_entry[20];            // "(none)": no dial-up link configured
    char dial_user[20];             // inverted in the file
    char dial_password[20];         // inverted in the file
    char secure_interfaces[256];    // local addresses that serve clients; empty: all
};
static_assert(sizeof(config_record) == 912);
static_assert(offsetof(config_record, cache_dir) == 2);
static_assert(offsetof(config_record, reserved_258) == 258);
static_assert(offsetof(config_record, cache_enabled) == 260);
static_assert(offsetof(config_record, continue_aborted) == 264);
static_assert(offsetof(config_record, keep_aborted) == 268);
static_assert(offsetof(config_record, cache_size_mb) == 272);
static_assert(offsetof(config_record, ttl_http_days) == 276);
static_assert(offsetof(config_record, ttl_ftp_days) == 280);
static_assert(offsetof(config_record, ttl_gopher_days) == 284);
static_assert(offsetof(config_record, ttl_rules_ref) == 288);
static_assert(offsetof(config_record, ttl_rule_count) == 292);
static_assert(offsetof(config_record, access_rules_ref) == 296);
static_assert(offsetof(config_record, access_rule_count) == 300);
static_assert(offsetof(config_record, access_deny) == 304);
static_assert(offsetof(config_record, access_enabled) == 308);
static_assert(offsetof(config_record, pop_mappings_ref) == 312);
static_assert(offsetof(config_record, pop_mapping_count) == 316);
static_assert(offsetof(config_record, mail_server) == 320);
static_assert(offsetof(config_record, news_server) == 384);
static_assert(offsetof(config_record, dns_server) == 448);
static_assert(offsetof(config_record, socks_port) == 512);
static_assert(offsetof(config_record, reserved_514) == 514);
static_assert(offsetof(config_record, use_socks) == 516);
static_assert(offsetof(config_record, telnet_enabled) == 520);
static_assert(offsetof(config_record, reserved_524) == 524);
static_assert(offsetof(config_record, max_http_object_kb) == 528);
static_assert(offsetof(config_record, max_ftp_object_kb) == 532);
static_assert(offsetof(config_record, max_gopher_object_kb) == 536);
static_assert(offsetof(config_record, reserved_540) == 540);
static_assert(offsetof(config_record, log_access) == 544);
static_assert(offsetof(config_record, admin_user) == 548);
static_assert(offsetof(config_record, admin_password) == 568);
static_assert(offsetof(config_record, hang_up_minutes) == 588);
static_assert(offsetof(config_record, autodial_enabled) == 592);
static_assert(offsetof(config_record, dial_entry) == 596);
static_assert(offsetof(config_record, dial_user) == 616);
static_assert(offsetof(config_record, dial_password) == 636);
static_assert(offsetof(config_record, secure_interfaces) == 656);

// The program directory (from the executable's path, with its trailing "/")
// into buffer; answers the length of the executable's path, 0 when it cannot
// be had or holds no "/".
size_t program_directory(char* buffer, size_t size);

// Fills the record and lists from "Brimlode.cfg" in the program directory, or
// with the defaults when the file cannot be read. False only when the program
// directory cannot be found; the record is then left as it was.
bool load_config();
// Writes the record and the lists; false when the file cannot be opened or the
// 912-byte record cannot be written whole. The four inverted texts stay
// inverted in memory afterwards: reload before using the record again.
bool save_config();

// The same, on a file named by path; cache_dir becomes program_dir + "Cache/".
bool load_config_file(const char* path, const char* program_dir);
bool save_config_file(const char* path);
// Since the last load: 0 when the file was read or is not there, else the
// errno of a file that is there but could not be opened (the defaults then
// stand in for settings that exist, and the server must not run on them).
int config_unreadable_error();

// The one in-memory record; the server reads it without a lock after the load.
config_record& get_config();
// The lists, each a fixed array of max_list_records; the counts in the record
// say how many are in use.
ttl_rule* ttl_rules();
access_rule* access_rules();
pop_mapping* pop_mappings();

// Time-to-live in days for a URL: the first ttl_rule whose pattern occurs (case
// counts) in "scheme://host" + path, composed in the caller's buffer; else the
// default of the scheme ("HTTP", "FTP", "GOPHER" without regard to case; any
// other scheme counts as HTTP).
uint32_t ttl_days_for_url(const char* scheme, const char* host, const char* path,
                          char* buffer, size_t size);

// The pop_server of the first mapping whose user equals the name without
// regard to case, or nullptr.
const char* pop_server_for_user(const char* user);

// Complements every byte of a zero-terminated text, in place, up to the terminator.
void invert_string(char* text);
