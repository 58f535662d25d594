/*
 * Reads the test seams from the environment. The time-out seam may only shorten the normal
 * time-out, the two socket paths count only when not empty, and the two unit values are passed on
 * as they are, an empty one included.
 */
#include "platform/test_seams.h"

#include <cstdlib>

namespace {

// The value of BRIMLODE_TEST_<name> as a positive number, or 0.
unsigned long positive_number(const char* variable)
{
    const char* text = getenv(variable);
    // A first character that is not a digit gives 0, so a sign or a leading space never reaches
    // strtoul.
    if (text == nullptr || *text < '0' || *text > '9')
        return 0;
    char* end = nullptr;
    unsigned long value = strtoul(text, &end, 10);
    // The whole text must be digits: "250ms" gives 0.
    return *end == 0 ? value : 0;
}

}  // namespace

unsigned seam_timeout_ms(unsigned normal_ms)
{
    // Read once per process, on the first call.
    static const unsigned long value = positive_number("BRIMLODE_TEST_TIMEOUT_MS");
    // With 5000 set and a normal 600000, 5000 is used; 0, unset or 700000 keeps 600000.
    return value > 0 && value < normal_ms ? static_cast<unsigned>(value) : normal_ms;
}

const char* seam_instance_socket()
{
    const char* text = getenv("BRIMLODE_TEST_INSTANCE_SOCKET");
    return text != nullptr && *text != 0 ? text : nullptr;
}

const char* seam_desktop_socket()
{
    const char* text = getenv("BRIMLODE_TEST_DESKTOP_SOCKET");
    return text != nullptr && *text != 0 ? text : nullptr;
}

const char* seam_unit()
{
    return getenv("BRIMLODE_TEST_UNIT");
}

const char* seam_unit_state()
{
    return getenv("BRIMLODE_TEST_UNIT_STATE");
}
