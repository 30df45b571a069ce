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

bool ensureStateTable(DBConnect_tag* conn) {
    DBResult_tag* raw = nullptr;
    const int found = KOVADBExecute(conn, kStateTableExists, &raw);
    const ResultHandle rows(raw);
    if (found == 0 && rows && KOVADBNumRows(rows.get()) > 0) return true;
    return KOVADBExecute(conn, kCreateStateTable, nullptr) == 0;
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
        if (!g_stateTable.load(std::memory_order_relaxed)) return state;
        SocialAccountHelper helper;
        DBConnect_tag* conn = nullptr;
        EscapedPair pair;
        if (!helper.getDBConnection(conn) || !pair.escape(conn, request)) return state;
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
