#ifndef KOVA_PLATFORM_KOVADB_H
#define KOVA_PLATFORM_KOVADB_H

// The library's view of the platform database library, over SQLite.
// Every call is safe on a connection shared by several threads.

#include <cstddef>

struct DBConnect_tag; // one open database
struct DBResult_tag;  // the rows of one statement, read in full

// A row of a result, as KOVADBFetchRow hands it out.
typedef std::size_t KOVADBRow;

// Opens the existing database file `path` for reading and writing, with a busy
// timeout so that a writer in another process is waited for, and with deleted
// content overwritten (secure_delete). Only a regular file with one link,
// reached without a symbolic link and owned by the effective uid (for root:
// by root or by the folder's owner) is opened, and its journal or WAL file
// is used only when the file's owner made it (owned_files_vfs.h). The first three arguments select
// a server connection, which SQLite has none of: they must be null. Returns null on failure. A file
// that can only be read opens read-only: reads work and writes fail.
DBConnect_tag* KOVADBConnect(const char* host, const char* user, const char* password,
                             const char* path);
// Closes a connection: the store closes a thread's own when the thread ends.
void KOVADBClose(DBConnect_tag* conn);

// Writes `value` (`length` bytes) into `buffer` escaped for use between single
// quotes, NUL-terminated, within `size` bytes. Returns non-zero on success;
// 0 when the value holds a NUL byte or its escaped text does not fit.
int KOVADBEscapeStringEX(DBConnect_tag* conn, char* buffer, std::size_t size, const char* value,
                         std::size_t length);

// Runs exactly one statement and reads all its rows. Returns -1 on failure,
// 0 on success. `result` is set to a result handle for a statement that
// yields columns (release it with KOVADBFreeResult), to null otherwise.
int KOVADBExecute(DBConnect_tag* conn, const char* statement, DBResult_tag** result);

// One statement of a transaction.
struct KOVADBStep {
    const char* statement;
    // Non-zero: a failure of this step (a table the database could not take)
    // lets the others go on and commit; zero: it rolls everything back.
    int optional;
    int done;    // set: non-zero when the step ran
    int changes; // set: the rows it changed, inserted or deleted
};
// Runs `count` steps in one transaction (BEGIN IMMEDIATE ... COMMIT), during
// which no other thread's statement runs on the connection. Returns 0 when
// it committed, -1 when nothing of it was kept. Steps yield no rows.
int KOVADBTransaction(DBConnect_tag* conn, KOVADBStep* steps, std::size_t count);

// ------------------------------------------------------------ fixed reads

// A value for one "?" of a fixed statement: `text` (`length` bytes, any
// byte but NUL) when not null, else the number `integer`.
struct KOVADBValue {
    const char* text;
    std::size_t length;
    long long integer;
};
// One column of a row as SQLite holds it. TEXT (and a REAL or BLOB, read as
// text) is `text`, `length` bytes, valid only while the reader runs;
// INTEGER is `integer`; NULL is neither.
enum KOVADBType { KOVADB_NULL = 0, KOVADB_INTEGER = 1, KOVADB_TEXT = 2 };
struct KOVADBColumn {
    KOVADBType type;
    long long integer;
    const char* text;
    std::size_t length;
};
typedef void (*KOVADBRowReader)(void* context, const KOVADBColumn* columns, int count);
// Runs the read `statement` (a text that lives as long as the process: the
// connection prepares it once, keeps it by its address and binds `values` to
// it on every call) and hands each of its rows to `reader`, columns read as
// they are stored, without copies. Returns the rows read, -1 on failure
// (a table the database lacks included); nothing of the statement is held
// open after it returns.
int KOVADBQuery(DBConnect_tag* conn, const char* statement, const KOVADBValue* values,
                std::size_t count, KOVADBRowReader reader, void* context);

int KOVADBNumRows(const DBResult_tag* result);
// Sets `row` to the next row, the first on the first call; -1 when none is left.
int KOVADBFetchRow(DBResult_tag* result, KOVADBRow* row);
// The text of the column named `column` in `row` ("" for SQL NULL), valid
// until the result is freed; null for an unknown column or row.
const char* KOVADBFetchField(const DBResult_tag* result, KOVADBRow row, const char* column);
void KOVADBFreeResult(DBResult_tag* result);
// The text of the last failure of a KOVADB call made by this thread (a failed
// connect included, which has no connection to ask); "" before any. Never null.
const char* KOVADBErrorGet(DBConnect_tag* conn);

// For fork handlers: Prepare waits until no thread is inside a KOVADB call
// that reaches SQLite and keeps new calls out until Parent or Child lets them
// in again. A child forked mid-call would otherwise inherit SQLite's mutexes
// held by a thread it does not have, and its per-file lock state mid-change.
void KOVADBForkPrepare();
void KOVADBForkParent();
void KOVADBForkChild();

#endif
