// The state of each record's access token: its table, the statements that
// keep it beside the record, and its reading.

#include "store/state.h"

#include "no_throw.h"
#include "platform/hmac.h"
#include "store/sql.h"
#include "store/token_store.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kova {
namespace store {
namespace {

constexpr const char* kStateTableExists =
    "SELECT name FROM sqlite_master WHERE type='table' AND name='socialAccountState';";
constexpr const char* kCreateStateTable =
    "CREATE TABLE IF NOT EXISTS socialAccountState ("
    "uid TEXT NOT NULL, social_type TEXT NOT NULL, token_digest TEXT NOT NULL DEFAULT '', "
    "expires_at INTEGER NOT NULL DEFAULT 0, long_lived INTEGER NOT NULL DEFAULT 0, "
    "PRIMARY KEY (uid, social_type));";

} // namespace

std::atomic<bool> g_stateTable{false};

namespace {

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

} // namespace

// A table that is not the library's, or that cannot be given a column it
// lacks, is not used: every expiry is then unknown, as with no table.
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

TokenState stateOfRow(const DBResult_tag* rows, KOVADBRow row, const std::string& accessToken) {
    TokenState state;
    const char* digest = KOVADBFetchField(rows, row, "token_digest");
    const char* expires = KOVADBFetchField(rows, row, "expires_at");
    const char* longLived = KOVADBFetchField(rows, row, "long_lived");
    // A record without a state row reads its columns as "" (SQL NULL).
    if (digest == nullptr || expires == nullptr || tokenDigest(accessToken) != digest) return state;
    state.expiresAt = std::strtoll(expires, nullptr, 10);
    if (state.expiresAt < 0) state.expiresAt = 0;
    state.longLived = longLived != nullptr && std::strcmp(longLived, "1") == 0;
    return state;
}

} // namespace store

using KOVA::SocialAccountHelper;
using store::EscapedPair;
using store::g_stateTable;
using store::ResultHandle;

std::string tokenDigest(const std::string& accessToken) {
    return sha256Hex(accessToken);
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
        return store::stateOfRow(rows.get(), row, accessToken);
    });
}

} // namespace kova
