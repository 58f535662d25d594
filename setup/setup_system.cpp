#include "setup/setup_system.h"

#include <climits>
#include <unistd.h>

setup_system this_system()
{
    setup_system system;
    system.is_root = geteuid() == 0;
    return system;
}

std::string absolute_directory(const std::string& directory)
{
    if (directory.empty() || directory.front() == '/')
        return directory;
    char here[PATH_MAX];
    if (!getcwd(here, sizeof here))
        return directory;
    std::string absolute = here;
    if (absolute.back() != '/')
        absolute += '/';
    return absolute + directory;
}

std::string default_directory_of(const setup_system& system)
{
    return system.root + "/opt/Brimlode/";
}
