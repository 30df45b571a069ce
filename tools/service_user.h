#ifndef KOVA_TOOL_SERVICE_USER_H
#define KOVA_TOOL_SERVICE_USER_H

// The user the web services run as, whose rights decide whether the library
// can use the database and the settings file: named with --user, or told by
// who owns the database folder or the database.

#include "findings.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace tool {

struct ServiceUser {
    bool known = false;
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // every group of the user, its own first
    std::string how;           // "--user", "the owner of FOLDER", ...

    // Whether the user has every one of `bits` (as the "other" bits: 04 read,
    // 02 write, 01 search) on a file of this owner, group and mode.
    bool may(const struct stat& st, mode_t bits) const;
};

// By --user (`named`; a name no user has is a problem), else the owner of
// the database folder or of the database, when that is not root.
ServiceUser findServiceUser(const std::string& named, Findings& f);

} // namespace tool

#endif
