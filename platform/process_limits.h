// Limits of the process that the server adjusts at its start.
#pragma once

// Raises the soft limit of open files to the hard limit: every client costs
// one or two descriptors, and the usual soft limit of 1024 is reached by a
// few hundred idle browsers. Best effort; false when the limit stays.
bool raise_open_file_limit();
