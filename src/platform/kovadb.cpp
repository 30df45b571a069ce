#include "platform/kovadb.h"

#include "platform/file_descriptor.h"
#include "platform/owned_files_vfs.h"
#include "platform/statement_shape.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Nothing in this unit logs: callers log, with their own context and with
// tokens masked. Failures leave their text for KOVADBErrorGet instead.

namespace {

// A writer in another process (the SQLite tool, another web service) holds
// its lock for a moment; waiting that long beats failing the caller's request.
constexpr int kBusyTimeoutMs = 5000;

struct SqliteCloser {
    // close_v2 never leaves a half-closed handle behind, whatever is still open.
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Holds the connection's own mutex for the whole of one call, so that another
// thread's statement on the shared connection can neither interleave with this
// one nor replace sqlite3_errmsg before it is copied. With SQLITE_OPEN_FULLMUTEX
// the mutex is recursive, so the SQLite calls made inside still take it.
class ConnectionLock {
public:
    explicit ConnectionLock(sqlite3* db) noexcept : _mutex(sqlite3_db_mutex(db)) {
        sqlite3_mutex_enter(_mutex);
    }
    ~ConnectionLock() { sqlite3_mutex_leave(_mutex); }
    ConnectionLock(const ConnectionLock&) = delete;
    ConnectionLock& operator=(const ConnectionLock&) = delete;

private:
    sqlite3_mutex* _mutex;
};

// The calling thread's last failure. A fixed buffer rather than a string:
// recording a failure can then neither allocate nor throw, and a thread-local
// without a destructor does not hold the library loaded after dlclose.
thread_local char lastError[512];

void setError(const char* text) noexcept {
    std::snprintf(lastError, sizeof lastError, "%s", text != nullptr ? text : "unknown error");
}

void setError(sqlite3* db) noexcept {
    setError(sqlite3_errmsg(db));
}

// SQLite's own whitespace (see its tokenizer); a tail of only these and ';'
// holds no further statement. SQLite has no call that tells this without
// compiling the tail, so it is checked here by hand.
bool onlySeparators(const char* tail) noexcept {
    for (const char* p = tail; p != nullptr && *p != '\0'; ++p) {
        if (std::strchr(" \t\n\f\r;", *p) == nullptr) return false;
    }
    return true;
}

// Shared by every call that reaches SQLite, taken exclusively around fork().
// Writers first: a stream of calls from other threads must not keep a fork
// waiting for ever.
pthread_rwlock_t forkGate = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;

class ForkGatePass {
public:
    ForkGatePass() noexcept { pthread_rwlock_rdlock(&forkGate); }
    ~ForkGatePass() { pthread_rwlock_unlock(&forkGate); }
    ForkGatePass(const ForkGatePass&) = delete;
    ForkGatePass& operator=(const ForkGatePass&) = delete;
};

} // namespace

void KOVADBForkPrepare() {
    pthread_rwlock_wrlock(&forkGate);
}

void KOVADBForkParent() {
    pthread_rwlock_unlock(&forkGate);
}

void KOVADBForkChild() {
    // Made anew rather than unlocked: the lock knows its writer by thread id,
    // and the child's one thread has another.
    const pthread_rwlock_t fresh = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
    std::memcpy(&forkGate, &fresh, sizeof fresh);
}

namespace {

using kova::statement::Shape;
using kova::statement::shapeOf;

// Makes a cached statement ready for its next use on every way out: its rows
// released and its bound values (which point into the call's Shape) cleared.
class StatementReset {
public:
    explicit StatementReset(sqlite3_stmt* stmt) noexcept : _stmt(stmt) {}
    ~StatementReset() {
        sqlite3_reset(_stmt);
        sqlite3_clear_bindings(_stmt);
    }
    StatementReset(const StatementReset&) = delete;
    StatementReset& operator=(const StatementReset&) = delete;

private:
    sqlite3_stmt* _stmt;
};

// The few shapes the library uses; past this a caller is building texts of
// its own, and the oldest entry makes room.
constexpr std::size_t kMostCachedStatements = 32;

// Every token written goes into this file: a regular file at the name itself
// (not one a link leads to) with no other name (a root file linked in, an
// upload of someone else's), and the process's own. Root, whose operator's
// tool opens the service's database, takes root's or the folder owner's: a
// file that any other user could have planted gets no token.
bool trustedDatabaseFile(const struct stat& st, const struct stat& folder) {
    const uid_t euid = geteuid();
    const bool owner = euid == 0 ? st.st_uid == 0 || st.st_uid == folder.st_uid : st.st_uid == euid;
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && owner;
}

// The folder that holds `path`, and the file at its last part, a link
// included, both opened as places only: no FIFO is waited on and no device is
// set going. The file is held while SQLite opens the name, so that its inode
// number cannot pass to another file meanwhile.
bool openWithoutFollowing(const char* path, kova::FileDescriptor& folder,
                          kova::FileDescriptor& file) {
    const char* slash = std::strrchr(path, '/');
    const std::string folderPath = slash == nullptr ? std::string(".")
                                   : slash == path  ? std::string("/")
                                                    : std::string(path, slash);
    const char* name = slash == nullptr ? path : slash + 1;
    folder.reset(open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.ok() || *name == '\0') return false;
    file.reset(openat(folder.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    return file.ok();
}

// Whether SQLite's file is the one checked: the name still leads to it
// (SQLite's own comparison) and to nothing else (ours).
bool opensTheCheckedFile(sqlite3* db, const char* path, const struct stat& checked) {
    int moved = 1;
    struct stat now {};
    return sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
           moved == 0 && lstat(path, &now) == 0 && now.st_dev == checked.st_dev &&
           now.st_ino == checked.st_ino;
}

} // namespace

// Ownership: the statements are finalized before the database closes (members
// go in reverse order). Thread-safety: the cache is touched only while the
// connection's mutex is held. A child of fork() never uses its parent's
// connection, so nothing here is shared across a fork.
struct DBConnect_tag {
    std::unique_ptr<sqlite3, SqliteCloser> db;
    std::unordered_map<std::string, Statement> statements; // shape -> prepared, or null
    std::deque<std::string> cachedOrder;                   // oldest shape first
    // The fixed reads (KOVADBQuery), by the address of their text: a few,
    // so a scan beats hashing the text.
    std::vector<std::pair<const char*, Statement>> fixed;
};

struct DBResult_tag {
    std::vector<std::string> columns;
    std::vector<std::string> cells; // row after row, columns.size() each
    std::size_t rows = 0;
    std::size_t next = 0; // the row FetchRow hands out next
};

DBConnect_tag* KOVADBConnect(const char* host, const char* user, const char* password,
                             const char* path) {
    try {
        if (host != nullptr || user != nullptr || password != nullptr) {
            setError("a server connection is not supported");
            return nullptr;
        }
        if (path == nullptr) {
            setError("no database path");
            return nullptr;
        }
        const ForkGatePass pass;
        kova::FileDescriptor folderFd(-1), checked(-1);
        struct stat file {
        }, folder{};
        if (!openWithoutFollowing(path, folderFd, checked)) {
            setError(sqlite3_errstr(SQLITE_CANTOPEN));
            return nullptr;
        }
        if (fstat(checked.get(), &file) != 0 || fstat(folderFd.get(), &folder) != 0 ||
            !trustedDatabaseFile(file, folder)) {
            setError("the database is not a regular file of this user");
            return nullptr;
        }
        const char* vfs = kova::ownedFilesVfs();
        if (vfs == nullptr) {
            setError("SQLite has no unix VFS");
            return nullptr;
        }
        auto conn = std::make_unique<DBConnect_tag>();
        sqlite3* raw = nullptr;
        // No SQLITE_OPEN_CREATE: the database is made from its schema script
        // elsewhere, and a file created empty here would hide that it is
        // missing. NOFOLLOW: SQLite refuses a link anywhere on the path. The
        // VFS takes only journals that the database's owner made.
        const int rc = sqlite3_open_v2(
            path, &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW, vfs);
        conn->db.reset(raw); // owned even when the open failed
        if (rc != SQLITE_OK) {
            setError(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
            return nullptr;
        }
        if (!opensTheCheckedFile(raw, path, file)) {
            setError("the database file was replaced while it was opened");
            return nullptr;
        }
        // A write-protected file opens read-only: what is stored stays readable
        // and every write fails with SQLite's "attempt to write a readonly database".
        if (sqlite3_busy_timeout(raw, kBusyTimeoutMs) != SQLITE_OK) {
            setError(raw);
            return nullptr;
        }
        // A deleted or replaced token is overwritten in the file, not left in
        // its free pages for whoever reads the file (or a backup of it) later.
        // Some builds of SQLite do so by default; not every one does.
        if (sqlite3_exec(raw, "PRAGMA secure_delete = ON;", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
            setError(raw);
            return nullptr;
        }
        return conn.release();
    } catch (...) {
        setError("out of memory");
        return nullptr;
    }
}

void KOVADBClose(DBConnect_tag* conn) {
    const ForkGatePass pass;
    delete conn;
}

int KOVADBEscapeStringEX(DBConnect_tag* /*conn*/, char* buffer, std::size_t size, const char* value,
                         std::size_t length) {
    if (buffer == nullptr || size == 0) {
        setError("no buffer for the escaped value");
        return 0;
    }
    buffer[0] = '\0';
    if (value == nullptr) {
        setError("no value to escape");
        return 0;
    }
    // SQL text ends at a NUL for every caller down the line: escaping only the
    // part before it would store something other than the value.
    if (std::memchr(value, '\0', length) != nullptr) {
        setError("the value holds a NUL byte");
        return 0;
    }
    // SQLite's %q doubles each quote and changes nothing else; done here by
    // hand because sqlite3_mprintf allocates under SQLite's process-wide
    // memory-statistics mutex (every thread's escapes queued on it), and
    // sqlite3_snprintf refuses a value within a few bytes of its buffer's end.
    const std::size_t quotes = static_cast<std::size_t>(std::count(value, value + length, '\''));
    if (length + quotes >= size) {
        setError("the escaped value does not fit its buffer");
        return 0;
    }
    char* out = buffer;
    for (const char* p = value; p != value + length; ++p) {
        *out++ = *p;
        if (*p == '\'') *out++ = '\'';
    }
    *out = '\0';
    return 1;
}

namespace {

// Steps `stmt` to its end, keeping every row when `rows` is non-null. Returns
// false with the error recorded on failure.
bool readAll(sqlite3* db, sqlite3_stmt* stmt, DBResult_tag* rows) {
    const int columns = sqlite3_column_count(stmt);
    for (;;) {
        // A lock held elsewhere is waited for by the busy timeout inside step.
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) return true;
        if (rc != SQLITE_ROW) {
            setError(db);
            return false;
        }
        if (rows == nullptr) continue;
        for (int i = 0; i < columns; ++i) {
            const int type = sqlite3_column_type(stmt, i);
            if (type == SQLITE_NULL) {
                rows->cells.emplace_back();
                continue;
            }
            // SQLite's own text of an integer is "%lld", made in memory it
            // allocates under its process-wide statistics mutex; the same
            // digits are written here into the cell itself.
            if (type == SQLITE_INTEGER) {
                rows->cells.push_back(std::to_string(sqlite3_column_int64(stmt, i)));
                continue;
            }
            const unsigned char* text = sqlite3_column_text(stmt, i);
            if (text == nullptr) { // not NULL, so the conversion ran out of memory
                setError(db);
                return false;
            }
            // The length from column_bytes keeps any byte the text holds.
            rows->cells.emplace_back(reinterpret_cast<const char*>(text),
                                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
        }
        ++rows->rows;
    }
}

} // namespace

namespace {

// Runs a prepared statement to its end and hands out its rows.
int runPrepared(sqlite3* db, sqlite3_stmt* stmt, DBResult_tag** result) {
    const int columns = sqlite3_column_count(stmt);
    std::unique_ptr<DBResult_tag> rows;
    if (columns > 0 && result != nullptr) {
        rows = std::make_unique<DBResult_tag>();
        rows->columns.reserve(static_cast<std::size_t>(columns));
        for (int i = 0; i < columns; ++i) {
            const char* name = sqlite3_column_name(stmt, i);
            if (name == nullptr) {
                setError("out of memory");
                return -1;
            }
            rows->columns.emplace_back(name);
        }
    }
    if (!readAll(db, stmt, rows.get())) return -1;
    if (result != nullptr) *result = rows.release();
    return 0;
}

// Whether the prepared shape stands for the statement as written: its only
// parameters are the "?" of its literals, and no column is named after a
// literal (a result column `'a'` would be named "?" instead).
bool shapeIsFaithful(sqlite3_stmt* stmt, std::size_t literals) {
    const int parameters = sqlite3_bind_parameter_count(stmt);
    if (parameters < 0 || static_cast<std::size_t>(parameters) != literals) return false;
    for (int i = 1; i <= parameters; ++i) {
        if (sqlite3_bind_parameter_name(stmt, i) != nullptr) return false;
    }
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        if (name == nullptr || std::strchr(name, '?') != nullptr) return false;
    }
    return true;
}

// The connection's prepared statement of `shape`, its values bound; null when
// the statement must take the plain road (its shape not faithful, or
// preparing or binding it failed: the plain road then reports the failure
// exactly as it always has).
sqlite3_stmt* cachedStatement(DBConnect_tag& conn, const Shape& shape) {
    sqlite3* db = conn.db.get();
    auto found = conn.statements.find(shape.text);
    if (found == conn.statements.end()) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        const int rc =
            sqlite3_prepare_v3(db, shape.text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &raw, &tail);
        Statement stmt(raw);
        // A failure here may pass (a missing table, a busy schema): not cached.
        if (rc != SQLITE_OK || !stmt) return nullptr;
        if (!onlySeparators(tail) || !shapeIsFaithful(stmt.get(), shape.values.size())) {
            stmt.reset(); // remembered as a shape that always takes the plain road
        }
        if (conn.statements.size() >= kMostCachedStatements) {
            conn.statements.erase(conn.cachedOrder.front());
            conn.cachedOrder.pop_front();
        }
        found = conn.statements.emplace(shape.text, std::move(stmt)).first;
        conn.cachedOrder.push_back(shape.text);
    }
    sqlite3_stmt* stmt = found->second.get();
    if (stmt == nullptr) return nullptr;
    for (std::size_t i = 0; i < shape.values.size(); ++i) {
        const std::string& value = shape.values[i];
        if (value.size() > static_cast<std::size_t>(INT_MAX) ||
            sqlite3_bind_text(stmt, static_cast<int>(i + 1), value.data(),
                              static_cast<int>(value.size()), SQLITE_STATIC) != SQLITE_OK) {
            sqlite3_clear_bindings(stmt);
            return nullptr;
        }
    }
    return stmt;
}

} // namespace

namespace {

// One statement, with the fork gate passed and the connection's mutex held.
int executeHeld(DBConnect_tag& conn, const char* statement, DBResult_tag** result) {
    sqlite3* db = conn.db.get();
    Shape shape;
    if (shapeOf(statement, shape)) {
        if (sqlite3_stmt* cached = cachedStatement(conn, shape)) {
            const StatementReset reset(cached);
            return runPrepared(db, cached, result);
        }
    }
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, statement, -1, &raw, &tail);
    const Statement stmt(raw);
    if (rc != SQLITE_OK) {
        setError(db);
        return -1;
    }
    if (!stmt) {
        setError("empty statement");
        return -1;
    }
    // Refused before anything runs: a value that slipped out of its quotes
    // must not get a statement of its own executed.
    if (!onlySeparators(tail)) {
        setError("more than one statement");
        return -1;
    }
    return runPrepared(db, stmt.get(), result);
}

} // namespace

int KOVADBExecute(DBConnect_tag* conn, const char* statement, DBResult_tag** result) {
    if (result != nullptr) *result = nullptr;
    if (conn == nullptr || !conn->db) {
        setError("no database connection");
        return -1;
    }
    if (statement == nullptr) {
        setError("no statement");
        return -1;
    }
    try {
        const ForkGatePass pass;
        const ConnectionLock lock(conn->db.get());
        return executeHeld(*conn, statement, result);
    } catch (...) {
        setError("out of memory");
        return -1;
    }
}

int KOVADBTransaction(DBConnect_tag* conn, KOVADBStep* steps, std::size_t count) {
    if (conn == nullptr || !conn->db) {
        setError("no database connection");
        return -1;
    }
    if (steps == nullptr && count > 0) {
        setError("no statement");
        return -1;
    }
    for (std::size_t i = 0; i < count; ++i) {
        steps[i].done = 0;
        steps[i].changes = 0;
    }
    try {
        const ForkGatePass pass;
        sqlite3* db = conn->db.get();
        const ConnectionLock lock(db);
        // IMMEDIATE: the write lock is taken (or waited for) before the first
        // step reads, so nothing another process writes can fall in between.
        if (sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK) {
            setError(db);
            return -1;
        }
        const auto rollBack = [&] {
            char saved[sizeof lastError];
            std::memcpy(saved, lastError, sizeof saved);
            if (sqlite3_get_autocommit(db) == 0)
                sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
            std::memcpy(lastError, saved, sizeof saved); // the step's failure, not the rollback's
            return -1;
        };
        for (std::size_t i = 0; i < count; ++i) {
            if (steps[i].statement == nullptr) {
                setError("no statement");
                return rollBack();
            }
            const int rc = executeHeld(*conn, steps[i].statement, nullptr);
            // Some failures (a full disk, an I/O error) end the transaction
            // themselves: what ran before is gone, so nothing may commit.
            if (sqlite3_get_autocommit(db) != 0) {
                if (rc == 0) setError("the transaction ended early");
                return rollBack();
            }
            if (rc != 0) {
                if (steps[i].optional == 0) return rollBack();
                continue;
            }
            steps[i].done = 1;
            steps[i].changes = sqlite3_changes(db);
        }
        if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
            setError(db);
            for (std::size_t i = 0; i < count; ++i)
                steps[i].done = 0;
            return rollBack();
        }
        return 0;
    } catch (...) {
        setError("out of memory");
        return -1;
    }
}

namespace {

// The connection's prepared statement of the fixed text, prepared on its
// first use; null (the error recorded) when it cannot be prepared.
sqlite3_stmt* fixedStatement(DBConnect_tag& conn, const char* text) {
    for (const auto& entry : conn.fixed) {
        if (entry.first == text) return entry.second.get();
    }
    sqlite3* db = conn.db.get();
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(db, text, -1, SQLITE_PREPARE_PERSISTENT, &raw, &tail);
    Statement stmt(raw);
    if (rc != SQLITE_OK) {
        setError(db);
        return nullptr;
    }
    if (!stmt || !onlySeparators(tail) || sqlite3_stmt_readonly(stmt.get()) == 0) {
        setError("not one read statement");
        return nullptr;
    }
    conn.fixed.emplace_back(text, std::move(stmt));
    return conn.fixed.back().second.get();
}

bool bindValues(sqlite3_stmt* stmt, const KOVADBValue* values, std::size_t count) {
    if (static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt)) != count) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const int index = static_cast<int>(i + 1);
        const KOVADBValue& value = values[i];
        const int rc = value.text == nullptr ? sqlite3_bind_int64(stmt, index, value.integer)
                       : value.length > static_cast<std::size_t>(INT_MAX)
                           ? SQLITE_TOOBIG
                           : sqlite3_bind_text(stmt, index, value.text,
                                               static_cast<int>(value.length), SQLITE_STATIC);
        if (rc != SQLITE_OK) return false;
    }
    return true;
}

// Reads a column as it is stored: a TEXT without conversion, an INTEGER as
// its number; nothing SQLite would allocate for a conversion.
bool readColumn(sqlite3_stmt* stmt, int i, KOVADBColumn& column) {
    column = KOVADBColumn{KOVADB_NULL, 0, nullptr, 0};
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_NULL:
        return true;
    case SQLITE_INTEGER:
        column.type = KOVADB_INTEGER;
        column.integer = sqlite3_column_int64(stmt, i);
        return true;
    default: {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        if (text == nullptr) return false; // not NULL, so out of memory
        column.type = KOVADB_TEXT;
        column.text = reinterpret_cast<const char*>(text);
        column.length = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
        return true;
    }
    }
}

// The most columns a fixed read hands out: the reader's array lives on the stack.
constexpr int kMostFixedColumns = 16;

int queryHeld(DBConnect_tag& conn, const char* statement, const KOVADBValue* values,
              std::size_t count, KOVADBRowReader reader, void* context) {
    sqlite3* db = conn.db.get();
    sqlite3_stmt* stmt = fixedStatement(conn, statement);
    if (stmt == nullptr) return -1;
    // Reset on every way out: a statement left at a row would keep its read
    // transaction, and with it the file's lock, until the next call.
    const StatementReset reset(stmt);
    if (!bindValues(stmt, values, count)) {
        setError("a value could not be bound");
        return -1;
    }
    const int columns = sqlite3_column_count(stmt);
    if (columns > kMostFixedColumns) {
        setError("too many columns");
        return -1;
    }
    KOVADBColumn row[kMostFixedColumns];
    int rows = 0;
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) return rows;
        if (rc != SQLITE_ROW) {
            setError(db);
            return -1;
        }
        for (int i = 0; i < columns; ++i) {
            if (!readColumn(stmt, i, row[i])) {
                setError(db);
                return -1;
            }
        }
        if (reader != nullptr) reader(context, row, columns);
        if (rows < INT_MAX) ++rows;
    }
}

} // namespace

int KOVADBQuery(DBConnect_tag* conn, const char* statement, const KOVADBValue* values,
                std::size_t count, KOVADBRowReader reader, void* context) {
    if (conn == nullptr || !conn->db) {
        setError("no database connection");
        return -1;
    }
    if (statement == nullptr || (values == nullptr && count > 0)) {
        setError("no statement");
        return -1;
    }
    try {
        const ForkGatePass pass;
        const ConnectionLock lock(conn->db.get());
        return queryHeld(*conn, statement, values, count, reader, context);
    } catch (...) {
        setError("out of memory");
        return -1;
    }
}

int KOVADBNumRows(const DBResult_tag* result) {
    if (result == nullptr) return 0;
    constexpr int most = std::numeric_limits<int>::max();
    return result->rows > static_cast<std::size_t>(most) ? most : static_cast<int>(result->rows);
}

int KOVADBFetchRow(DBResult_tag* result, KOVADBRow* row) {
    if (result == nullptr || row == nullptr || result->next >= result->rows) return -1;
    *row = result->next++;
    return 0;
}

const char* KOVADBFetchField(const DBResult_tag* result, KOVADBRow row, const char* column) {
    if (result == nullptr || column == nullptr || row >= result->rows) return nullptr;
    const std::size_t width = result->columns.size();
    for (std::size_t i = 0; i < width; ++i) {
        // Column names compare as SQL names do: ASCII letters in either case.
        if (sqlite3_stricmp(result->columns[i].c_str(), column) == 0) {
            return result->cells[row * width + i].c_str();
        }
    }
    return nullptr;
}

void KOVADBFreeResult(DBResult_tag* result) {
    delete result;
}

const char* KOVADBErrorGet(DBConnect_tag* /*conn*/) {
    // Per thread, not per connection: the connection is shared, and a thread
    // must read its own failure, not one another thread had since.
    return lastError;
}
