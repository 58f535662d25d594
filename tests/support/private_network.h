// Tests that start the server run in a network namespace of their own, with
// only a loopback interface: the fixed ports of the server never collide with
// the machine or with other tests, and nothing leaves the machine.
#pragma once

// Moves the calling process (before it starts any thread) into a new network
// namespace and brings its loopback up; all of 127.0.0.0/8 is then local.
// False when the process may not do so (it needs root, or user namespaces).
bool enter_private_network();
