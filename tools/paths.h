#ifndef KOVA_TOOL_PATHS_H
#define KOVA_TOOL_PATHS_H

// The library's fixed paths, under the root the tool was built for (the
// same root as the library it ships with).
namespace tool {

constexpr const char* kDatabasePath = KOVA_ROOT "/usr/kova/etc/filebrowser/socialaccountinfo.db";
constexpr const char* kDatabaseFolder = KOVA_ROOT "/usr/kova/etc/filebrowser";

} // namespace tool

#endif
