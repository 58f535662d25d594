// Seams for the tests, and only for them.
//
// A test cannot wait ten minutes for a time-out or run the server inside a
// real systemd unit, so a few values can be replaced from the environment,
// each by a variable named BRIMLODE_TEST_<NAME>. None is set in a real run,
// none is configuration (that is Brimlode.cfg alone), and each seam is read
// here and nowhere else, so that a reader finds them all in one place.
#pragma once

// BRIMLODE_TEST_TIMEOUT_MS: replaces the ten-minute socket time-outs of
// client and origin connections; normal_ms when unset or not a number > 0.
unsigned seam_timeout_ms(unsigned normal_ms);

// BRIMLODE_TEST_INSTANCE_SOCKET: the local socket through which BLConf finds
// its first instance, a path in the test's own directory, so that parallel
// tests never meet; nullptr when unset or empty.
const char* seam_instance_socket();

// BRIMLODE_TEST_DESKTOP_SOCKET: the local socket through which a second
// desktop copy of the server finds the first, a path in the test's own
// directory; nullptr when unset or empty.
const char* seam_desktop_socket();

// BRIMLODE_TEST_UNIT: the systemd unit that this process is to take as its
// own in place of what its control group says ("Brimlode.service" makes it
// the service); nullptr when unset.
const char* seam_unit();

// BRIMLODE_TEST_UNIT_STATE: the ActiveState that systemd is to be taken to
// answer for the service unit ("active", "inactive", ...; empty: there is
// no such unit); nullptr when unset, and systemd is asked.
const char* seam_unit_state();
