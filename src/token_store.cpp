// The token store: the account database (its creation and the shared
// connection) and the token records, with the conditional record operations
// the providers use after a provider has answered about a token.

#include "kova_socialaccount.h"
#include "kova_socialaccounthelper.h"

// The store's lines name the unit log readers have always seen for it.
#define KOVA_LOG_UNIT "kovasocialaccount.cpp"

#include "json_util.h"
#include "lifecycle.h"
#include "log.h"
#include "no_throw.h"
#include "platform/file_descriptor.h"
#include "platform/forks.h"
#include "platform/hmac.h"
#include "platform/kovadb.h"
#include "platform/xlibc.h"
#include "settings.h"
#include "token_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr const char* kDatabasePath = KOVA_ROOT "/usr/kova/etc/filebrowser/socialaccountinfo.db";
constexpr const char* kSchemaPath = KOVA_ROOT "/usr/kova/kovaman/webfm/sql/socialaccountinfo.sql";
constexpr const char* kSqliteTool = KOVA_ROOT "/usr/kova/bin/sqlite3";

// The file holds OAuth tokens: no other local user may read it.
constexpr mode_t kDatabaseMode = 0600;

// What stands for a token value in a logged statement.
constexpr const char* kMask = "****";

// Makes the first use of the token store create the database and connect
// exactly once, however many threads arrive at the same moment.
std::mutex g_connectionMutex;

// The fork count the connection was opened at (platform/forks.h): one opened
// before the last fork belongs to an ancestor. SQLite forbids using a
// connection in a child, and closing it there could drop the parent's locks,
// so the child keeps it (kova::keepInherited) and opens its own.
std::atomic<unsigned> g_connectedAfterFork{0};

// No lock of the store may be inherited held by a thread the child does not
// have: the fork waits until the first use and every database call under way
// are done. Prepare takes the locks in the order the store takes them.
void beforeFork() {
    g_connectionMutex.lock();
    KOVADBForkPrepare();
}
void afterForkInParent() {
    KOVADBForkParent();
    g_connectionMutex.unlock();
}
void afterForkInChild() {
    KOVADBForkChild();
    g_connectionMutex.unlock();
}

// Added when the library is loaded: a host may fork before its first call
// into the store.
[[maybe_unused]] const bool g_forkHandlers =
    kova::addForkHandlers(beforeFork, afterForkInParent, afterForkInChild);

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

    // The caller's effective ids; for root (the operator's tool), those of the
    // directory's owner, the service that uses the database from then on and
    // that would otherwise be locked out of it.
    bool setOwner() const {
        uid_t uid = geteuid();
        gid_t gid = getegid();
        struct stat dir {};
        if (uid == 0) {
            if (fstat(_dir.get(), &dir) != 0) return false;
            uid = dir.st_uid;
            gid = dir.st_gid;
        }
        return fchown(_fd.get(), uid, gid) == 0;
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

// The tool takes a path that starts like an option or a URI as one.
std::string toolPathArgument(const std::string& path) {
    return path.empty() || path[0] == '/' ? path : "./" + path;
}

// One value escaped for SQL, in a zero-filled buffer of its own.
template <std::size_t N>
class Escaped {
public:
    bool escape(DBConnect_tag* conn, const std::string& value) {
        _buffer.fill('\0');
        return KOVADBEscapeStringEX(conn, _buffer.data(), _buffer.size(), value.data(),
                                    value.size()) != 0;
    }
    const char* c_str() const { return _buffer.data(); }

private:
    std::array<char, N> _buffer{};
};

constexpr std::size_t kIdBuffer = 128;     // uid, social type, social id
constexpr std::size_t kTokenBuffer = 2048; // access and refresh tokens

struct FreeResult {
    void operator()(DBResult_tag* result) const { KOVADBFreeResult(result); }
};
using ResultHandle = std::unique_ptr<DBResult_tag, FreeResult>;

// Runs one statement; `logged` is its text with token values masked.
bool execute(DBConnect_tag* conn, const std::string& statement, const std::string& logged,
             ResultHandle* rows = nullptr) {
    DBResult_tag* raw = nullptr;
    const int rc = KOVADBExecute(conn, statement.c_str(), &raw);
    ResultHandle result(raw);
    if (rc == -1) {
        KOVA_LOG("Failed to exec [%s]", logged.c_str());
        KOVA_LOG("DBErrorGet: %s", KOVADBErrorGet(conn));
        return false;
    }
    if (rows != nullptr) *rows = std::move(result);
    return true;
}

std::string insertStatement(const char* uid, const char* socialId, const char* socialType,
                            const char* accessToken, const char* refreshToken) {
    return std::string("INSERT INTO socialAccountInfo "
                       "(uid,social_id,social_type,access_token,refresh_token) VALUES ('") +
           uid + "','" + socialId + "','" + socialType + "','" + accessToken + "','" +
           refreshToken + "');";
}

using KOVA::SocialAccountHelper;

// Every record operation: the shared connection, or a logged failure.
bool recordConnection(SocialAccountHelper& helper, DBConnect_tag*& conn) {
    if (helper.getDBConnection(conn)) return true;
    KOVA_LOG("Failed to get DB connection");
    return false;
}

// One value into its buffer, or a logged failure naming the value.
template <std::size_t N>
bool escapeInto(Escaped<N>& out, DBConnect_tag* conn, const std::string& value, const char* name) {
    if (out.escape(conn, value)) return true;
    KOVA_LOG("Failed to escape %s", name);
    return false;
}

// The (uid, social type) pair that names a record.
struct EscapedPair {
    Escaped<kIdBuffer> type, uid;

    bool escape(DBConnect_tag* conn, const Json::Value& request) {
        return escapeInto(type, conn, kova::memberString(request, "social_type"), "social type") &&
               escapeInto(uid, conn, kova::memberString(request, "uid"), "uid");
    }
    // Names the pair; with `heldToken`, only while its record still holds
    // that (escaped or masked) access token.
    std::string condition(const char* heldToken = nullptr) const { return clause(heldToken) + ";"; }
    // The same without the statement's end, for a subquery.
    std::string clause(const char* heldToken = nullptr) const {
        std::string text =
            std::string(" WHERE uid='") + uid.c_str() + "' AND social_type='" + type.c_str() + "'";
        if (heldToken != nullptr) text = text + " AND access_token='" + heldToken + "'";
        return text;
    }
};

// ---------------------------------------------------------------- token state

// What the library learns of each record's access token lives in a table of
// its own: the schema script and older versions of the library never see it.
// A row counts only while its digest is that of the record's access token,
// so a record that anything else changed simply has an unknown expiry.
constexpr const char* kStateTableExists =
    "SELECT name FROM sqlite_master WHERE type='table' AND name='socialAccountState';";
constexpr const char* kCreateStateTable =
    "CREATE TABLE IF NOT EXISTS socialAccountState ("
    "uid TEXT NOT NULL, social_type TEXT NOT NULL, token_digest TEXT NOT NULL DEFAULT '', "
    "expires_at INTEGER NOT NULL DEFAULT 0, long_lived INTEGER NOT NULL DEFAULT 0, "
    "scopes TEXT NOT NULL DEFAULT '', renewed_at INTEGER NOT NULL DEFAULT 0, "
    "data_access_expires_at INTEGER NOT NULL DEFAULT 0, "
    "PRIMARY KEY (uid, social_type));";

// The columns later versions added to the state table, each with the default
// that means "unknown": a row an older library writes gets exactly that.
constexpr const char* kLaterStateColumns[][2] = {
    {"scopes", "TEXT NOT NULL DEFAULT ''"},
    {"renewed_at", "INTEGER NOT NULL DEFAULT 0"},
    {"data_access_expires_at", "INTEGER NOT NULL DEFAULT 0"},
};

// The event trail: one row per change of a record, written in the change's
// own transaction. Older libraries never see it.
constexpr const char* kEventsTableExists =
    "SELECT name FROM sqlite_master WHERE type='table' AND name='socialAccountEvents';";
constexpr const char* kCreateEventsTable =
    "CREATE TABLE IF NOT EXISTS socialAccountEvents ("
    "id INTEGER PRIMARY KEY, at INTEGER NOT NULL DEFAULT 0, uid TEXT NOT NULL DEFAULT '', "
    "social_type TEXT NOT NULL DEFAULT '', event TEXT NOT NULL DEFAULT '', "
    "cause TEXT NOT NULL DEFAULT '');";

// Whether the connection's database holds the tables (and the state table
// its later columns); false for one that cannot take them (read-only), which
// then works with every expiry unknown and without a trail.
std::atomic<bool> g_stateTable{false};
std::atomic<bool> g_stateColumns{false};
std::atomic<bool> g_eventsTable{false};

bool tableExists(DBConnect_tag* conn, const char* query) {
    DBResult_tag* raw = nullptr;
    const int found = KOVADBExecute(conn, query, &raw);
    const ResultHandle rows(raw);
    return found == 0 && rows && KOVADBNumRows(rows.get()) > 0;
}

bool ensureTable(DBConnect_tag* conn, const char* exists, const char* create) {
    return tableExists(conn, exists) || KOVADBExecute(conn, create, nullptr) == 0;
}

// Adds the later columns a table made by an older version lacks.
bool ensureStateColumns(DBConnect_tag* conn) {
    DBResult_tag* raw = nullptr;
    if (KOVADBExecute(conn, "PRAGMA table_info(socialAccountState);", &raw) != 0) return false;
    const ResultHandle rows(raw);
    std::vector<std::string> have;
    KOVADBRow row = 0;
    while (rows && KOVADBFetchRow(rows.get(), &row) == 0) {
        const char* name = KOVADBFetchField(rows.get(), row, "name");
        if (name != nullptr) have.emplace_back(name);
    }
    bool all = true;
    for (const auto& column : kLaterStateColumns) {
        if (std::find(have.begin(), have.end(), column[0]) != have.end()) continue;
        const std::string add = std::string("ALTER TABLE socialAccountState ADD COLUMN ") +
                                column[0] + " " + column[1] + ";";
        all = KOVADBExecute(conn, add.c_str(), nullptr) == 0 && all;
    }
    return all;
}

void ensureLibraryTables(DBConnect_tag* conn) {
    const bool state = ensureTable(conn, kStateTableExists, kCreateStateTable);
    g_stateTable.store(state, std::memory_order_relaxed);
    g_stateColumns.store(state && ensureStateColumns(conn), std::memory_order_relaxed);
    g_eventsTable.store(ensureTable(conn, kEventsTableExists, kCreateEventsTable),
                        std::memory_order_relaxed);
}

// One step of a transaction, with its text as it may be logged.
struct Step {
    std::string statement;
    std::string logged;
    bool optional = false;
};

// Runs `steps` in one transaction; on failure logs the step that failed, its
// tokens masked. `changes` (when given) receives each step's changed rows.
bool transact(DBConnect_tag* conn, const std::vector<Step>& steps,
              std::vector<int>* changes = nullptr) {
    std::vector<KOVADBStep> run;
    run.reserve(steps.size());
    for (const Step& step : steps)
        run.push_back(KOVADBStep{step.statement.c_str(), step.optional ? 1 : 0, 0, 0});
    if (KOVADBTransaction(conn, run.data(), run.size()) != 0) {
        std::size_t failed = 0;
        while (failed + 1 < run.size() && (run[failed].done != 0 || run[failed].optional != 0))
            ++failed;
        KOVA_LOG("Failed to exec [%s]", steps.empty() ? "" : steps[failed].logged.c_str());
        KOVA_LOG("DBErrorGet: %s", KOVADBErrorGet(conn));
        return false;
    }
    if (changes != nullptr) {
        changes->clear();
        for (const KOVADBStep& step : run)
            changes->push_back(step.done != 0 ? step.changes : -1);
    }
    return true;
}

// A text of the trail (an event's name, its cause) as it goes between quotes:
// the library writes these itself, from names and numbers, so only letters,
// digits and a few marks are kept and nothing needs escaping; whatever else
// an answer held (it could be anything) reads "?".
std::string trailText(const std::string& text) {
    constexpr std::size_t kLongest = 200;
    std::string out;
    out.reserve(std::min(text.size(), kLongest));
    for (const char c : text.substr(0, kLongest)) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || std::strchr(" _-./:,+()", c) != nullptr;
        out += kept ? c : '?';
    }
    return out;
}

// The steps that write the trail for a change, appended to the change's own
// steps: one row for each record that `records` (a WHERE clause over
// socialAccountInfo, escaped; `loggedRecords` the same with tokens masked)
// matches at that point of the transaction, then the oldest rows beyond
// `events_kept`. Put before an UPDATE or DELETE with the same clause, it
// names exactly the records that the statement changes. Both steps are
// optional: a database without the table keeps its records as before.
void appendEvent(std::vector<Step>& steps, const std::string& records,
                 const std::string& loggedRecords, const std::string& event,
                 const std::string& cause) {
    if (!g_eventsTable.load(std::memory_order_relaxed)) return;
    const std::string head =
        "INSERT INTO socialAccountEvents (at,uid,social_type,event,cause) SELECT " +
        std::to_string(kova::unixNow()) + ",uid,social_type,'" + trailText(event) + "','" +
        trailText(cause) + "' FROM socialAccountInfo";
    steps.push_back(Step{head + records + ";", head + loggedRecords + ";", true});
    // Row ids only grow: the newest `events_kept` are the ids above this bound.
    const std::string trim =
        "DELETE FROM socialAccountEvents WHERE id <= (SELECT MAX(id) FROM socialAccountEvents) - " +
        std::to_string(kova::settings().eventsKept) + ";";
    steps.push_back(Step{trim, trim, true});
}

// One row for the pair itself, whatever the records hold: for an event
// without a record change, or after an INSERT that only runs on success.
// `when` (optional) is an SQL condition the row is written under.
void appendPairEvent(std::vector<Step>& steps, const EscapedPair& pair, const std::string& event,
                     const std::string& cause, const std::string& when = std::string()) {
    if (!g_eventsTable.load(std::memory_order_relaxed)) return;
    const std::string row =
        "INSERT INTO socialAccountEvents (at,uid,social_type,event,cause) SELECT " +
        std::to_string(kova::unixNow()) + ",'" + pair.uid.c_str() + "','" + pair.type.c_str() +
        "','" + trailText(event) + "','" + trailText(cause) + "'" +
        (when.empty() ? std::string() : " WHERE " + when) + ";";
    steps.push_back(Step{row, row, true});
    const std::string trim =
        "DELETE FROM socialAccountEvents WHERE id <= (SELECT MAX(id) FROM socialAccountEvents) - " +
        std::to_string(kova::settings().eventsKept) + ";";
    steps.push_back(Step{trim, trim, true});
}

// The state row of a pair, written only while the record holds `accessToken`
// (escaped); the digest is hex and the numbers digits, so they need no escape.
// `scopes` and `dataAccess` are SQL expressions (an escaped text in quotes,
// or a subquery); an empty `dataAccess` is the state's own number.
Step stateWrite(const EscapedPair& pair, const char* accessToken, const std::string& digest,
                const kova::TokenState& state, const std::string& scopes,
                const std::string& dataAccess = std::string()) {
    const bool later = g_stateColumns.load(std::memory_order_relaxed);
    std::string head = std::string("INSERT OR REPLACE INTO socialAccountState "
                                   "(uid,social_type,token_digest,expires_at,long_lived") +
                       (later ? ",scopes,renewed_at,data_access_expires_at" : "") +
                       ") SELECT uid,social_type,'" + digest + "','" +
                       std::to_string(state.expiresAt) + "','" + (state.longLived ? "1" : "0") +
                       "'";
    if (later)
        head += "," + scopes + ",'" + std::to_string(state.renewedAt) + "'," +
                (dataAccess.empty() ? "'" + std::to_string(state.dataAccessExpiresAt) + "'"
                                    : dataAccess);
    head += " FROM socialAccountInfo";
    Step step;
    step.statement = head + pair.clause(accessToken) + " LIMIT 1;";
    step.logged = head + pair.clause(kMask) + " LIMIT 1;";
    step.optional = true;
    return step;
}

// The state row of a pair, removed only while its record holds `heldToken`.
Step stateRemoval(const EscapedPair& pair, const char* heldToken) {
    const std::string head = "DELETE FROM socialAccountState" + pair.clause() +
                             " AND EXISTS (SELECT 1 FROM socialAccountInfo";
    Step step;
    step.statement = head + pair.clause(heldToken) + ");";
    step.logged = head + pair.clause(kMask) + ");";
    step.optional = true;
    return step;
}

} // namespace

namespace KOVA {

std::atomic<DBConnect_tag*> SocialAccountHelper::_pConnection{nullptr};

SocialAccountHelper::SocialAccountHelper() = default;

SocialAccountHelper::~SocialAccountHelper() = default;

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
        if (!pending.ok()) {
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
        const std::string target = toolPathArgument(pending.path());
        if (XLIBCExec(kSqliteTool, "-batch", "-init", sql, target.c_str()) < 0) {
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

bool SocialAccountHelper::getDBConnection(DBConnect_tag*& conn) {
    if (DBConnect_tag* shared = _pConnection.load(std::memory_order_acquire)) {
        if (g_connectedAfterFork.load(std::memory_order_relaxed) == kova::forksSoFar()) {
            conn = shared;
            return true;
        }
    }
    return kova::noThrow(false, [&] {
        std::lock_guard<std::mutex> lock(g_connectionMutex);
        const unsigned forks = kova::forksSoFar();
        if (DBConnect_tag* shared = _pConnection.load(std::memory_order_acquire)) {
            if (g_connectedAfterFork.load(std::memory_order_relaxed) == forks) {
                conn = shared; // another thread connected while this one waited
                return true;
            }
            kova::keepInherited(shared); // an ancestor's: never used again
            _pConnection.store(nullptr, std::memory_order_release);
        }
        if (!CreateDBIfNotExist(kDatabasePath, kSchemaPath)) {
            KOVA_LOG("Failed to create SocialAccount DB");
            return false;
        }
        DBConnect_tag* opened = KOVADBConnect(nullptr, nullptr, nullptr, kDatabasePath);
        if (opened == nullptr) {
            KOVA_LOG("Failed to connect to SocialAccount DB");
            return false;
        }
        ensureLibraryTables(opened);
        g_connectedAfterFork.store(forks, std::memory_order_relaxed);
        _pConnection.store(opened, std::memory_order_release);
        conn = opened;
        return true;
    });
}

bool SocialAccountHelper::saveToken(const Json::Value& record) {
    return kova::noThrow(false, [&] {
        const std::string refreshToken = kova::memberString(record, "refresh_token");
        DBConnect_tag* conn = nullptr;
        if (!recordConnection(*this, conn)) return false;

        EscapedPair pair;
        Escaped<kIdBuffer> id;
        Escaped<kTokenBuffer> access, refresh;
        if (!escapeInto(pair.type, conn, kova::memberString(record, "social_type"),
                        "social type") ||
            !escapeInto(id, conn, kova::memberString(record, "social_id"), "social id") ||
            !escapeInto(access, conn, kova::memberString(record, "access_token"), "access token") ||
            // An empty refresh token goes in as '' without an escape call.
            (!refreshToken.empty() && !escapeInto(refresh, conn, refreshToken, "refresh token")) ||
            !escapeInto(pair.uid, conn, kova::memberString(record, "uid"), "uid")) {
            return false;
        }
        const std::string statement = insertStatement(
            pair.uid.c_str(), id.c_str(), pair.type.c_str(), access.c_str(), refresh.c_str());
        const std::string logged = insertStatement(pair.uid.c_str(), id.c_str(), pair.type.c_str(),
                                                   kMask, refreshToken.empty() ? "" : kMask);
        // The trail's row follows the insert, which it only reaches on success.
        std::vector<Step> steps{{statement, logged, false}};
        appendPairEvent(steps, pair, "saved", "caller");
        return transact(conn, steps);
    });
}

bool SocialAccountHelper::getToken(const Json::Value& request, Json::Value& record) {
    return kova::noThrow(false, [&] {
        DBConnect_tag* conn = nullptr;
        EscapedPair pair;
        if (!recordConnection(*this, conn) || !pair.escape(conn, request)) return false;

        const std::string statement = "SELECT * FROM socialAccountInfo" + pair.condition();
        ResultHandle result;
        if (!execute(conn, statement, statement, &result)) return false;
        if (!result || KOVADBNumRows(result.get()) == 0)
            return false; // no record: not a failure to log

        KOVADBRow row = 0;
        if (KOVADBFetchRow(result.get(), &row) == -1) {
            KOVA_LOG("Faild to fetch query result");
            return false;
        }
        static const char* const kColumns[] = {"access_token", "refresh_token", "social_id", "uid"};
        std::string values[4];
        for (std::size_t i = 0; i < 4; ++i) {
            const char* text = KOVADBFetchField(result.get(), row, kColumns[i]);
            values[i] = text != nullptr ? text : "";
        }
        // Filled only now, so that a failure above leaves the caller's object as it was.
        Json::Value& out = kova::asObject(record);
        for (std::size_t i = 0; i < 4; ++i)
            out[kColumns[i]] = values[i];
        return true;
    });
}

bool SocialAccountHelper::updateToken(const Json::Value& record) {
    return kova::noThrow(false, [&] {
        DBConnect_tag* conn = nullptr;
        Escaped<kTokenBuffer> access;
        EscapedPair pair;
        if (!recordConnection(*this, conn) ||
            !escapeInto(access, conn, kova::memberString(record, "access_token"), "access token") ||
            !pair.escape(conn, record)) {
            return false;
        }
        const std::string update = "UPDATE socialAccountInfo SET access_token='";
        std::vector<Step> steps;
        appendEvent(steps, pair.clause(), pair.clause(), "updated", "caller");
        steps.push_back(Step{update + access.c_str() + "'" + pair.condition(),
                             update + kMask + "'" + pair.condition(), false});
        return transact(conn, steps);
    });
}

bool SocialAccountHelper::deleteToken(const Json::Value& request) {
    return kova::noThrow(false, [&] {
        DBConnect_tag* conn = nullptr;
        EscapedPair pair;
        if (!recordConnection(*this, conn) || !pair.escape(conn, request)) return false;
        const std::string statement = "DELETE FROM socialAccountInfo" + pair.condition();
        std::vector<Step> steps;
        appendEvent(steps, pair.clause(), pair.clause(), "deleted", "caller");
        steps.push_back(Step{statement, statement, false});
        return transact(conn, steps);
    });
}

bool SocialAccountHelper::checkTokenValid(const Json::Value& request) {
    return kova::noThrow(false, [&] {
        std::unique_ptr<SocialAccount> account(
            SocialAccountManager::getInstance(kova::memberString(request, "social_type")));
        if (!account) {
            KOVA_LOG("get social instance failed");
            return false;
        }
        account->setToken(kova::memberString(request, "access_token"));
        return account->isTokenValid();
    });
}

bool SocialAccountHelper::listTokens(const Json::Value& request, Json::Value& records) {
    return kova::noThrow(false, [&] {
        DBConnect_tag* conn = nullptr;
        if (!recordConnection(*this, conn)) return false;
        std::string statement = "SELECT * FROM socialAccountInfo";
        if (kova::hasMember(request, "uid")) {
            Escaped<kIdBuffer> uid;
            if (!escapeInto(uid, conn, kova::memberString(request, "uid"), "uid")) return false;
            statement += std::string(" WHERE uid='") + uid.c_str() + "'";
        }
        statement += " ORDER BY uid, social_type;";
        ResultHandle result;
        if (!execute(conn, statement, statement, &result)) return false;

        static const char* const kColumns[] = {"uid", "social_type", "social_id", "access_token",
                                               "refresh_token"};
        Json::Value list(Json::arrayValue);
        KOVADBRow row = 0;
        while (result && KOVADBFetchRow(result.get(), &row) != -1) {
            Json::Value record(Json::objectValue);
            for (const char* column : kColumns) {
                const char* text = KOVADBFetchField(result.get(), row, column);
                record[column] = text != nullptr ? text : "";
            }
            list.append(record);
        }
        const Json::Value& withState = kova::member(request, "with_state");
        if (withState.isBool() && withState.asBool()) {
            for (Json::Value& record : list) {
                const kova::TokenState state =
                    kova::tokenState(record, record["access_token"].asString());
                record["expires_at"] = static_cast<Json::Int64>(state.expiresAt);
                record["long_lived"] = state.longLived;
                record["scopes"] = state.scopes;
                record["renewed_at"] = static_cast<Json::Int64>(state.renewedAt);
                record["data_access_expires_at"] =
                    static_cast<Json::Int64>(state.dataAccessExpiresAt);
            }
        }
        // Replaced only now, so that a failure above leaves the caller's object as it was.
        records.swap(list);
        return true;
    });
}

} // namespace KOVA

namespace kova {

std::string tokenDigest(const std::string& accessToken) {
    return sha256Hex(accessToken);
}

bool deleteTokenIfHeld(const Json::Value& request, const std::string& heldAccessToken,
                       bool* deleted, const Trail& trail) {
    return noThrow(false, [&] {
        SocialAccountHelper helper;
        DBConnect_tag* conn = nullptr;
        EscapedPair pair;
        Escaped<kTokenBuffer> held;
        if (!recordConnection(helper, conn) || !pair.escape(conn, request) ||
            !escapeInto(held, conn, heldAccessToken, "access token")) {
            return false;
        }
        const std::string remove = "DELETE FROM socialAccountInfo";
        std::vector<Step> steps;
        if (g_stateTable.load(std::memory_order_relaxed))
            steps.push_back(stateRemoval(pair, held.c_str()));
        appendEvent(steps, pair.clause(held.c_str()), pair.clause(kMask), trail.event, trail.cause);
        const std::size_t recordStep = steps.size();
        steps.push_back(
            Step{remove + pair.condition(held.c_str()), remove + pair.condition(kMask), false});
        std::vector<int> changes;
        if (!transact(conn, steps, &changes)) return false;
        if (deleted != nullptr) *deleted = changes.size() > recordStep && changes[recordStep] > 0;
        return true;
    });
}

bool updateTokenIfHeld(const Json::Value& record, const std::string& heldAccessToken,
                       const TokenState& renewed, const std::string& cause) {
    return noThrow(false, [&] {
        SocialAccountHelper helper;
        DBConnect_tag* conn = nullptr;
        Escaped<kTokenBuffer> access, refresh, held, scopes;
        EscapedPair pair;
        const std::string accessToken = memberString(record, "access_token");
        // No refresh token in the record keeps the stored one.
        const std::string refreshToken = memberString(record, "refresh_token");
        const bool rotated = !refreshToken.empty();
        if (!recordConnection(helper, conn) ||
            !escapeInto(access, conn, accessToken, "access token") ||
            (rotated && !escapeInto(refresh, conn, refreshToken, "refresh token")) ||
            !pair.escape(conn, record) ||
            !escapeInto(held, conn, heldAccessToken, "access token") ||
            !escapeInto(scopes, conn, renewed.scopes, "scopes")) {
            return false;
        }
        // The statement's SET part, with the values or their masks.
        const auto update = [rotated](const char* accessValue, const char* refreshValue) {
            std::string text =
                std::string("UPDATE socialAccountInfo SET access_token='") + accessValue + "'";
            if (rotated) text = text + ",refresh_token='" + refreshValue + "'";
            return text;
        };
        std::vector<Step> steps;
        appendEvent(steps, pair.clause(held.c_str()), pair.clause(kMask), "renewed", cause);
        steps.push_back(Step{update(access.c_str(), refresh.c_str()) + pair.condition(held.c_str()),
                             update(kMask, kMask) + pair.condition(kMask), false});
        const std::string digest = tokenDigest(accessToken);
        if (g_stateTable.load(std::memory_order_relaxed) && !digest.empty()) {
            TokenState state = renewed;
            state.renewedAt = unixNow();
            // A renewal that names no scopes keeps what the refreshed token's
            // row knew, and so does its data access.
            const std::string heldRow = " FROM socialAccountState" + pair.clause() +
                                        " AND token_digest='" + tokenDigest(heldAccessToken) + "'";
            std::string scopesSql = "'" + std::string(scopes.c_str()) + "'";
            if (renewed.scopes.empty()) scopesSql = "COALESCE((SELECT scopes" + heldRow + "),'')";
            const std::string dataAccessSql =
                renewed.dataAccessExpiresAt != 0
                    ? std::string()
                    : "COALESCE((SELECT data_access_expires_at" + heldRow + "),0)";
            const Step write =
                stateWrite(pair, access.c_str(), digest, state, scopesSql, dataAccessSql);
            steps.push_back(write);
        }
        return transact(conn, steps);
    });
}

namespace {

long long numberField(const DBResult_tag* rows, KOVADBRow row, const char* column) {
    const char* text = KOVADBFetchField(rows, row, column);
    const long long value = text != nullptr ? std::strtoll(text, nullptr, 10) : 0;
    return value < 0 ? 0 : value;
}

std::string textField(const DBResult_tag* rows, KOVADBRow row, const char* column) {
    const char* text = KOVADBFetchField(rows, row, column);
    return text != nullptr ? text : "";
}

// A state row's values as they are read, whether or not they count.
TokenState stateOfRow(const DBResult_tag* rows, KOVADBRow row) {
    TokenState state;
    state.expiresAt = numberField(rows, row, "expires_at");
    state.longLived = textField(rows, row, "long_lived") == "1";
    state.scopes = textField(rows, row, "scopes");
    state.renewedAt = numberField(rows, row, "renewed_at");
    state.dataAccessExpiresAt = numberField(rows, row, "data_access_expires_at");
    return state;
}

// The state table's columns this database has.
std::string stateColumns() {
    return g_stateColumns.load(std::memory_order_relaxed)
               ? "token_digest, expires_at, long_lived, scopes, renewed_at, data_access_expires_at"
               : "token_digest, expires_at, long_lived";
}

} // namespace

TokenState tokenState(const Json::Value& request, const std::string& accessToken) {
    return noThrow(TokenState(), [&] {
        TokenState state;
        if (!g_stateTable.load(std::memory_order_relaxed)) return state;
        SocialAccountHelper helper;
        DBConnect_tag* conn = nullptr;
        EscapedPair pair;
        if (!helper.getDBConnection(conn) || !pair.escape(conn, request)) return state;
        DBResult_tag* raw = nullptr;
        // A failure reads as an unknown expiry: the token is then checked.
        const std::string statement =
            "SELECT " + stateColumns() + " FROM socialAccountState" + pair.condition();
        if (KOVADBExecute(conn, statement.c_str(), &raw) != 0) return state;
        const ResultHandle rows(raw);
        KOVADBRow row = 0;
        if (!rows || KOVADBFetchRow(rows.get(), &row) != 0) return state;
        const char* digest = KOVADBFetchField(rows.get(), row, "token_digest");
        if (digest == nullptr || tokenDigest(accessToken) != digest) return state;
        return stateOfRow(rows.get(), row);
    });
}

bool storeLink(const Json::Value& record, const TokenState& linked, bool& stateKept) {
    stateKept = false;
    return noThrow(false, [&] {
        SocialAccountHelper helper;
        DBConnect_tag* conn = nullptr;
        EscapedPair pair;
        Escaped<kIdBuffer> id;
        Escaped<kTokenBuffer> access, refresh, scopes;
        const std::string accessToken = memberString(record, "access_token");
        const std::string refreshToken = memberString(record, "refresh_token");
        if (!recordConnection(helper, conn) || !pair.escape(conn, record) ||
            !escapeInto(id, conn, memberString(record, "social_id"), "social id") ||
            !escapeInto(access, conn, accessToken, "access token") ||
            (!refreshToken.empty() && !escapeInto(refresh, conn, refreshToken, "refresh token")) ||
            !escapeInto(scopes, conn, linked.scopes, "scopes")) {
            return false;
        }
        const char* refreshMask = refreshToken.empty() ? "" : kMask;
        // A re-link without a refresh token keeps the stored one: Google
        // hands one out only at the first consent.
        const auto update = [&](const char* a, const char* r) {
            std::string text = std::string("UPDATE socialAccountInfo SET social_id='") +
                               id.c_str() + "', access_token='" + a + "'";
            if (!refreshToken.empty()) text = text + ", refresh_token='" + r + "'";
            return text + pair.condition();
        };
        // Inserted only when the pair has no record: the update above took it.
        const auto insert = [&](const char* a, const char* r) {
            return std::string("INSERT INTO socialAccountInfo "
                               "(uid,social_id,social_type,access_token,refresh_token) SELECT '") +
                   pair.uid.c_str() + "','" + id.c_str() + "','" + pair.type.c_str() + "','" + a +
                   "','" + r + "' WHERE NOT EXISTS (SELECT 1 FROM socialAccountInfo" +
                   pair.clause() + ");";
        };
        // The trail names a first link and a re-link apart: both rows are
        // written before the record changes, each only in its own case.
        std::vector<Step> steps;
        appendPairEvent(steps, pair, "linked", "",
                        "NOT EXISTS (SELECT 1 FROM socialAccountInfo" + pair.clause() + ")");
        appendEvent(steps, pair.clause(), pair.clause(), "relinked", "");
        steps.push_back(
            {update(access.c_str(), refresh.c_str()), update(kMask, refreshMask), false});
        steps.push_back(
            {insert(access.c_str(), refresh.c_str()), insert(kMask, refreshMask), false});
        const std::string digest = tokenDigest(accessToken);
        const bool withState = g_stateTable.load(std::memory_order_relaxed) && !digest.empty();
        const std::size_t stateStep = steps.size();
        if (withState) {
            TokenState state = linked;
            state.renewedAt = unixNow();
            steps.push_back(stateWrite(pair, access.c_str(), digest, state,
                                       "'" + std::string(scopes.c_str()) + "'"));
        }
        std::vector<int> changes;
        if (!transact(conn, steps, &changes)) return false;
        stateKept = withState && changes.size() > stateStep && changes[stateStep] > 0;
        return true;
    });
}

bool recordEvent(const Json::Value& pairRequest, const std::string& event,
                 const std::string& cause) {
    return noThrow(false, [&] {
        if (!g_eventsTable.load(std::memory_order_relaxed)) return false;
        SocialAccountHelper helper;
        DBConnect_tag* conn = nullptr;
        EscapedPair pair;
        if (!recordConnection(helper, conn) || !pair.escape(conn, pairRequest)) return false;
        std::vector<Step> steps;
        appendPairEvent(steps, pair, event, cause);
        // The row is the whole point here: its failure is one.
        if (!steps.empty()) steps.front().optional = false;
        return transact(conn, steps);
    });
}

bool readEvents(const Json::Value& filter, int limit, Json::Value& events) {
    return noThrow(false, [&] {
        SocialAccountHelper helper;
        DBConnect_tag* conn = nullptr;
        if (!recordConnection(helper, conn)) return false;
        Json::Value list(Json::arrayValue);
        if (!g_eventsTable.load(std::memory_order_relaxed)) {
            events.swap(list); // no trail yet: nothing to show, not a failure
            return true;
        }
        std::string where;
        Escaped<kIdBuffer> uid, type;
        if (hasMember(filter, "uid")) {
            if (!escapeInto(uid, conn, memberString(filter, "uid"), "uid")) return false;
            where = std::string(" WHERE uid='") + uid.c_str() + "'";
        }
        if (hasMember(filter, "social_type")) {
            if (!escapeInto(type, conn, memberString(filter, "social_type"), "social type"))
                return false;
            where += (where.empty() ? " WHERE" : " AND") + std::string(" social_type='") +
                     type.c_str() + "'";
        }
        const std::string statement =
            "SELECT at, uid, social_type, event, cause FROM socialAccountEvents" + where +
            " ORDER BY id DESC LIMIT " + std::to_string(limit) + ";";
        ResultHandle rows;
        if (!execute(conn, statement, statement, &rows)) return false;
        KOVADBRow row = 0;
        while (rows && KOVADBFetchRow(rows.get(), &row) == 0) {
            Json::Value event(Json::objectValue);
            event["at"] = static_cast<Json::Int64>(numberField(rows.get(), row, "at"));
            for (const char* column : {"uid", "social_type", "event", "cause"})
                event[column] = textField(rows.get(), row, column);
            list.append(event);
        }
        events.swap(list);
        return true;
    });
}

bool readLinks(std::vector<StoredLink>& links) {
    return noThrow(false, [&] {
        SocialAccountHelper helper;
        DBConnect_tag* conn = nullptr;
        if (!recordConnection(helper, conn)) return false;
        std::vector<StoredLink> out;
        if (!g_stateTable.load(std::memory_order_relaxed)) {
            links.swap(out); // no row can count
            return true;
        }
        const std::string statement =
            "SELECT i.uid AS uid, i.social_type AS social_type, i.access_token AS access_token, "
            "i.refresh_token AS refresh_token, " +
            stateColumns() +
            " FROM socialAccountInfo i JOIN socialAccountState s "
            "ON s.uid = i.uid AND s.social_type = i.social_type ORDER BY i.uid, i.social_type;";
        ResultHandle rows;
        if (!execute(conn, statement, statement, &rows)) return false;
        KOVADBRow row = 0;
        out.reserve(static_cast<std::size_t>(KOVADBNumRows(rows.get())));
        while (rows && KOVADBFetchRow(rows.get(), &row) == 0) {
            StoredLink link;
            link.accessToken = textField(rows.get(), row, "access_token");
            // Only a row of the record's own token counts.
            if (tokenDigest(link.accessToken) != textField(rows.get(), row, "token_digest"))
                continue;
            link.uid = textField(rows.get(), row, "uid");
            link.socialType = textField(rows.get(), row, "social_type");
            link.refreshToken = textField(rows.get(), row, "refresh_token");
            link.state = stateOfRow(rows.get(), row);
            out.push_back(std::move(link));
        }
        links.swap(out);
        return true;
    });
}

} // namespace kova
