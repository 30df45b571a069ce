#include "test_root.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kova_test {

std::string rootPath(const std::string& fixedPath) {
    return std::string(KOVA_ROOT) + fixedPath;
}

std::string databasePath() {
    return rootPath("/usr/kova/etc/filebrowser/socialaccountinfo.db");
}

std::string schemaPath() {
    return rootPath("/usr/kova/kovaman/webfm/sql/socialaccountinfo.sql");
}

std::string databaseDir() {
    return rootPath("/usr/kova/etc/filebrowser");
}

bool reachableByOthers(const std::string& dir) {
    std::string path = dir;
    while (!path.empty()) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        const auto slash = path.find_last_of('/');
        if (slash == std::string::npos || slash == 0) break;
        path.resize(slash);
    }
    return true;
}

void removeDatabase() {
    unlink(databasePath().c_str());
    // A test puts a directory at the path to make the connection fail; one
    // left by a run that died before removing it would fail every later
    // connection of every suite ("Failed to connect to SocialAccount DB").
    rmdir(databasePath().c_str());
    unlink((databasePath() + "-journal").c_str());
}

} // namespace kova_test
