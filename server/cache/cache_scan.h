// The walk over the cache directory at every start, from which the byte and
// object counters are rebuilt when status.log lost them or disagrees.
#pragma once

#include "server/cache/cache_status.h"

// Walks the host directories ("*.dns") of the cache directory (the working
// directory) and their object files ("*.cch"), following no link and
// touching nothing but regular files. Objects finished by an older build get
// the mark of a complete object; files that no store finished and that no
// connection uses are leftovers of a store cut short and are deleted. Answers
// the byte and object counters of the complete objects, in total and by the
// scheme digit of their stamps; every other field is zero.
cache_status scan_cache_directory();

// Whether the byte and object counters of two records agree.
bool same_object_counters(const cache_status& a, const cache_status& b);
// Puts the byte and object counters of from into to.
void take_object_counters(cache_status& to, const cache_status& from);
