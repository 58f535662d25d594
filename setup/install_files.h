// The files an installation copies, in their order, and where each comes
// from: its name with the last character replaced by "_", compressed or not.
#pragma once

#include <string>

struct install_file {
    const char* name;
    unsigned mode;
};

inline constexpr install_file install_files[] = {
    {"brimlode", 0755},   {"BLConf", 0755},     {"BLConf.hlp", 0644},
    {"BLConf.cnt", 0644}, {"ReadMe.txt", 0644}, {"rasapi32.so", 0755},
};

inline std::string source_name_of(const std::string& name)
{
    return name.empty() ? name : name.substr(0, name.size() - 1) + "_";
}
