// BLConf without a window: the settings of "Brimlode.cfg" beside the program,
// shown and changed from a terminal with the property sheet's own rules.
#pragma once

#include <cstdio>

// Runs the commands in argv[1..]. Exit status: 0 done (and saved, when
// something changed), 1 a value refused or the file not written (nothing
// saved), 2 a command line that could not be understood.
int run_terminal(int argc, char** argv);

// The same on a file named by path, with program_dir giving cache_dir; the
// streams stand for standard output, error and input.
int run_terminal_on(const char* path, const char* program_dir, int argc, char** argv,
                    FILE* out, FILE* err, FILE* in);

// The commands and what they do.
void print_usage(FILE* stream);
// Why BLConf, started without arguments, shows no sheet: no display.
void print_no_display_hint(FILE* stream);
