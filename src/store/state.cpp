// The state of each record's access token: its table, the statements that
// keep it beside the record, and its reading.

#include "store/state.h"

#include "no_throw.h"
#include "platform/hmac.h"
#include "store/sql.h"
#include "store/throttles.h"
#include "store/token_store.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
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
    "scopes TEXT NOT NULL DEFAULT '', renewed_at INTEGER NOT NULL DEFAULT 0, "
    "data_access_expires_at INTEGER NOT NULL DEFAULT 0, "
    "PRIMARY KEY (uid, social_type));";

struct StateColumn {
    const char* name;
    const char* definition;
};
// The columns that name a row of the library's own table; a table without
// them is something else's, and is left alone.
constexpr const char* kStateKeyColumns[] = {"uid", "social_type", "token_digest", "expires_at"};
// Added since the table was first made; without it the table is not used.
constexpr StateColumn kStateNeededColumns[] = {
    {"long_lived", "INTEGER NOT NULL DEFAULT 0"},
};
// The columns later versions added, each with the default that means
// "unknown": a row an older library writes gets exactly that. Without them
// the table is used as before.
constexpr StateColumn kStateLaterColumns[] = {
    {"scopes", "TEXT NOT NULL DEFAULT ''"},
    {"renewed_at", "INTEGER NOT NULL DEFAULT 0"},
    {"data_access_expires_at", "INTEGER NOT NULL DEFAULT 0"},
};

bool tableExists(DBConnect_tag* conn) {
    DBResult_tag* raw = nullptr;
    const int found = KOVADBExecute(conn, kStateTableExists, &raw);
    const ResultHandle rows(raw);
    return found == 0 && rows && KOVADBNumRows(rows.get()) > 0;
}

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
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Adds the column unless the table has it; true when it is there after.
bool ensureColumn(DBConnect_tag* conn, std::vector<std::string>& names, const StateColumn& column) {
    if (hasColumn(names, column.name)) return true;
    const std::string add = std::string("ALTER TABLE socialAccountState ADD COLUMN ") +
                            column.name + " " + column.definition + ";";
    if (KOVADBExecute(conn, add.c_str(), nullptr) == 0) return true;
    // Another process may have added it meanwhile.
    return stateColumns(conn, names) && hasColumn(names, column.name);
}

// Whether an existing table is the library's and has what it needs; sets
// `later` to whether it has (or now has) the later columns too.
bool usableTable(DBConnect_tag* conn, bool& later) {
    later = false;
    std::vector<std::string> names;
    if (!stateColumns(conn, names)) return false;
    for (const char* key : kStateKeyColumns) {
        if (!hasColumn(names, key)) return false;
    }
    for (const StateColumn& column : kStateNeededColumns) {
        if (!ensureColumn(conn, names, column)) return false;
    }
    later = true;
    for (const StateColumn& column : kStateLaterColumns)
        later = ensureColumn(conn, names, column) && later;
    return true;
}

} // namespace

std::atomic<bool> g_stateTable{false};
std::atomic<bool> g_stateColumns{false};

// A table that is not the library's, or that cannot be given a column it
// needs, is not used: every expiry is then unknown, as with no table.
void ensureStateTable(DBConnect_tag* conn) {
    bool later = false;
    bool table = false;
    if (!tableExists(conn)) {
        table = KOVADBExecute(conn, kCreateStateTable, nullptr) == 0;
        later = table;
    } else {
        table = usableTable(conn, later);
    }
    g_stateTable.store(table, std::memory_order_relaxed);
    g_stateColumns.store(table && later, std::memory_order_relaxed);
}

Step stateWrite(const EscapedPair& pair, const char* accessToken, const std::string& digest,
                const TokenState& state, const std::string& scopes, const std::string& dataAccess) {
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

} // namespace

TokenState rowState(const DBResult_tag* rows, KOVADBRow row) {
    TokenState state;
    state.expiresAt = numberField(rows, row, "expires_at");
    state.longLived = textField(rows, row, "long_lived") == "1";
    state.scopes = textField(rows, row, "scopes");
    state.renewedAt = numberField(rows, row, "renewed_at");
    state.dataAccessExpiresAt = numberField(rows, row, "data_access_expires_at");
    return state;
}

std::string stateColumns(const char* alias) {
    static constexpr const char* kColumns[] = {"token_digest", "expires_at",
                                               "long_lived",   "scopes",
                                               "renewed_at",   "data_access_expires_at"};
    const std::size_t count = g_stateColumns.load(std::memory_order_relaxed) ? 6 : 3;
    std::string list;
    for (std::size_t i = 0; i < count; ++i)
        list += std::string(i == 0 ? "" : ", ") + alias + kColumns[i];
    return list;
}

TokenState stateOfRow(const DBResult_tag* rows, KOVADBRow row, const std::string& accessToken) {
    // A record without a state row reads its columns as "" (SQL NULL).
    const char* digest = KOVADBFetchField(rows, row, "token_digest");
    if (digest == nullptr || tokenDigest(accessToken) != digest) return TokenState();
    return rowState(rows, row);
}

std::string columnText(const KOVADBColumn& column) {
    switch (column.type) {
    case KOVADB_INTEGER:
        return std::to_string(column.integer);
    case KOVADB_TEXT:
        return std::string(column.text, column.length);
    default:
        return std::string();
    }
}

namespace {

// As numberField reads a cell's text: its leading digits, never negative.
long long columnNumber(const KOVADBColumn& column) {
    const long long value = column.type == KOVADB_INTEGER ? column.integer
                            : column.type == KOVADB_TEXT
                                ? std::strtoll(columnText(column).c_str(), nullptr, 10)
                                : 0;
    return value < 0 ? 0 : value;
}

} // namespace

TokenState stateOfColumns(const KOVADBColumn* columns, int count, const std::string& accessToken) {
    TokenState state;
    if (count < 3 || columns[0].type != KOVADB_TEXT ||
        tokenDigest(accessToken) != columnText(columns[0]))
        return state;
    state.expiresAt = columnNumber(columns[1]);
    state.longLived = columnText(columns[2]) == "1";
    if (count >= 6) {
        state.scopes = columnText(columns[3]);
        state.renewedAt = columnNumber(columns[4]);
        state.dataAccessExpiresAt = columnNumber(columns[5]);
    }
    return state;
}

} // namespace store

using KOVA::SocialAccountHelper;
using store::EscapedPair;
using store::execute;
using store::g_stateTable;
using store::recordConnection;
using store::ResultHandle;
using store::rowState;
using store::stateColumns;

std::string tokenDigest(const std::string& accessToken) {
    return sha256Hex(accessToken);
}

namespace {

std::string textField(const DBResult_tag* rows, KOVADBRow row, const char* column) {
    const char* text = KOVADBFetchField(rows, row, column);
    return text != nullptr ? text : "";
}

} // namespace

namespace {

// The state row of a pair, in each layout of the table; a fused read gives
// also the end of the pair's throttle (store/throttles.h), on one row even
// when the pair has no state row.
struct StateReads {
    std::string fused[2], plain[2]; // [0]: the earlier layout, [1]: the later one
    StateReads() {
        const std::string later = ", s.scopes, s.renewed_at, s.data_access_expires_at";
        for (int layout = 0; layout < 2; ++layout) {
            const std::string columns =
                "s.token_digest, s.expires_at, s.long_lived" + (layout == 1 ? later : "");
            fused[layout] = "SELECT " + columns + ", " + store::kThrottleEndOfPair +
                            " FROM (SELECT 1) LEFT JOIN socialAccountState s ON s.uid = ?1 AND "
                            "s.social_type = ?2;";
            plain[layout] = "SELECT " + columns +
                            " FROM socialAccountState s WHERE s.uid = ?1 AND s.social_type = ?2;";
        }
    }
};

// Texts made once: a fixed read is known by its text's address.
const StateReads& stateReads() {
    static const StateReads reads;
    return reads;
}

} // namespace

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
        const std::string uid = memberString(request, "uid");
        const std::string type = memberString(request, "social_type");
        const int layout = store::g_stateColumns.load(std::memory_order_relaxed) ? 1 : 0;
        const int width = layout == 1 ? 6 : 3;
        // A failure reads as an unknown expiry: the token is then checked.
        const auto readState = [&](const KOVADBColumn* columns, int count) {
            state = store::stateOfColumns(columns, std::min(count, width), accessToken);
        };
        if (store::throttleSlotWants(type, uid)) {
            long long until = 0;
            const int rows =
                store::query(conn, stateReads().fused[layout].c_str(),
                             {store::textValue(uid), store::textValue(type)},
                             [&](const KOVADBColumn* columns, int count) {
                                 readState(columns, count);
                                 if (count == width + 1 && columns[width].type == KOVADB_INTEGER)
                                     until = columns[width].integer;
                             });
            if (rows == 1) {
                store::fillThrottleSlot(until);
                return state;
            }
            state = TokenState();
        }
        store::query(conn, stateReads().plain[layout].c_str(),
                     {store::textValue(uid), store::textValue(type)}, readState);
        return state;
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
            stateColumns("s.") +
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
            link.state = rowState(rows.get(), row);
            out.push_back(std::move(link));
        }
        links.swap(out);
        return true;
    });
}

} // namespace kova
