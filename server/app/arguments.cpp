/*
 * Handles the command line before anything else starts. With no arguments it returns -1 so the
 * caller starts the server. A single --help or --version prints to standard output and returns 0.
 * Anything else, including a valid option followed by more arguments, names one stray argument and
 * prints the usage to standard error with status 2.
 */
#include "server/app/arguments.h"

#include "server/core/socket_io.h"

#include <cstdio>
#include <string_view>

namespace {

const char usage_text[] =
    "Usage: brimlode [--help | --version]\n"
    "Brimlode, a caching Internet proxy for a small office network. Started without\n"
    "arguments it runs until Ctrl+C or SIGTERM stops it.\n"
    "\n"
    "It takes no settings on the command line. They are in Brimlode.cfg beside this\n"
    "program (without it, the defaults: the HTTP proxy on port 3128); change them\n"
    "with BLConf, in its window or from a terminal, for example\n"
    "    BLConf --show\n"
    "    BLConf --set proxy_port=8080\n"
    "and start the server again: it reads the file only when it starts.\n"
    "\n"
    "  --help      this text\n"
    "  --version   the version\n";

void print_version()
{
    // The pages' version text carries the blanks of their footers.
    std::string_view version = version_text;
    // Only trailing blanks are trimmed, so a text ending in two blanks prints without them.
    while (!version.empty() && version.back() == ' ')
        version.remove_suffix(1);
    std::printf("brimlode %.*s\n", static_cast<int>(version.size()), version.data());
}

}  // namespace

int answer_arguments(int argc, char** argv)
{
    if (argc <= 1)
        return -1;
    std::string_view first = argv[1];
    if (argc == 2 && first == "--help") {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (argc == 2 && first == "--version") {
        print_version();
        return 0;
    }
    // With --help or --version first, the second argument is the stray one.
    // Either is the caller's text: shown, but never its control bytes.
    const char* stray = first == "--help" || first == "--version" ? argv[2] : argv[1];
    std::fputs("brimlode: unknown argument \"", stderr);
    // At most 200 characters are echoed. Bytes below 0x20 and DEL become '?', so no escape
    // sequence reaches the terminal.
    for (const char* c = stray; *c != 0 && c - stray < 200; ++c)
        std::fputc(static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f ? '?' : *c, stderr);
    std::fputs("\"\n\n", stderr);
    std::fputs(usage_text, stderr);
    return 2;
}
