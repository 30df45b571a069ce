// The token store's record operations of the exported helper, and the
// reads the library's own functions build on.

#include "kova_socialaccount.h"
#include "kova_socialaccounthelper.h"

#include "json_util.h"
#include "log.h"
#include "no_throw.h"
#include "platform/kovadb.h"
#include "store/events.h"
#include "store/sql.h"
#include "store/state.h"
#include "store/token_store.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

using kova::store::appendEvent;
using kova::store::appendPairEvent;
using kova::store::Escaped;
using kova::store::EscapedPair;
using kova::store::escapeInto;
using kova::store::execute;
using kova::store::insertStatement;
using kova::store::kIdBuffer;
using kova::store::kMask;
using kova::store::kTokenBuffer;
using kova::store::recordConnection;
using kova::store::ResultHandle;
using kova::store::Step;
using kova::store::transact;

namespace KOVA {

SocialAccountHelper::SocialAccountHelper() = default;

SocialAccountHelper::~SocialAccountHelper() = default;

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

using KOVA::SocialAccountHelper;

namespace {

constexpr const char* kRecordColumns[] = {"access_token", "refresh_token", "social_id", "uid"};

// The record of a pair and its state row, in one fixed read each way the
// state table can be: values bound, columns read as they are stored.
constexpr const char* kRecordWithState =
    "SELECT i.access_token, i.refresh_token, i.social_id, i.uid, s.token_digest, s.expires_at, "
    "s.long_lived, s.scopes, s.renewed_at, s.data_access_expires_at FROM socialAccountInfo i "
    "LEFT JOIN socialAccountState s ON s.uid = i.uid AND s.social_type = i.social_type "
    "WHERE i.uid = ?1 AND i.social_type = ?2;";
constexpr const char* kRecordWithEarlierState =
    "SELECT i.access_token, i.refresh_token, i.social_id, i.uid, s.token_digest, s.expires_at, "
    "s.long_lived FROM socialAccountInfo i "
    "LEFT JOIN socialAccountState s ON s.uid = i.uid AND s.social_type = i.social_type "
    "WHERE i.uid = ?1 AND i.social_type = ?2;";
constexpr const char* kRecordAlone =
    "SELECT access_token, refresh_token, social_id, uid FROM socialAccountInfo "
    "WHERE uid = ?1 AND social_type = ?2;";

// What a read found: the record's four columns and its state.
struct FoundRecord {
    bool found = false;
    std::string values[4];
    TokenState state;
};

// The fixed read of the pair; false when it failed (the statement-built read
// then runs, and logs as it always has).
bool readFixed(DBConnect_tag* conn, const std::string& uid, const std::string& type, bool withState,
               FoundRecord& out) {
    const bool stateTable = withState && store::g_stateTable.load(std::memory_order_relaxed);
    const char* statement = !stateTable ? kRecordAlone
                            : store::g_stateColumns.load(std::memory_order_relaxed)
                                ? kRecordWithState
                                : kRecordWithEarlierState;
    const int rows = store::query(conn, statement, {store::textValue(uid), store::textValue(type)},
                                  [&](const KOVADBColumn* columns, int count) {
                                      if (out.found || count < 4) return;
                                      out.found = true;
                                      for (int i = 0; i < 4; ++i)
                                          out.values[i] = store::columnText(columns[i]);
                                      if (stateTable)
                                          out.state = store::stateOfColumns(columns + 4, count - 4,
                                                                            out.values[0]);
                                  });
    return rows >= 0;
}

// The same read built as a statement: the road of a database the fixed read
// fails on (a state table it cannot join), with the failure logged.
StoreRead readBuilt(DBConnect_tag* conn, const EscapedPair& pair, bool withState,
                    FoundRecord& out) {
    ResultHandle result;
    bool joined = false;
    if (withState && store::g_stateTable.load(std::memory_order_relaxed)) {
        // A state table the join cannot read (made by something else) is
        // no failure: the record is read alone below, its expiry unknown.
        const std::string statement =
            "SELECT i.*, " + store::stateColumns("s.") +
            " FROM socialAccountInfo i LEFT JOIN socialAccountState s ON s.uid = i.uid AND "
            "s.social_type = i.social_type WHERE i.uid='" +
            std::string(pair.uid.c_str()) + "' AND i.social_type='" + pair.type.c_str() + "';";
        DBResult_tag* raw = nullptr;
        joined = KOVADBExecute(conn, statement.c_str(), &raw) == 0;
        result.reset(raw);
    }
    if (!joined) {
        const std::string statement = "SELECT * FROM socialAccountInfo" + pair.condition();
        if (!execute(conn, statement, statement, &result)) return StoreRead::Failed;
    }
    if (!result || KOVADBNumRows(result.get()) == 0)
        return StoreRead::Absent; // no record: not a failure to log

    KOVADBRow row = 0;
    if (KOVADBFetchRow(result.get(), &row) == -1) {
        KOVA_LOG("Faild to fetch query result");
        return StoreRead::Failed;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const char* text = KOVADBFetchField(result.get(), row, kRecordColumns[i]);
        out.values[i] = text != nullptr ? text : "";
    }
    if (joined) out.state = store::stateOfRow(result.get(), row, out.values[0]);
    out.found = true;
    return StoreRead::Found;
}

// The record of the request's pair; with `state`, its state row too, joined
// in the one statement (a single read of the database).
StoreRead readRecordAndState(const Json::Value& request, Json::Value& record, TokenState* state) {
    return noThrow(StoreRead::Failed, [&] {
        SocialAccountHelper helper;
        DBConnect_tag* conn = nullptr;
        if (!recordConnection(helper, conn)) return StoreRead::Failed;
        // A uid or type that cannot be escaped (a NUL byte, too long) names
        // no record that could have been stored.
        EscapedPair pair;
        if (!pair.escape(conn, request)) return StoreRead::Absent;

        FoundRecord found;
        if (!readFixed(conn, memberString(request, "uid"), memberString(request, "social_type"),
                       state != nullptr, found)) {
            found = FoundRecord();
            const StoreRead built = readBuilt(conn, pair, state != nullptr, found);
            if (built != StoreRead::Found) return built;
        }
        if (!found.found) return StoreRead::Absent;
        // Filled only now, so that a failure above leaves the caller's object as it was.
        Json::Value& out = asObject(record);
        for (std::size_t i = 0; i < 4; ++i)
            out[kRecordColumns[i]] = std::move(found.values[i]);
        if (state != nullptr) *state = std::move(found.state);
        return StoreRead::Found;
    });
}

} // namespace

StoreRead readRecord(const Json::Value& request, Json::Value& record) {
    return readRecordAndState(request, record, nullptr);
}

StoreRead readRecord(const Json::Value& request, Json::Value& record, TokenState& state) {
    return readRecordAndState(request, record, &state);
}

bool readLink(const Json::Value& request, Json::Value& record, TokenState& state) {
    return readRecord(request, record, state) == StoreRead::Found;
}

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
        const std::string statement =
            std::string("SELECT uid FROM socialAccountInfo WHERE social_type='") + type.c_str() +
            "' AND social_id='" + id.c_str() + "' LIMIT 1;";
        ResultHandle rows;
        if (!execute(conn, statement, statement, &rows)) return false;
        shared = rows && KOVADBNumRows(rows.get()) > 0;
        return true;
    });
}

} // namespace kova
