#ifndef KOVA_TEST_REACHABLE_DIR_H
#define KOVA_TEST_REACHABLE_DIR_H

#include <string>

namespace kova_test {

// For a test that switches to an unprivileged user in a child (as root):
// makes `dir` reachable by every user in this process alone. When some
// directory above it is closed to others (a build tree in a `mktemp -d`
// folder), a private mount namespace covers the highest such directory with
// a tmpfs that holds only the path down to `dir`, with `dir` itself bound
// there. Everything else below the covered directory is out of sight.
// False, with errno, when that cannot be done.
bool makeReachableByOthers(const std::string& dir);

} // namespace kova_test

#endif
