#include "maintenance.h"

#include "kova_socialaccount.h"

#include "lifecycle.h"
#include "settings.h"
#include "throttle.h"

#include <string>

namespace kova {
namespace {

constexpr long long kDay = 86400;
// A link this close to its end is one an operator should hear about.
constexpr long long kLapsingSeconds = 14 * kDay;

Json::Value linkEntry(const StoredLink& link) {
    Json::Value entry(Json::objectValue);
    entry["uid"] = link.uid;
    entry["social_type"] = link.socialType;
    return entry;
}

// What one link's upkeep came to.
enum class Kept {
    Renewed,
    Failed,  // sent, and refused or failed
    NotSent, // a throttle held: nothing went to the provider
};

// Sends what is due for one link. A failure is the trail's
// "maintain_failed" row: maintenance never deletes. A throttle that holds
// for the provider or the user refuses the request before it is sent.
Kept keep(const StoredLink& link, Upkeep due, const Settings& s) {
    const Json::Value pair = linkEntry(link);
    const ThrottleScope throttle(link.socialType.c_str(), link.uid);
    bool renewed = false;
    if (due == Upkeep::Exchange) {
        renewed = reexchangeFacebookToken(pair, link.accessToken, s) == Exchanged::Renewed;
    } else {
        KOVA::Google account;
        Json::Value record = pair;
        record["access_token"] = link.accessToken;
        record["refresh_token"] = link.refreshToken;
        account.init(record);
        renewed = renewGoogleAccount(account, s, "maintenance") == Refresh::Renewed;
    }
    if (renewed) return Kept::Renewed;
    if (throttle.refused()) {
        recordEvent(pair, "maintain_failed",
                    "throttled, not sent (retry after " + std::to_string(throttle.retryAfter()) +
                        " s)");
        return Kept::NotSent;
    }
    recordEvent(pair, "maintain_failed", notedCause());
    return Kept::Failed;
}

} // namespace

Upkeep upkeepDue(const StoredLink& link, const Settings& s, long long now) {
    const TokenState& state = link.state;
    if (link.socialType == "Facebook") {
        const bool canExchange = s.apiMode == ApiMode::Current && !s.facebookAppId.empty() &&
                                 !s.facebookAppSecret.empty();
        if (canExchange && state.expiresAt > now &&
            state.expiresAt - now < s.facebookReexchangeDays * kDay)
            return Upkeep::Exchange;
        return Upkeep::None;
    }
    if (link.socialType == "Google" && !link.refreshToken.empty() &&
        (state.renewedAt == 0 || state.renewedAt < now - s.googleKeepaliveDays * kDay))
        return Upkeep::Refresh;
    return Upkeep::None;
}

bool lapsing(const StoredLink& link, long long now) {
    if (link.socialType == "Google" && !link.refreshToken.empty()) return false;
    return link.state.expiresAt > 0 && link.state.expiresAt <= now + kLapsingSeconds;
}

Json::Value maintain(const std::vector<StoredLink>& links, bool dryRun, const Settings& s) {
    const long long now = unixNow();
    Json::Value result(Json::objectValue);
    Json::Value lapsingLinks(Json::arrayValue);
    Json::Value due(Json::arrayValue);
    long long renewed = 0, failed = 0, requests = 0;
    for (const StoredLink& link : links) {
        const Upkeep upkeep = upkeepDue(link, s, now);
        bool pushedBack = false;
        if (upkeep != Upkeep::None && dryRun) {
            pushedBack = true; // what it would ask is meant to push it back
            Json::Value entry = linkEntry(link);
            entry["action"] = upkeep == Upkeep::Exchange ? "exchange" : "refresh";
            due.append(entry);
        } else if (upkeep != Upkeep::None) {
            const Kept kept = keep(link, upkeep, s);
            if (kept != Kept::NotSent) ++requests;
            pushedBack = kept == Kept::Renewed;
            ++(pushedBack ? renewed : failed);
        }
        if (!pushedBack && lapsing(link, now)) {
            Json::Value entry = linkEntry(link);
            entry["expires_at"] = static_cast<Json::Int64>(link.state.expiresAt);
            lapsingLinks.append(entry);
        }
    }
    result["checked"] = static_cast<Json::UInt64>(links.size());
    result["renewed"] = static_cast<Json::Int64>(renewed);
    result["failed"] = static_cast<Json::Int64>(failed);
    result["requests"] = static_cast<Json::Int64>(requests);
    result["lapsing"] = lapsingLinks;
    if (dryRun) result["due"] = due;
    return result;
}

} // namespace kova
