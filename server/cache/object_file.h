// An object file on disk: its expiry stamp, the mark that says whether its
// writer finished it, and opening it without following a link.
//
// The stamp is the file's modification time to the millisecond; the part of
// the nanoseconds below the millisecond is free, and the store puts its mark
// there: one remainder while the object loads, another once it is complete.
// The mark lives where the stamp lives, so a copy or a restore that keeps
// the stamps keeps the marks, whatever it does to permission bits; nothing
// but the store writes such remainders (a time set by hand or by the system
// lands on one by chance once in a million, and is then already in the
// past, so the object is expired and never served). Both remainders are
// whole microseconds, so that tools and file systems that keep time to the
// microsecond or to 100 ns keep them too.
//
// Builds before the mark left remainder 0 and made a finished object
// group-readable. Such an object still counts as complete, and the scan at
// start gives it the mark, so that an existing cache keeps its hits. The
// store still makes a finished object group-readable too: on a file system
// that keeps whole seconds only, where every remainder is 0, the mode is
// then what tells, as it did before (a "chmod go-r" there turns objects into
// misses, fetched anew; a file cut short is never served either way).
//
// The cache directory is the working directory. Every name below it comes
// from clients, and anyone who can write into it could leave a symbolic link
// there, so host directories and object files are opened without following
// links, and only a regular file with one name is ever read or written.
#pragma once

#include "platform/calendar.h"

#include <sys/stat.h>

#include <ctime>

constexpr long object_loading_mark_ns = 373000;
constexpr long object_complete_mark_ns = 737000;

// Expiry stamp of an object file from its status, or from its file time.
system_time object_stamp(const struct stat& status);
system_time object_stamp(const timespec& file_time);
// The file time that carries a stamp, with the mark of a complete object or
// of one being loaded.
timespec object_file_time(const system_time& stamp, bool complete);
// The same time with the other mark.
timespec with_mark(const timespec& time, bool complete);

// Whether the store finished the object: the one test of every reader.
bool object_complete(const struct stat& status);
// Finished by a build older than the mark (group-readable, remainder 0).
bool finished_by_older_build(const struct stat& status);

// A regular file with no other name: nothing outside the cache can be
// reached through it.
bool plain_object_file(const struct stat& status);

// Opens the host directory of an object path ("host.dns/<digest>.cch")
// without following a link, and points name at the file's name in it. -1
// when the path has no such directory or it is not a real one.
int open_object_directory(const char* path, const char** name);
