#include "service_user.h"

#include "output.h"
#include "paths.h"

#include <grp.h>
#include <pwd.h>

#include <algorithm>

namespace tool {
namespace {

bool fromPasswd(const passwd* pw, const std::string& how, ServiceUser& user) {
    if (pw == nullptr) return false;
    user.known = true;
    user.name = pw->pw_name;
    user.uid = pw->pw_uid;
    user.gid = pw->pw_gid;
    user.how = how;
    int count = 16;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) == -1) {
        groups.resize(static_cast<std::size_t>(count));
        if (getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) == -1) count = 0;
    }
    groups.resize(static_cast<std::size_t>(count));
    if (groups.empty()) groups.push_back(pw->pw_gid);
    user.groups = groups;
    return true;
}

} // namespace

bool ServiceUser::may(const struct stat& st, mode_t bits) const {
    if (uid == 0) return true;
    mode_t shift = 0;
    if (st.st_uid == uid) {
        shift = 6;
    } else if (std::find(groups.begin(), groups.end(), st.st_gid) != groups.end()) {
        shift = 3;
    }
    return (st.st_mode & (bits << shift)) == (bits << shift);
}

ServiceUser findServiceUser(const std::string& named, Findings& f) {
    ServiceUser user;
    if (!named.empty()) {
        if (!fromPasswd(getpwnam(named.c_str()), "named by --user", user))
            f.add("database", Level::Problem, "no user " + printable(named),
                  "give --user the user the web services run as");
        return user;
    }
    struct stat st {};
    for (const char* path : {kova::kDatabaseFolder, kova::kDatabasePath}) {
        if (lstat(path, &st) == 0 && st.st_uid != 0 &&
            fromPasswd(getpwuid(st.st_uid), std::string("the owner of ") + path, user))
            return user;
    }
    return user;
}

} // namespace tool
