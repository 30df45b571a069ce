// The record operations that hold only while the record still holds the
// access token the provider was asked about.

#include "json_util.h"
#include "lifecycle.h"
#include "log.h"
#include "no_throw.h"
#include "store/events.h"
#include "store/sql.h"
#include "store/state.h"
#include "store/token_store.h"

#include <string>
#include <vector>

namespace kova {

using KOVA::SocialAccountHelper;
using store::appendEvent;
using store::appendPairEvent;
using store::Escaped;
using store::EscapedPair;
using store::escapeInto;
using store::g_stateTable;
using store::kIdBuffer;
using store::kMask;
using store::kTokenBuffer;
using store::recordConnection;
using store::stateRemoval;
using store::stateWrite;
using store::Step;
using store::transact;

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

} // namespace kova
