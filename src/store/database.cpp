// The account database's creation: a file of the caller's own, readable by
// its owner alone, filled by the SQLite tool from the schema script.

#include "kova_socialaccounthelper.h"

#include "log.h"
#include "no_throw.h"
#include "platform/file_descriptor.h"
#include "platform/xlibc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kSqliteTool = KOVA_ROOT "/usr/kova/bin/sqlite3";

// The file holds OAuth tokens: no other local user may read it.
constexpr mode_t kDatabaseMode = 0600;

// The new file is looked at with fstat: with a 32-bit ino_t, that fails with
// EOVERFLOW on file systems that hand out larger inode numbers (XFS, btrfs,
// NFS), and the database would never be created. The build asks for 64-bit
// ones.
static_assert(sizeof(ino_t) >= 8 && sizeof(off_t) >= 8,
              "build with -D_FILE_OFFSET_BITS=64 on 32-bit targets");

using kova::FileDescriptor;

// The directory part and the last part of a path.
std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
std::string lastPartOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The new database while its schema is applied: a file of its own beside the
// final path, which no other process opens as the database, removed again
// unless it has been moved into place. The directory is held open from the
// start: its owner is the file's owner when root creates it, and the finished
// file is linked into that very directory.
class PendingDatabase {
public:
    // Created exclusively (never through a link) and readable by its owner
    // alone from its first byte, whatever the host's umask.
    explicit PendingDatabase(const std::string& finalPath)
        : _dir(open(directoryOf(finalPath).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
          _finalName(lastPartOf(finalPath)), _path(finalPath + ".new-XXXXXX"),
          _fd(_dir.ok() && !_finalName.empty() ? mkostemp(&_path[0], O_CLOEXEC) : -1),
          _name(lastPartOf(_path)) {
        if (!_fd.ok()) _path.clear();
    }
    ~PendingDatabase() {
        if (_path.empty()) return;
        unlinkat(_dir.get(), _name.c_str(), 0);
        unlinkat(_dir.get(), (_name + "-journal").c_str(), 0); // left by a tool that died
    }
    PendingDatabase(const PendingDatabase&) = delete;
    PendingDatabase& operator=(const PendingDatabase&) = delete;

    bool ok() const noexcept { return !_path.empty(); }
    int fd() const noexcept { return _fd.get(); }
    const std::string& path() const noexcept { return _path; }

    // The database's owner-to-be: the caller's effective ids; for root (the
    // operator's tool), those of the directory's owner, the service that uses
    // the database from then on and that would otherwise be locked out of it.
    bool ownerToBe(uid_t& uid, gid_t& gid) const {
        uid = geteuid();
        gid = getegid();
        if (uid != 0) return true;
        struct stat dir {};
        if (fstat(_dir.get(), &dir) != 0) return false;
        uid = dir.st_uid;
        gid = dir.st_gid;
        return true;
    }

    bool setOwner() const {
        uid_t uid = 0;
        gid_t gid = 0;
        return ownerToBe(uid, gid) && fchown(_fd.get(), uid, gid) == 0;
    }

    // The tool runs as the owner-to-be, in the directory itself (the names
    // above it are not looked at again), and root's tool only where nobody
    // else can write the directory: whoever can write there could swap the
    // pending name for a link while the tool runs, and root's tool would
    // create or fill whatever the link leads to. False when the tool would
    // have to run as root in a directory that others can write.
    bool toolRights(kova::ProgramRights& rights) const {
        struct stat dir {};
        if (!ownerToBe(rights.uid, rights.gid) || fstat(_dir.get(), &dir) != 0) return false;
        rights.groupAlone = geteuid() == 0; // not root's groups
        rights.directory = _dir.get();
        return rights.uid != 0 || nobodyButRootWrites(dir);
    }

    // The pending file's name for the tool, in its working directory; one
    // that starts like an option or a URI is taken as one.
    std::string nameForTheTool() const { return "./" + _name; }

    static bool nobodyButRootWrites(const struct stat& st) {
        return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    }

    // True when the tool left a database in this very file: something, not
    // nothing (a schema script that is missing or empty gives an empty file,
    // which would otherwise become a database without its table).
    bool filled() const {
        struct stat st {};
        return fstat(_fd.get(), &st) == 0 && st.st_size > 0;
    }

    // Gives the finished file the final name unless something holds that name
    // by now (another process that created it first, or a planted link),
    // which is then left exactly as it is. Linked from the descriptor: what
    // gets the name is the file this process made and filled, whatever the
    // pending name holds by now.
    void moveInto() const {
        if (linkFromDescriptor() || errno == EEXIST) return;
        // Without /proc, or on a file system without hard links: by name, and
        // only where nobody else can have put another file under it.
        if (!nameIsStillOurs() || !onlyTheOwnerWritesTheDirectory()) return;
        if (linkat(_dir.get(), _name.c_str(), _dir.get(), _finalName.c_str(), 0) == 0 ||
            errno == EEXIST) {
            return;
        }
        renameat2(_dir.get(), _name.c_str(), _dir.get(), _finalName.c_str(), RENAME_NOREPLACE);
    }

private:
    bool linkFromDescriptor() const {
        const std::string self = "/proc/self/fd/" + std::to_string(_fd.get());
        return linkat(AT_FDCWD, self.c_str(), _dir.get(), _finalName.c_str(), AT_SYMLINK_FOLLOW) ==
               0;
    }
    bool nameIsStillOurs() const {
        struct stat byDescriptor {
        }, byName{};
        return fstat(_fd.get(), &byDescriptor) == 0 &&
               fstatat(_dir.get(), _name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 &&
               byName.st_dev == byDescriptor.st_dev && byName.st_ino == byDescriptor.st_ino;
    }
    bool onlyTheOwnerWritesTheDirectory() const {
        struct stat dir {};
        return fstat(_dir.get(), &dir) == 0 && (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    }

    FileDescriptor _dir;
    std::string _finalName;
    std::string _path;
    FileDescriptor _fd;
    std::string _name;
};

// Judged with the effective ids, which every later step uses: access() asks
// with the real ones, and a service started as root with only its effective
// uid switched would be told of files it cannot reach.
bool existsForTheCaller(const char* path) {
    return faccessat(AT_FDCWD, path, F_OK, AT_EACCESS) == 0;
}

// `path` as seen from the caller's directory: the tool runs in another.
std::string absolutePath(const char* path) {
    if (path[0] == '/') return path;
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) == nullptr) return std::string();
    return std::string(here) + "/" + path;
}

// A folder above the script that only root can change the entries of: root's
// and written by nobody else, or root's with the sticky bit (as /tmp is),
// where others may add names but never rename or remove root's.
bool onlyRootChangesEntries(const struct stat& st) {
    return PendingDatabase::nobodyButRootWrites(st) ||
           (st.st_uid == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0);
}

// The schema script as root's tool may be handed it: the path without links
// (realpath), the script itself root's and written by nobody else, and every
// folder on the way one whose entries only root can change, so that what
// root's tool reads (a script can run shell commands) is what root put there.
// Empty when it is not.
std::string scriptForRoot(const char* sql) {
    char resolved[PATH_MAX];
    if (realpath(sql, resolved) == nullptr) return std::string();
    std::string path = resolved;
    struct stat script {};
    if (lstat(path.c_str(), &script) != 0 || !PendingDatabase::nobodyButRootWrites(script))
        return std::string();
    for (std::size_t end = path.find_last_of('/'); end != std::string::npos && end > 0;
         end = path.find_last_of('/', end - 1)) {
        struct stat st {};
        const std::string part = path.substr(0, end);
        if (lstat(part.c_str(), &st) != 0 || !onlyRootChangesEntries(st)) return std::string();
    }
    struct stat top {};
    if (lstat("/", &top) != 0 || !onlyRootChangesEntries(top)) return std::string();
    return path;
}

} // namespace

namespace KOVA {

int SocialAccountHelper::DBCreate(const char* db, const char* sql) {
    return kova::noThrow(-1, [&] {
        if (db == nullptr || sql == nullptr) {
            KOVA_LOG("Bad parameter");
            return -1;
        }
        // Everything here runs with the caller's own rights, which own the
        // database's directory: root's would let whoever can write there
        // have root create or change any file through a planted link, and
        // switching the effective uid would switch it for every thread of
        // the host.
        const PendingDatabase pending(db);
        kova::ProgramRights rights{};
        std::string script = absolutePath(sql);
        if (pending.ok() && pending.toolRights(rights) && rights.uid == 0)
            script = scriptForRoot(sql);
        if (!pending.ok() || !pending.toolRights(rights) || script.empty()) {
            KOVA_LOG("Access to db file Failed");
            return -1;
        }
        if (fchmod(pending.fd(), kDatabaseMode) == -1) {
            KOVA_LOG("chmod Failed");
            return -1;
        }
        // The group too: a set-group-id directory would give the file its own.
        if (!pending.setOwner()) {
            KOVA_LOG("chown Failed");
            return -1;
        }
        // No shell between: each path reaches the tool as one word whatever
        // it holds, and dash, started with a real uid of 0, would turn the
        // effective uid back to root. -init also keeps the caller's
        // ~/.sqliterc out; the tool's standard input is /dev/null.
        std::string target = pending.nameForTheTool();
        char* argv[] = {const_cast<char*>(kSqliteTool),
                        const_cast<char*>("-batch"),
                        const_cast<char*>("-init"),
                        &script[0],
                        &target[0],
                        nullptr};
        if (kova::runProgram(kSqliteTool, argv, environ, rights) < 0) {
            KOVA_LOG("XLIBCExec Failed");
            return -1;
        }
        if (pending.filled()) pending.moveInto();
        if (!existsForTheCaller(db)) {
            KOVA_LOG("Access to db file Failed");
            return -1;
        }
        return 0;
    });
}

bool SocialAccountHelper::CreateDBIfNotExist(const char* db, const char* sql) {
    return kova::noThrow(false, [&] {
        if (db != nullptr && existsForTheCaller(db)) return true;
        if (DBCreate(db, sql) == 0) return true;
        KOVA_LOG("Failed to create DB");
        return false;
    });
}

} // namespace KOVA
