// The target directory and the old cache: what the user typed made into a
// directory path, the directories made on the way down to it, and an old
// cache removed without ever following a link out of it.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

// Leading white space removed and a "/" appended when missing; empty stays
// empty.
std::string target_directory_of(const std::string& typed);
std::string cache_directory_of(const std::string& target);  // no trailing "/"
std::string status_file_of(const std::string& cache_directory);

// A control character: no unit line or menu entry can carry a path with one.
bool has_control_character(const std::string& path);

bool is_directory(const std::string& path);  // a link to one is not
bool is_file(const std::string& path);

// Makes every missing directory of the path, from the top down. A path
// shorter than 4 characters ("/" alone among them) is refused, and a part
// that exists but is not a directory fails.
bool create_target_directory(const std::string& target);

// Removes the directory with all it holds. Links are removed, never followed;
// the first entry that cannot be removed fails the whole removal.
bool remove_directory_tree(const std::string& path);

// Gives the directory (made mode top_mode) and all it holds to the user;
// links are changed themselves, never what they point at. error: errno.
bool give_directory_tree(const std::string& path, unsigned uid, unsigned gid, unsigned top_mode, int& error);

// Replaces the file as a whole: written beside it under a temporary name and
// renamed, so that no reader ever sees half of it. error: errno.
bool write_whole_file(const std::string& path, const void* bytes, size_t size, mode_t mode, int& error);

// Makes the directory unless it is there; error: errno.
bool make_directory(const std::string& path, mode_t mode, int& error);
