#include "tool/sheet_dialup.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The entry-listing call of the dial-up library, declared here alone until
// the dial-up work gives the library a header of its own; replace this block
// with that header then.
constexpr size_t entry_record_size = 264;
constexpr int max_entries = 30;
struct ras_entry_name {
    uint32_t size;           // entry_record_size, set by the caller in the first record
    char name[257];          // zero-terminated
    char padding[3];
};
static_assert(sizeof(ras_entry_name) == entry_record_size);
using ras_enum_entries = uint32_t (*)(const char* reserved, const char* phone_book,
                                      ras_entry_name* entries, uint32_t* size, uint32_t* count);

}  // namespace

bool dialup_probe(const char* program_dir, dialup_entries* dialup)
{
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
    dialup->library = nullptr;
    dialup->enum_entries = nullptr;
}

QStringList dialup_entry_names(const dialup_entries* dialup)
{
    QStringList names;
    if (!dialup || !dialup->enum_entries)
        return names;
    ras_entry_name entries[max_entries];
    memset(entries, 0, sizeof entries);
    entries[0].size = entry_record_size;
    uint32_t size = sizeof entries;
    uint32_t count = 0;
    auto call = reinterpret_cast<ras_enum_entries>(dialup->enum_entries);
    if (call(nullptr, nullptr, entries, &size, &count) != 0)
        return names;
    // A library that claims more than the buffer holds is not believed.
    if (count > max_entries)
        return names;
    for (uint32_t i = 0; i < count; ++i) {
        entries[i].name[sizeof entries[i].name - 1] = 0;
        names.append(QString::fromLatin1(entries[i].name));
    }
    return names;
}
