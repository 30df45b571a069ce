#include "platform/owned_files_vfs.h"

#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

// The leading fields of the unix VFS's file object (unixFile in SQLite's
// os_unix.c, the same since 3.7): SQLite has no call that hands out the
// descriptor of an open file. Its VFS pointer, which must be the inner VFS
// itself, tells that the layout is the one read here; a file that does not
// pass is refused, never trusted.
struct UnixFileHead {
    const sqlite3_io_methods* methods;
    sqlite3_vfs* vfs;
    void* inode;
    int fd;
};

// Kept after the inner VFS's own object of a database file: the owner that
// its journal and WAL file must have.
struct DatabaseOwner {
    uid_t uid;
    int known;
};

sqlite3_vfs* g_inner = nullptr;
sqlite3_vfs g_vfs;
std::size_t g_ownerOffset = 0;

int descriptorOf(const sqlite3_file* file) {
    UnixFileHead head;
    std::memcpy(&head, file, sizeof head);
    return head.vfs == g_inner ? head.fd : -1;
}

DatabaseOwner ownerOf(const sqlite3_file* file) {
    DatabaseOwner owner;
    std::memcpy(&owner, reinterpret_cast<const char*>(file) + g_ownerOffset, sizeof owner);
    return owner;
}

void setOwner(sqlite3_file* file, DatabaseOwner owner) {
    std::memcpy(reinterpret_cast<char*>(file) + g_ownerOffset, &owner, sizeof owner);
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A descriptor of the file at `name` that may serve as a journal or WAL file
// of a database that `owner` owns: the file that is there, when it passes
// (held as a place only: no FIFO waited on, no device set going), or one made
// here and now, which nobody else can have open. -1 when neither.
int claimJournal(const char* name, int flags, uid_t owner) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = open(name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            struct stat st {};
            if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                st.st_uid == owner) {
                return fd;
            }
            close(fd);
            return -1;
        }
        if (errno != ENOENT || (flags & SQLITE_OPEN_CREATE) == 0) return -1;
        // SQLite gives it the database's mode and, for root, its owner.
        const int made = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (made >= 0 || errno != EEXIST) return made;
    }
    return -1;
}

// The inner VFS opens the file as ever. The root's unix VFS gives every
// journal it opens the database's owner: what the journal was before that is
// only known from a descriptor taken first, which the inner one must then
// share its file with.
int ownedOpen(sqlite3_vfs* /*vfs*/, const char* name, sqlite3_file* file, int flags,
              int* outFlags) {
    const bool database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    const bool journal = (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL)) != 0;
    if (database) setOwner(file, DatabaseOwner{0, 0});
    kova::FileDescriptor claimed(-1);
    if (journal) {
        sqlite3_file* db = name != nullptr ? sqlite3_database_file_object(name) : nullptr;
        const DatabaseOwner owner = db != nullptr ? ownerOf(db) : DatabaseOwner{0, 0};
        if (owner.known == 0) return SQLITE_CANTOPEN;
        claimed.reset(claimJournal(name, flags, owner.uid));
        if (!claimed.ok()) return SQLITE_CANTOPEN;
    }
    const int rc = g_inner->xOpen(g_inner, name, file, flags, outFlags);
    if (rc != SQLITE_OK || (!database && !journal)) return rc;

    struct stat opened {
    }, mine{};
    const int fd = descriptorOf(file);
    bool ok = fd >= 0 && fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_nlink == 1;
    if (ok && journal) ok = fstat(claimed.get(), &mine) == 0 && sameFile(mine, opened);
    if (ok && database) setOwner(file, DatabaseOwner{opened.st_uid, 1});
    if (ok) return SQLITE_OK;
    if (file->pMethods != nullptr) file->pMethods->xClose(file);
    file->pMethods = nullptr; // SQLite closes nothing more
    return SQLITE_CANTOPEN;
}

// Everything else is the inner VFS's, called with its own object.
int ownedDelete(sqlite3_vfs*, const char* name, int syncDir) {
    return g_inner->xDelete(g_inner, name, syncDir);
}
int ownedAccess(sqlite3_vfs*, const char* name, int flags, int* result) {
    return g_inner->xAccess(g_inner, name, flags, result);
}
int ownedFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return g_inner->xFullPathname(g_inner, name, size, out);
}
void* ownedDlOpen(sqlite3_vfs*, const char* name) {
    return g_inner->xDlOpen(g_inner, name);
}
void ownedDlError(sqlite3_vfs*, int size, char* out) {
    g_inner->xDlError(g_inner, size, out);
}
void (*ownedDlSym(sqlite3_vfs*, void* handle, const char* symbol))() {
    return g_inner->xDlSym(g_inner, handle, symbol);
}
void ownedDlClose(sqlite3_vfs*, void* handle) {
    g_inner->xDlClose(g_inner, handle);
}
int ownedRandomness(sqlite3_vfs*, int size, char* out) {
    return g_inner->xRandomness(g_inner, size, out);
}
int ownedSleep(sqlite3_vfs*, int microseconds) {
    return g_inner->xSleep(g_inner, microseconds);
}
int ownedCurrentTime(sqlite3_vfs*, double* now) {
    return g_inner->xCurrentTime(g_inner, now);
}
int ownedGetLastError(sqlite3_vfs*, int size, char* out) {
    return g_inner->xGetLastError(g_inner, size, out);
}
int ownedCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) {
    return g_inner->xCurrentTimeInt64(g_inner, now);
}

// Taken out of SQLite's list when the library is unloaded, so that the
// host's own SQLite never walks into memory that is gone.
struct Registration {
    bool registered = false;
    ~Registration() {
        if (registered) sqlite3_vfs_unregister(&g_vfs);
    }
};

const char* registerOwnedFilesVfs() {
    sqlite3_vfs* inner = sqlite3_vfs_find("unix");
    if (inner == nullptr || inner->iVersion < 2) return nullptr;
    g_inner = inner;
    constexpr std::size_t kAlign = alignof(std::max_align_t);
    g_ownerOffset = (static_cast<std::size_t>(inner->szOsFile) + kAlign - 1) / kAlign * kAlign;
    g_vfs = sqlite3_vfs{};
    g_vfs.iVersion = 2;
    g_vfs.szOsFile = static_cast<int>(g_ownerOffset + sizeof(DatabaseOwner));
    g_vfs.mxPathname = inner->mxPathname;
    g_vfs.zName = "kova-owned-files";
    g_vfs.xOpen = ownedOpen;
    g_vfs.xDelete = ownedDelete;
    g_vfs.xAccess = ownedAccess;
    g_vfs.xFullPathname = ownedFullPathname;
    g_vfs.xDlOpen = ownedDlOpen;
    g_vfs.xDlError = ownedDlError;
    g_vfs.xDlSym = ownedDlSym;
    g_vfs.xDlClose = ownedDlClose;
    g_vfs.xRandomness = ownedRandomness;
    g_vfs.xSleep = ownedSleep;
    g_vfs.xCurrentTime = ownedCurrentTime;
    g_vfs.xGetLastError = ownedGetLastError;
    g_vfs.xCurrentTimeInt64 = ownedCurrentTimeInt64;
    static Registration registration;
    if (sqlite3_vfs_register(&g_vfs, 0) != SQLITE_OK) return nullptr;
    registration.registered = true;
    return g_vfs.zName;
}

} // namespace

namespace kova {

const char* ownedFilesVfs() {
    static const char* const name = registerOwnedFilesVfs();
    return name;
}

} // namespace kova
