// The token store: the account database (its creation and the shared
// connection) and the token records, with the conditional record operations
// the providers use after a provider has answered about a token.

#include "kova_socialaccount.h"
#include "kova_socialaccounthelper.h"

// The store's lines name the unit log readers have always seen for it.
#define KOVA_LOG_UNIT "kovasocialaccount.cpp"

#include "json_util.h"
#include "log.h"
#include "no_throw.h"
#include "platform/file_descriptor.h"
#include "platform/forks.h"
#include "platform/hmac.h"
#include "platform/kovadb.h"
#include "platform/xlibc.h"
#include "token_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    "PRIMARY KEY (uid, social_type));";

// Whether the connection's database holds the table; false for one that
// cannot take it (read-only), which then works with every expiry unknown.
std::atomic<bool> g_stateTable{false};

// The columns that name a row of the library's own table; a table without
// them is something else's, and is left alone.
constexpr const char* kStateKeyColumns[] = {"uid", "social_type", "token_digest", "expires_at"};
// The columns added since the table was first made, which a table of an
// earlier layout lacks: each is added where it is missing.
struct StateColumn {
    const char* name;
    const char* definition;
};
constexpr StateColumn kStateLaterColumns[] = {
    {"long_lived", "INTEGER NOT NULL DEFAULT 0"},
};

// The state table's column names, as SQLite lists them.
bool stateColumns(DBConnect_tag* conn, std::vector<std::string>& names) {
    DBResult_tag* raw = nullptr;
    if (KOVADBExecute(conn, "PRAGMA table_info(socialAccountState);", &raw) != 0) return false;
    const ResultHandle rows(raw);
    names.clear();
    KOVADBRow row = 0;
    while (rows && KOVADBFetchRow(rows.get(), &row) == 0) {
        const char* column = KOVADBFetchField(rows.get(), row, "name");
        if (column != nullptr) names.emplace_back(column);
    }
    return true;
}

bool hasColumn(const std::vector<std::string>& names, const char* name) {
    for (const std::string& column : names) {
        if (column == name) return true;
    }
    return false;
}

// Whether the connection's database holds the table as the library writes
// it, made or completed here. A table that is not the library's, or that
// cannot be given a column it lacks, is not used: every expiry is then
// unknown, as with no table.
bool ensureStateTable(DBConnect_tag* conn) {
    DBResult_tag* raw = nullptr;
    const int found = KOVADBExecute(conn, kStateTableExists, &raw);
    const ResultHandle rows(raw);
    if (found != 0 || !rows || KOVADBNumRows(rows.get()) == 0)
        return KOVADBExecute(conn, kCreateStateTable, nullptr) == 0;
    std::vector<std::string> names;
    if (!stateColumns(conn, names)) return false;
    for (const char* key : kStateKeyColumns) {
        if (!hasColumn(names, key)) return false;
    }
    for (const StateColumn& column : kStateLaterColumns) {
        if (hasColumn(names, column.name)) continue;
        const std::string add = std::string("ALTER TABLE socialAccountState ADD COLUMN ") +
                                column.name + " " + column.definition + ";";
        if (KOVADBExecute(conn, add.c_str(), nullptr) == 0) continue;
        // Another process may have added it meanwhile.
        if (!stateColumns(conn, names) || !hasColumn(names, column.name)) return false;
    }
    return true;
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

// The state row of a pair, written only while the record holds `accessToken`
// (escaped); the digest is hex and the numbers digits, so they need no escape.
Step stateWrite(const EscapedPair& pair, const char* accessToken, const std::string& digest,
                long long expiresAt, bool longLived) {
    const std::string head = "INSERT OR REPLACE INTO socialAccountState "
                             "(uid,social_type,token_digest,expires_at,long_lived) "
                             "SELECT uid,social_type,'" +
                             digest + "','" + std::to_string(expiresAt) + "','" +
                             (longLived ? "1" : "0") + "' FROM socialAccountInfo";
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
        g_stateTable.store(ensureStateTable(opened), std::memory_order_relaxed);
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

        Escaped<kIdBuffer> type, id, user;
        Escaped<kTokenBuffer> access, refresh;
        if (!escapeInto(type, conn, kova::memberString(record, "social_type"), "social type") ||
            !escapeInto(id, conn, kova::memberString(record, "social_id"), "social id") ||
            !escapeInto(access, conn, kova::memberString(record, "access_token"), "access token") ||
            // An empty refresh token goes in as '' without an escape call.
            (!refreshToken.empty() && !escapeInto(refresh, conn, refreshToken, "refresh token")) ||
            !escapeInto(user, conn, kova::memberString(record, "uid"), "uid")) {
            return false;
        }
        const std::string statement = insertStatement(user.c_str(), id.c_str(), type.c_str(),
                                                      access.c_str(), refresh.c_str());
        const std::string logged = insertStatement(user.c_str(), id.c_str(), type.c_str(), kMask,
                                                   refreshToken.empty() ? "" : kMask);
        return execute(conn, statement, logged);
    });
}

bool SocialAccountHelper::getToken(const Json::Value& request, Json::Value& record) {
    return kova::readRecord(request, record) == kova::StoreRead::Found;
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
        return execute(conn, update + access.c_str() + "'" + pair.condition(),
                       update + kMask + "'" + pair.condition());
    });
}

bool SocialAccountHelper::deleteToken(const Json::Value& request) {
    return kova::noThrow(false, [&] {
        DBConnect_tag* conn = nullptr;
        EscapedPair pair;
        if (!recordConnection(*this, conn) || !pair.escape(conn, request)) return false;
        const std::string statement = "DELETE FROM socialAccountInfo" + pair.condition();
        return execute(conn, statement, statement);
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
            }
        }
        // Replaced only now, so that a failure above leaves the caller's object as it was.
        records.swap(list);
        return true;
    });
}

} // namespace KOVA

namespace kova {

bool socialIdLinked(const std::string& socialType, const std::string& socialId, bool& shared) {
    shared = false;
    if (socialId.empty()) return true;
    return noThrow(false, [&] {
        SocialAccountHelper helper;
        DBConnect_tag* conn = nullptr;
        Escaped<kIdBuffer> type, id;
        if (!recordConnection(helper, conn) || !escapeInto(type, conn, socialType, "social type") ||
            !escapeInto(id, conn, socialId, "social id")) {
            return false;
        }
        const std::string statement = std::string("SELECT uid FROM socialAccountInfo WHERE "
                                                  "social_type='") +
                                      type.c_str() + "' AND social_id='" + id.c_str() +
                                      "' LIMIT 1;";
        ResultHandle rows;
        if (!execute(conn, statement, statement, &rows)) return false;
        shared = rows && KOVADBNumRows(rows.get()) > 0;
        return true;
    });
}

std::string tokenDigest(const std::string& accessToken) {
    return sha256Hex(accessToken);
}

StoreRead readRecord(const Json::Value& request, Json::Value& record) {
    return noThrow(StoreRead::Failed, [&] {
        SocialAccountHelper helper;
        DBConnect_tag* conn = nullptr;
        if (!recordConnection(helper, conn)) return StoreRead::Failed;
        // A uid or type that cannot be escaped (a NUL byte, too long) names
        // no record that could have been stored.
        EscapedPair pair;
        if (!pair.escape(conn, request)) return StoreRead::Absent;

        const std::string statement = "SELECT * FROM socialAccountInfo" + pair.condition();
        ResultHandle result;
        if (!execute(conn, statement, statement, &result)) return StoreRead::Failed;
        if (!result || KOVADBNumRows(result.get()) == 0)
            return StoreRead::Absent; // no record: not a failure to log

        KOVADBRow row = 0;
        if (KOVADBFetchRow(result.get(), &row) == -1) {
            KOVA_LOG("Faild to fetch query result");
            return StoreRead::Failed;
        }
        static const char* const kColumns[] = {"access_token", "refresh_token", "social_id", "uid"};
        std::string values[4];
        for (std::size_t i = 0; i < 4; ++i) {
            const char* text = KOVADBFetchField(result.get(), row, kColumns[i]);
            values[i] = text != nullptr ? text : "";
        }
        // Filled only now, so that a failure above leaves the caller's object as it was.
        Json::Value& out = asObject(record);
        for (std::size_t i = 0; i < 4; ++i)
            out[kColumns[i]] = values[i];
        return StoreRead::Found;
    });
}

bool deleteTokenIfHeld(const Json::Value& request, const std::string& heldAccessToken,
                       bool* deleted) {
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
        Step record{remove + pair.condition(held.c_str()), remove + pair.condition(kMask), false};
        std::vector<Step> steps;
        if (g_stateTable.load(std::memory_order_relaxed))
            steps.push_back(stateRemoval(pair, held.c_str()));
        steps.push_back(record);
        std::vector<int> changes;
        if (!transact(conn, steps, &changes)) return false;
        if (deleted != nullptr) *deleted = !changes.empty() && changes.back() > 0;
        return true;
    });
}

bool updateTokenIfHeld(const Json::Value& record, const std::string& heldAccessToken,
                       long long expiresAt) {
    return noThrow(false, [&] {
        SocialAccountHelper helper;
        DBConnect_tag* conn = nullptr;
        Escaped<kTokenBuffer> access, refresh, held;
        EscapedPair pair;
        const std::string accessToken = memberString(record, "access_token");
        // No refresh token in the record keeps the stored one.
        const std::string refreshToken = memberString(record, "refresh_token");
        const bool rotated = !refreshToken.empty();
        if (!recordConnection(helper, conn) ||
            !escapeInto(access, conn, accessToken, "access token") ||
            (rotated && !escapeInto(refresh, conn, refreshToken, "refresh token")) ||
            !pair.escape(conn, record) ||
            !escapeInto(held, conn, heldAccessToken, "access token")) {
            return false;
        }
        // The statement's SET part, with the values or their masks.
        const auto update = [rotated](const char* accessValue, const char* refreshValue) {
            std::string text =
                std::string("UPDATE socialAccountInfo SET access_token='") + accessValue + "'";
            if (rotated) text = text + ",refresh_token='" + refreshValue + "'";
            return text;
        };
        Step change{update(access.c_str(), refresh.c_str()) + pair.condition(held.c_str()),
                    update(kMask, kMask) + pair.condition(kMask), false};
        const std::string digest = tokenDigest(accessToken);
        if (!g_stateTable.load(std::memory_order_relaxed) || digest.empty())
            return execute(conn, change.statement, change.logged);
        return transact(conn, {change, stateWrite(pair, access.c_str(), digest, expiresAt, false)});
    });
}

TokenState tokenState(const Json::Value& request, const std::string& accessToken) {
    return noThrow(TokenState(), [&] {
        TokenState state;
        SocialAccountHelper helper;
        DBConnect_tag* conn = nullptr;
        EscapedPair pair;
        // Connected first: whether the table is there is known only then.
        if (!helper.getDBConnection(conn) || !g_stateTable.load(std::memory_order_relaxed) ||
            !pair.escape(conn, request))
            return state;
        DBResult_tag* raw = nullptr;
        // A failure reads as an unknown expiry: the token is then checked.
        const std::string statement =
            "SELECT token_digest, expires_at, long_lived FROM socialAccountState" +
            pair.condition();
        if (KOVADBExecute(conn, statement.c_str(), &raw) != 0) return state;
        const ResultHandle rows(raw);
        KOVADBRow row = 0;
        if (!rows || KOVADBFetchRow(rows.get(), &row) != 0) return state;
        const char* digest = KOVADBFetchField(rows.get(), row, "token_digest");
        const char* expires = KOVADBFetchField(rows.get(), row, "expires_at");
        const char* longLived = KOVADBFetchField(rows.get(), row, "long_lived");
        if (digest == nullptr || expires == nullptr || tokenDigest(accessToken) != digest)
            return state;
        state.expiresAt = std::strtoll(expires, nullptr, 10);
        if (state.expiresAt < 0) state.expiresAt = 0;
        state.longLived = longLived != nullptr && std::strcmp(longLived, "1") == 0;
        return state;
    });
}

bool storeLink(const Json::Value& record, const TokenState& state, bool& stateKept) {
    stateKept = false;
    return noThrow(false, [&] {
        SocialAccountHelper helper;
        DBConnect_tag* conn = nullptr;
        EscapedPair pair;
        Escaped<kIdBuffer> id;
        Escaped<kTokenBuffer> access, refresh;
        const std::string accessToken = memberString(record, "access_token");
        const std::string refreshToken = memberString(record, "refresh_token");
        if (!recordConnection(helper, conn) || !pair.escape(conn, record) ||
            !escapeInto(id, conn, memberString(record, "social_id"), "social id") ||
            !escapeInto(access, conn, accessToken, "access token") ||
            (!refreshToken.empty() && !escapeInto(refresh, conn, refreshToken, "refresh token"))) {
            return false;
        }
        const char* refreshMask = refreshToken.empty() ? "" : kMask;
        // A re-link without a refresh token keeps the stored one (Google
        // hands one out only at the first consent), but only for the same
        // account, or one the store never knew: another person's refresh
        // token would bring their data back at the next renewal. SET reads
        // the row as it was, so social_id is the stored one here.
        const auto update = [&](const char* a, const char* r) {
            std::string text = std::string("UPDATE socialAccountInfo SET social_id='") +
                               id.c_str() + "', access_token='" + a + "', refresh_token=";
            if (!refreshToken.empty())
                text = text + "'" + r + "'";
            else
                text = text + "CASE WHEN social_id IN ('" + id.c_str() +
                       "','') THEN refresh_token ELSE '' END";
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
        std::vector<Step> steps{
            {update(access.c_str(), refresh.c_str()), update(kMask, refreshMask), false},
            {insert(access.c_str(), refresh.c_str()), insert(kMask, refreshMask), false},
        };
        const std::string digest = tokenDigest(accessToken);
        const bool withState = g_stateTable.load(std::memory_order_relaxed) && !digest.empty();
        if (withState)
            steps.push_back(
                stateWrite(pair, access.c_str(), digest, state.expiresAt, state.longLived));
        std::vector<int> changes;
        if (!transact(conn, steps, &changes)) return false;
        stateKept = withState && changes.size() == 3 && changes[2] > 0;
        return true;
    });
}

} // namespace kova
