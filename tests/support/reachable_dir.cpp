#include "reachable_dir.h"

#include "test_root.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kova_test {

bool makeReachableByOthers(const std::string& dir) {
    if (reachableByOthers(dir)) return true;
    // The highest directory above `dir` that others may not enter.
    std::string closed;
    for (std::string p = dir; p.size() > 1; p.resize(p.find_last_of('/'))) {
        struct stat st {};
        if (p.find('/') == std::string::npos || stat(p.c_str(), &st) != 0) return false;
        if ((st.st_mode & S_IXOTH) == 0) closed = p;
        if (p.find_last_of('/') == 0) break;
    }
    if (closed.empty()) return true;
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    // Opened inside the new namespace (a bind from another one is refused),
    // before the tmpfs hides it.
    const int target = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (target < 0) return false;
    const std::string source = "/proc/self/fd/" + std::to_string(target);
    bool ok = mount("tmpfs", closed.c_str(), "tmpfs", 0, "mode=0755") == 0;
    // The path from the covered directory down to `dir`, open to all.
    for (std::size_t at = closed.size(); ok && at < dir.size();) {
        at = dir.find('/', at + 1);
        if (at == std::string::npos) at = dir.size();
        ok = mkdir(dir.substr(0, at).c_str(), 0755) == 0;
    }
    ok = ok && mount(source.c_str(), dir.c_str(), "none", MS_BIND, nullptr) == 0;
    close(target);
    return ok;
}

} // namespace kova_test
