// The dial-up library as the tool sees it: "rasapi32.so" in the program
// directory, probed for RasEnumEntriesA at start and kept loaded until the
// end, to list the connections on the Dial page.
#pragma once

#include <QStringList>

struct dialup_entries {
    void* library = nullptr;     // dlopen handle, or none
    void* enum_entries = nullptr; // RasEnumEntriesA, or none
};

// True when the library loads and exports RasEnumEntriesA.
bool dialup_probe(const char* program_dir, dialup_entries* dialup);
void dialup_unload(dialup_entries* dialup);

// The connection names in the order returned, at most 30; empty when the
// library is absent or the call fails (also when it has more than 30).
QStringList dialup_entry_names(const dialup_entries* dialup);
