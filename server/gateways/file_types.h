// The file type table: a file name's extension gives the Content-Type of a
// file sent by the FTP gateway and the icon and description of a listing line.
#pragma once

// One record; every field is a terminated text in a slot of fixed width.
struct file_type {
    char extension[10];     // without its dot; compared without regard to case
    char content_type[40];  // sent as Content-Type
    char encoding[20];      // kept with the type, read by nothing
    char icon_class[20];    // names the image icon_class + ".gif" under /admin/images/
    char description[40];   // last column of a listing line
};
static_assert(sizeof(file_type) == 130);

// 97 records and an all-zero end marker. Record 0 answers names without a
// dot, record 1 extensions that are not in the table.
constexpr int file_type_count = 97;
extern const file_type file_types[file_type_count + 1];

// The record for a name or a whole path: the extension is the text after the
// last "." anywhere in it. Never fails.
const file_type& file_type_of(const char* name);
