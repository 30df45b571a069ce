#include "test_root.h"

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

void removeDatabase() {
    unlink(databasePath().c_str());
    unlink((databasePath() + "-journal").c_str());
}

} // namespace kova_test
