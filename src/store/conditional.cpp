// The record operations that hold only while the record still holds the
// access token the provider was asked about.

#include "json_util.h"
#include "log.h"
#include "no_throw.h"
#include "store/sql.h"
#include "store/state.h"
#include "store/token_store.h"

#include <string>
#include <vector>

namespace kova {

using KOVA::SocialAccountHelper;
using store::Escaped;
using store::EscapedPair;
using store::escapeInto;
using store::execute;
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
