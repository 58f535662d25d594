/*
 * Loads the dial-up library from the program directory and looks up its entry enumeration
 * function, then lists the connection names in a QStringList for the Dial page. The handles live
 * in dialup_entries from dialup_probe until dialup_unload.
 */
#include "tool/sheet_dialup.h"

#include "rasapi/rasapi.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace {

constexpr int max_entries = 30;

}  // namespace

bool dialup_probe(const char* program_dir, dialup_entries* dialup)
{
    // program_dir is joined with no separator, so it must end with one.
    std::string path = std::string(program_dir) + "rasapi32.so";
    dialup->library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dialup->library)
        return false;
    dialup->enum_entries = dlsym(dialup->library, "RasEnumEntriesA");
    return dialup->enum_entries != nullptr;
}

void dialup_unload(dialup_entries* dialup)
{
    if (dialup->library)
        dlclose(dialup->library);
    // Clearing both pointers makes a later dialup_entry_names return an empty list and a second
    // unload do nothing.
    dialup->library = nullptr;
    dialup->enum_entries = nullptr;
}

QStringList dialup_entry_names(const dialup_entries* dialup)
{
    QStringList names;
    if (!dialup || !dialup->enum_entries)
        return names;
    RASENTRYNAMEA entries[max_entries];
    memset(entries, 0, sizeof entries);
    // Only the first entry's dwSize is set, and size gives the call the byte length of the whole
    // array.
    entries[0].dwSize = sizeof(RASENTRYNAMEA);
    uint32_t size = sizeof entries;
    uint32_t count = 0;
    auto call = reinterpret_cast<decltype(&RasEnumEntriesA)>(dialup->enum_entries);
    if (call(nullptr, nullptr, entries, &size, &count) != 0)
        return names;
    // A library that claims more than the buffer holds is not believed.
    if (count > max_entries)
        return names;
    for (uint32_t i = 0; i < count; ++i) {
        // Each name is cut at its last byte, so a name the library left unterminated still ends
        // inside the array.
        entries[i].szEntryName[sizeof entries[i].szEntryName - 1] = 0;
        names.append(QString::fromLatin1(entries[i].szEntryName));
    }
    return names;
}
