// What a client gets of an origin's answer through the proxy: the head with
// the fields an intermediary adds (a Date when the origin sent none, its Via,
// "Connection: close") just before the empty line, the body unchanged.
#pragma once

#include <string>

// The answer as the origin sent it: received with the proxy's fields taken
// off again, for tests about what the origin said. Bytes without them (a
// page of the proxy's own, bytes without a head) are returned as they are.
// origin_dated says whether the origin sent its own Date, when the proxy
// must add none.
std::string as_origin_sent(const std::string& received, bool origin_dated = false);
