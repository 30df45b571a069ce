/*
 * Makes the database folder and file belong to the service user, starting as root. runInit looks
 * the user up, makes the parent folders, then opens the folder once and checks and changes it
 * through that descriptor, so that both apply to the same folder. An existing database is checked
 * and handed over in the same way; a missing one is made by createAs in a forked child that has
 * given up root. A failed step ends the run with its message, and a last lstat confirms the owner.
 */
#include "init.h"

#include "kovasocialaccount.h"
#include "output.h"
#include "paths.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

namespace tool {
namespace {

// Closes its descriptor at the end of the scope, which covers the many early returns of runInit.
// -1 stands for a failed open and is left alone. Copies are barred, since two owners would close
// the same number twice.
class Fd {
public:
    explicit Fd(int fd) : _fd(fd) {}
    ~Fd() {
        if (_fd != -1) close(_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return _fd; }

private:
    int _fd;
};

// Call it straight after the call that failed: it reads errno, which a later call may overwrite.
std::string failure(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The folders above the database's, as root would make them (0755).
bool makeParents(const std::string& folder, std::string& why) {
    // The search starts at 1 to pass over the root slash and stops before the last component: for
    // /a/b/c it makes /a and /a/b. runInit makes the last one itself, with a tighter mode. A part
    // that exists already is accepted.
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0755) == -1 && errno != EEXIST) {
            why = failure("cannot make " + part);
            return false;
        }
    }
    return true;
}

// The library makes the database, in a child that is the service user.
bool createAs(const passwd& user, std::string& why) {
    const pid_t child = fork();
    if (child == -1) {
        why = failure("cannot fork");
        return false;
    }
    if (child == 0) {
        // The order matters: setting the groups and the gid needs root, so setuid comes last.
        // After it the process could no longer change them.
        if (initgroups(user.pw_name, user.pw_gid) != 0 || setgid(user.pw_gid) != 0 ||
            setuid(user.pw_uid) != 0)
            _exit(2);
        KOVA::SocialAccountHelper store;
        DBConnect_tag* connection = nullptr;
        // _exit skips the exit handlers and the unwritten stream buffers that fork copied from the
        // parent. Status 0 means made, 1 that the library failed, 2 that the user could not be
        // switched to; the parent picks its message by them.
        _exit(store.getDBConnection(connection) ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) == -1) {
        // EINTR only means that a signal cut the wait short; the child is still to be waited for.
        if (errno != EINTR) {
            why = failure("cannot wait for the child");
            return false;
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    why = WIFEXITED(status) && WEXITSTATUS(status) == 2
              ? "cannot become " + std::string(user.pw_name)
              : "the library could not make the database as " + std::string(user.pw_name) +
                    " (its log says why; --verbose shows it)";
    return false;
}

} // namespace

int runInit(const std::string& name) {
    const char* const command = "init";
    if (geteuid() != 0) return fail(command, EXIT_USAGE, "must run as root");
    const passwd* found = getpwnam(name.c_str());
    if (found == nullptr) return fail(command, EXIT_USAGE, "no user " + name);
    const passwd user = *found;
    const std::string folder = kDatabaseFolder;
    const std::string path = kDatabasePath;

    std::string why;
    if (!makeParents(folder, why)) return fail(command, EXIT_STORE_FAILED, why);
    if (mkdir(folder.c_str(), 0700) == -1 && errno != EEXIST)
        return fail(command, EXIT_STORE_FAILED, failure("cannot make " + folder));
    const Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (dir.get() == -1 || fstat(dir.get(), &st) == -1)
        return fail(command, EXIT_STORE_FAILED,
                    failure("cannot open " + folder + " (a symbolic link is refused)"));
    // What others could write, or a third user owns, may hold a planted file.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fail(command, EXIT_STORE_FAILED,
                    folder + " can be written by others; chmod go-w it, and look at what it "
                             "holds, first");
    if (st.st_uid != 0 && st.st_uid != user.pw_uid)
        return fail(command, EXIT_STORE_FAILED,
                    folder + " belongs to uid " + std::to_string(st.st_uid) +
                        "; give it to root or " + name + " first");
    if (fchown(dir.get(), user.pw_uid, user.pw_gid) == -1 || fchmod(dir.get(), 0700) == -1)
        return fail(command, EXIT_STORE_FAILED, failure("cannot give " + folder + " to " + name));

    bool made = false;
    // O_NONBLOCK keeps the open from hanging on a FIFO and O_NOCTTY keeps a terminal from becoming
    // the controlling one; the file type can be checked only once it is open. ENOENT is the one
    // failure that leads on to making the database.
    const Fd existing(openat(dir.get(), "socialaccountinfo.db",
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (existing.get() == -1 && errno != ENOENT)
        return fail(command, EXIT_STORE_FAILED,
                    failure("cannot open " + path + " (a symbolic link is refused)"));
    if (existing.get() != -1) {
        if (fstat(existing.get(), &st) == -1 || !S_ISREG(st.st_mode))
            return fail(command, EXIT_STORE_FAILED, path + " is not a regular file");
        // Another name of the same file may be anyone's (a root file linked
        // in): giving it to the service would give them all.
        if (st.st_nlink != 1)
            return fail(command, EXIT_STORE_FAILED,
                        path + " has " + std::to_string(st.st_nlink) +
                            " hard links; find the other names (find / -samefile " + path +
                            ") and remove this one first");
        if (fchown(existing.get(), user.pw_uid, user.pw_gid) == -1 ||
            fchmod(existing.get(), 0600) == -1)
            return fail(command, EXIT_STORE_FAILED, failure("cannot give " + path + " to " + name));
    } else {
        if (!createAs(user, why)) return fail(command, EXIT_STORE_FAILED, why);
        made = true;
    }
    // Both branches meet here. This looks at the path itself, without following a link, and its st
    // gives the mode printed below, so a database the library made with wider bits is shown as
    // "not 0600".
    if (lstat(path.c_str(), &st) == -1 || !S_ISREG(st.st_mode) || st.st_uid != user.pw_uid)
        return fail(command, EXIT_STORE_FAILED, path + " is not " + name + "'s after all");

    if (jsonOutput()) {
        Json::Value out(Json::objectValue);
        out["folder"] = folder;
        out["database"] = path;
        out["user"] = name;
        out["made"] = made;
        std::cout << jsonText(out) << std::endl;
    } else {
        std::cout << folder << ": owner " << name << ", mode 0700\n"
                  << path << ": owner " << name << ", mode "
                  << ((st.st_mode & 077) == 0 ? "0600" : "not 0600") << (made ? " (made)" : "")
                  << std::endl;
    }
    return EXIT_DONE;
}

} // namespace tool
