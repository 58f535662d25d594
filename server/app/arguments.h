// The server's command line. It takes its settings only from "Brimlode.cfg",
// so the one thing arguments may do is ask about the program; anything else
// is refused rather than silently ignored.
#pragma once

// Answers --help and --version, and refuses any other argument with the
// usage. Answers the exit status, or -1 when there are no arguments and the
// server should start.
int answer_arguments(int argc, char** argv);
