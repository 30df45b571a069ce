#ifndef KOVA_PLATFORM_OWNED_FILES_VFS_H
#define KOVA_PLATFORM_OWNED_FILES_VFS_H

namespace kova {

// The name of an SQLite VFS over the system's "unix" one that opens a
// database's rollback journal or WAL file only when it is a regular file
// with one link, owned by the database file's owner, or one this process
// has just created itself; a database file only when it is a regular file
// with one link. Judged by the descriptors opened, not by the names: another
// user who planted a journal and holds it open must get neither the pages
// written into it nor a say in what is played back. Registered on first use
// (never as the default: the host's own connections keep theirs); null when
// SQLite has no "unix" VFS.
const char* ownedFilesVfs();

} // namespace kova

#endif
