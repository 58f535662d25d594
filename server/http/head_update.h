// A stored answer brought up to date by the origin's 304: the stored head
// with every field the 304 sends in place of the stored fields of that name,
// but for the fields that describe the stored body itself (its length,
// coding, range, digest and entity tag) and those of the origin's hop,
// which the stored head keeps as they are. The stored Age and Date go: the
// copy is as old as the 304 says (a Date of now when it sends none). The key
// of a stored variant goes too: whoever stores the updated head gives it the
// key of the request that the 304 answered.
#pragma once

#include <cstddef>
#include <cstdint>

struct response_head;

// Whether the 304 confirms the stored answer at all. It answers the
// validators that the request carried; but one that names no entity tag and
// another Last-Modified than the copy's says that the copy is not the
// current answer. An entity tag it names is not held against the copy (the
// copy keeps its own, see above). now is when the 304 came.
bool confirms_stored(const response_head& stored, const response_head& not_modified, int64_t now);

// Writes the updated head into out (capacity bytes) and returns its length;
// 0 when it does not fit.
size_t update_stored_head(const char* stored, const response_head& stored_head, const response_head& update,
                          int64_t now, char* out, size_t capacity);
