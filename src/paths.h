#ifndef KOVA_PATHS_H
#define KOVA_PATHS_H

// The library's fixed paths, each under the root it was built for (KOVA_ROOT,
// empty for a shipped build). The operator's tool reads the same header,
// built with the root of the library it goes with.

namespace kova {

constexpr const char* kDatabaseFolder = KOVA_ROOT "/usr/kova/etc/filebrowser";
constexpr const char* kDatabasePath = KOVA_ROOT "/usr/kova/etc/filebrowser/socialaccountinfo.db";
constexpr const char* kSettingsPath = KOVA_ROOT "/usr/kova/etc/filebrowser/socialaccount.conf";
constexpr const char* kSchemaPath = KOVA_ROOT "/usr/kova/kovaman/webfm/sql/socialaccountinfo.sql";
constexpr const char* kSqliteTool = KOVA_ROOT "/usr/kova/bin/sqlite3";
constexpr const char* kPosterScript = KOVA_ROOT "/usr/kova/kovaman/webfm/php/xfacebook.php";

} // namespace kova

#endif
