#include "setup/program_group.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "setup/directories.h"

namespace {

// BLConf.hlp is HTML, but desktops take any *.hlp for a WinHelp file and
// find nothing to open it with: the item opens a link to it under an .html
// name, which a browser takes.
constexpr const char* help_link = "BLConf.html";

struct menu_item {
    const char* file;        // desktop file name, also its desktop-file ID
    const char* name;        // what the menu shows
    const char* program;     // in the target directory, or the opener
    const char* document;    // opened by the opener; null for a program
    const char* icon;
};

// The items in the order of the group.
constexpr menu_item items[] = {
    {"brimlode.desktop", "Brimlode", "brimlode", nullptr, "network-server"},
    {"brimlode-blconf.desktop", "Brimlode Configuration", "BLConf", nullptr, "preferences-system"},
    {"brimlode-blconf-help.desktop", "BLConf Help", "xdg-open", help_link, "help-browser"},
    {"brimlode-readme.desktop", "Readme", "xdg-open", "ReadMe.txt", "text-x-generic"},
};

constexpr const char* directory_file = "brimlode.directory";
// Not "brimlode.menu": that one belongs to the Debian package.
constexpr const char* menu_file = "brimlode-setup.menu";

constexpr const char menu_text[] =
    "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
    "<Menu>\n"
    "  <Name>Applications</Name>\n"
    "  <Menu>\n"
    "    <Name>Brimlode</Name>\n"
    "    <Directory>brimlode.directory</Directory>\n"
    "    <Include>\n"
    "      <Category>X-Brimlode</Category>\n"
    "    </Include>\n"
    "  </Menu>\n"
    "</Menu>\n";

constexpr const char directory_text[] =
    "[Desktop Entry]\n"
    "Type=Directory\n"
    "Name=Brimlode\n"
    "Icon=network-server\n";

struct group_places {
    std::string links;  // where the help's link lies
    std::string applications;
    std::string directories;
    std::string menus;
    mode_t mode = 0755;  // of directories made on the way
};

std::string home_directory()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    const passwd* user = getpwuid(getuid());
    return user && user->pw_dir ? user->pw_dir : "";
}

// An XDG base directory: the variable when it holds an absolute path, else
// the fallback under the home directory.
std::string base_directory(const char* variable, const char* under_home)
{
    const char* value = std::getenv(variable);
    if (value && value[0] == '/')
        return value;
    std::string home = home_directory();
    return home.empty() ? "" : home + under_home;
}

group_places places_of(const setup_system& system, bool common)
{
    if (common) {
        return {system.root + "/usr/local/share/brimlode", system.root + "/usr/local/share/applications", system.root + "/usr/local/share/desktop-directories",
                system.root + "/etc/xdg/menus/applications-merged", 0755};
    }
    std::string data = base_directory("XDG_DATA_HOME", "/.local/share");
    std::string config = base_directory("XDG_CONFIG_HOME", "/.config");
    if (data.empty() || config.empty())
        return {};
    return {data + "/brimlode", data + "/applications", data + "/desktop-directories", config + "/menus/applications-merged", 0700};
}

bool make_directories(const std::string& path, mode_t mode)
{
    int error = 0;
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (!is_directory(part) && !make_directory(part, mode, error))
            return false;
    }
    return is_directory(path) || make_directory(path, mode, error);
}

bool write_text(const std::string& path, const std::string& text)
{
    int error = 0;
    return write_whole_file(path, text.data(), text.size(), 0644, error);
}

// One argument of Exec: quoted when it holds a reserved character, with the
// characters that stay special inside quotes escaped.
std::string exec_argument(const std::string& argument)
{
    bool quote = argument.find_first_of(" \t\"'\\><~|&;$*?#()`") != std::string::npos;
    std::string word;
    for (char c : argument) {
        if (c == '%')
            word += "%%";
        else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            word += {'\\', c};
        else
            word += c;
    }
    return quote ? "\"" + word + "\"" : word;
}

// The value as a desktop entry's string: its backslashes doubled.
std::string entry_string(const std::string& value)
{
    std::string escaped;
    for (char c : value) {
        if (c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

}  // namespace

std::string desktop_exec(const std::string& program, const std::string& argument)
{
    if (has_control_character(program) || has_control_character(argument))
        return {};
    std::string exec = exec_argument(program);
    if (!argument.empty())
        exec.append(1, ' ').append(exec_argument(argument));
    return entry_string(exec);
}

void delete_program_groups(const setup_system& system)
{
    for (bool common : {false, true}) {
        group_places places = places_of(system, common);
        if (places.applications.empty())
            continue;
        for (const menu_item& item : items)
            unlink((places.applications + "/" + item.file).c_str());
        unlink((places.directories + "/" + directory_file).c_str());
        unlink((places.links + "/" + help_link).c_str());
        rmdir(places.links.c_str());
        unlink((places.menus + "/" + menu_file).c_str());
    }
}

bool create_program_group(const setup_system& system, const std::string& target, bool common)
{
    group_places places = places_of(system, common);
    if (places.applications.empty())
        return false;
    std::string directory = absolute_directory(target);
    std::string link = places.links + "/" + help_link;
    if (!make_directories(places.links, places.mode) ||
        (unlink(link.c_str()) != 0 && errno != ENOENT) || symlink((directory + "BLConf.hlp").c_str(), link.c_str()) != 0)
        return false;
    if (!make_directories(places.applications, places.mode) || !make_directories(places.directories, places.mode) ||
        !make_directories(places.menus, places.mode))
        return false;
    for (const menu_item& item : items) {
        std::string document;
        if (item.document)
            document = std::string_view(item.document) == help_link ? link : directory + item.document;
        std::string exec = item.document ? desktop_exec(item.program, document)
                                         : desktop_exec(directory + item.program, "");
        if (exec.empty())
            return false;
        std::string text = "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=" + std::string(item.name) + "\n"
                           "Exec=" + exec + "\n"
                           "Icon=" + item.icon + "\n"
                           "Terminal=false\n"
                           "Categories=X-Brimlode;\n";
        if (!write_text(places.applications + "/" + item.file, text))
            return false;
    }
    return write_text(places.directories + "/" + directory_file, directory_text) &&
           write_text(places.menus + "/" + menu_file, menu_text);
}
