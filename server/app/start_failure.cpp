/*
 * Writes the status window's text for a failed start and checks, before any start, whether root is
 * about to use a cache directory owned by someone else. Both fill the caller's buffer, truncated
 * by snprintf to size.
 */
#include "server/app/start_failure.h"

#include "config/config.h"
#include "server/core/log.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

void start_failure_text(start_result result, char* buffer, size_t size)
{
    const char* cache_dir = get_config().cache_dir;
    // cache_in_use names only the directory; otherwise error_log_opened() decides between pointing
    // at error.log and saying that error.log itself could not be opened or created.
    if (result == start_result::cache_in_use)
        snprintf(buffer, size, "Brimlode is already running with the cache directory\n \"%s\".", cache_dir);
    else if (error_log_opened())
        snprintf(buffer, size,
                 "There were some problems while Brimlode\n tried to start. For details see file : \n\"%serror.log\"",
                 cache_dir);
    else
        snprintf(buffer, size, "Can't open/create file : \n \"%serror.log\"", cache_dir);
}

bool refuse_foreign_cache(char* buffer, size_t size)
{
    if (geteuid() != 0 || !load_config())
        return false;
    char path[sizeof get_config().cache_dir];
    snprintf(path, sizeof path, "%s", get_config().cache_dir);
    size_t length = strlen(path);
    // One trailing slash is cut so that lstat sees a link at the directory's own name instead of
    // following it: "/srv/cache/" becomes "/srv/cache", while "/" stays whole.
    if (length > 1 && path[length - 1] == '/')
        path[length - 1] = 0;
    // The entry itself: a link there is looked at, never followed.
    struct stat entry{};
    // A missing directory, or one owned by root, lets the start go on.
    if (lstat(path, &entry) != 0 || entry.st_uid == 0)
        return false;

    char owner[64];
    passwd record{};
    passwd* found = nullptr;
    char names[1024];
    // The owner's user name when the password database has it, else its numeric uid.
    if (getpwuid_r(entry.st_uid, &record, names, sizeof names, &found) == 0 && found != nullptr)
        snprintf(owner, sizeof owner, "%s", found->pw_name);
    else
        snprintf(owner, sizeof owner, "%u", static_cast<unsigned>(entry.st_uid));
    snprintf(buffer, size,
             "Brimlode does not start as root with the cache directory\n \"%s\",\n"
             "which belongs to the user %s (the service's user): what root wrote there\n"
             "would lock that user out of its own cache.\n"
             "Use systemctl to control Brimlode, or start it as %s.",
             get_config().cache_dir, owner, owner);
    return true;
}
