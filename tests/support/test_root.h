#ifndef KOVA_TEST_ROOT_H
#define KOVA_TEST_ROOT_H

#include <string>

namespace kova_test {

// The fixed paths of the library under the tests' KOVA_ROOT.
std::string rootPath(const std::string& fixedPath);
std::string databasePath(); // the account database
std::string schemaPath();   // the schema script
std::string databaseDir();

// True when every directory from `dir` up to "/" may be entered by any user,
// so that a test that switches to an unprivileged user still reaches `dir`.
bool reachableByOthers(const std::string& dir);

// Removes the account database (and its journal), or an empty directory in
// its place; the root stays.
void removeDatabase();

} // namespace kova_test

#endif
