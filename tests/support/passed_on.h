// What a client gets of an origin's answer through the proxy: the head as an
// intermediary passes it on (server/http/response_rewrite.h: the origin's hop
// fields gone, lines in CR LF, and the fields it adds, a Date when the origin
// sent none, its Via and "Connection: close", just before the empty line;
// from the cache, its Age before the last), the body unchanged.
#pragma once

#include <string>

// The answer as the origin sent it: received with the proxy's fields taken
// off again, for tests about what the origin said. Bytes without them (a
// page of the proxy's own, bytes without a head) are returned as they are.
// origin_dated says whether the origin sent its own Date, when the proxy
// must add none.
std::string as_origin_sent(const std::string& received, bool origin_dated = false);
// Whether an origin's answer carries its own Date, for as_origin_sent.
bool origin_dated(const std::string& answer);

// The head the proxy passes on for the origin's answer (its head and
// whatever follows), dated now: for the sizes of what the cache stores.
std::string passed_on_head(const std::string& answer);

// Receives from s (10 s at most) what the proxy passes on of an origin's
// answer sent: the head as the proxy passes it on, then as many bytes as
// follow the head in sent; for waits that must not run into the close.
std::string receive_passed_on(int s, const std::string& sent);

// The bytes of an answer from the cache as the client that stored it got
// them: without the Age the cache tells before its "Connection: close".
std::string without_hit_age(const std::string& hit);
