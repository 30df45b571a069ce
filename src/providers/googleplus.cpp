// The Google provider: token check with OAuth 2.0 refresh, profile and
// people list, against the Google+ people API or the People API as the
// settings pick (roads.h).

#include "kova_credrequest.h"
#include "kova_socialaccount.h"
#include "kova_socialaccounthelper.h"

#include "answers/friend_list.h"
#include "decisions.h"
#include "exchange.h"
#include "json_util.h"
#include "lifecycle.h"
#include "log.h"
#include "no_throw.h"
#include "providers/roads.h"
#include "settings.h"
#include "store/token_store.h"
#include "throttle.h"

#include <string>

namespace KOVA {

namespace {

// Every exported call reads the settings once, at its start, and hands them
// down; the road is theirs, the account's base URL included.
const kova::GoogleRoad& road(const kova::Settings& s) {
    return kova::googleRoad(s.apiMode);
}

// The OAuth 2.0 refresh-token grant: the request and its log lines around
// the pure decision. On Renewed, `newAccessToken` holds the new token, the
// account a rotated refresh token, and the stored record of (_uid, "Google")
// has been given both.
kova::Refresh renew(SocialAccount& account, const std::string& refreshToken,
                    std::string& newAccessToken, const kova::Settings& s) {
    // Nothing can renew an access token without a refresh token: a definite
    // refusal, and no request.
    if (refreshToken.empty()) return kova::Refresh::Refused;
    const kova::Exchange answer = kova::send(road(s).renewal(s, refreshToken), s);
    if (!answer.urlAccepted) {
        account.setError(WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
        return kova::Refresh::Outage;
    }
    // Not sent: nothing to log, and the caller's scope says why.
    if (answer.throttled) return kova::Refresh::Outage;
    if (answer.error != CRED_ERR_NONE) KOVA_LOG("process errorno: %d", answer.error);
    kova::RefreshDecision decision = kova::decideRefresh(answer, kova::unixNow());
    switch (decision.note) {
    case kova::RefreshNote::None:
        break;
    case kova::RefreshNote::ParseError:
        KOVA_LOG("parse json error");
        break;
    case kova::RefreshNote::RefreshTokenRefused:
        KOVA_LOG("refresh token is invalid");
        break;
    case kova::RefreshNote::NoAccessToken:
        KOVA_LOG("refresh answer holds no access token");
        break;
    }
    if (decision.clientRefused) KOVA_LOG("token endpoint refused the client");
    if (decision.outcome != kova::Refresh::Renewed) return decision.outcome;

    Json::Value record(Json::objectValue);
    record["uid"] = account._uid;
    record["social_type"] = "Google";
    record["access_token"] = decision.accessToken;
    // A rotated refresh token replaces the stored one, which may stop
    // working from now on; an answer without one keeps it.
    const bool rotated = !decision.refreshToken.empty();
    if (rotated) record["refresh_token"] = decision.refreshToken;
    const std::string refreshed = account._accessToken;
    const long long expiresAt = decision.expiresAt;
    // Nothing below throws: the account is not left half renewed.
    newAccessToken.swap(decision.accessToken);
    if (rotated) account._refreshToken.swap(decision.refreshToken);
    // Only the record that still holds the refreshed token: one linked anew
    // meanwhile keeps its own, state row included. A failure is logged
    // there, changes nothing here.
    kova::updateTokenIfHeld(record, refreshed, expiresAt);
    return kova::Refresh::Renewed;
}

// The renewal after a refused or expiring token: without a refresh token
// nothing can renew it, and nothing is sent.
kova::Refresh renewHeld(SocialAccount& account, const kova::Settings& s) {
    if (account._refreshToken.empty()) return kova::Refresh::Refused;
    return renew(account, std::string(account._refreshToken), account._accessToken, s);
}

Json::Value googlePair(const SocialAccount& account) {
    Json::Value pair(Json::objectValue);
    pair["uid"] = account._uid;
    pair["social_type"] = "Google";
    return pair;
}

// A profile or list request, and under the expiry policy the road a refusal
// of it takes: one renewal and one repeat with the new token; a definite
// refusal of the renewal deletes the record that still holds the refused
// token. Otherwise the refused request's answer is the result.
template <typename Outcome>
bool dataRequest(SocialAccount& account, kova::WebRequest (*build)(const kova::RoadInput&),
                 const kova::Settings& s, Outcome&& outcome) {
    const kova::Exchange answer = kova::send(build(kova::roadInput(account, s)), s);
    if (kova::decideRefusal(kova::effectiveTokenCheck(s), kova::kGoogleLifecycle.can.renewable,
                            answer) != kova::Refusal::Renew)
        return outcome(answer);
    const std::string refused = account._accessToken;
    switch (renewHeld(account, s)) {
    case kova::Refresh::Renewed:
        return outcome(kova::send(build(kova::roadInput(account, s)), s));
    case kova::Refresh::Refused:
        kova::deleteTokenIfHeld(googlePair(account), refused);
        break;
    case kova::Refresh::Outage:
        break;
    }
    return outcome(answer);
}

// The token check with the settings handed in: the probe, and on a refusal
// the renewal.
bool checkToken(SocialAccount& account, const kova::Settings& s) {
    const kova::Exchange probe = kova::send(road(s).probe(kova::roadInput(account, s)), s);
    switch (kova::probeOutcome(probe)) {
    case kova::Probe::Accepted:
        return true; // no refresh, _error untouched, the body unread
    case kova::Probe::Failed:
        account.setError(WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
        return false;
    case kova::Probe::Refused:
        break;
    }
    // Refused: renew it. Only a definite refusal of the refresh token
    // ends in 7005, on which the stored record is deleted; an outage of
    // the token endpoint or a misconfigured client must not cost the
    // user the record.
    switch (renew(account, std::string(account._refreshToken), account._accessToken, s)) {
    case kova::Refresh::Renewed:
        return true;
    case kova::Refresh::Refused:
        account.setError(WEBAPI_SOCIAL_ERR_TOKEN_INVALID);
        return false;
    case kova::Refresh::Outage:
        break;
    }
    account.setError(WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
    return false;
}

} // namespace

Google::Google() {
    // A constructor can only report by throwing: without its settings the
    // account keeps an empty base URL, which every request then refuses.
    kova::noThrow(false, [&] {
        const kova::Settings& s = kova::settings();
        _apiUrl = road(s).apiUrl(s);
        return true;
    });
}

Google::Google(PrototypeTag) {}

Google::~Google() = default;

SocialAccount* Google::clone() {
    return kova::noThrow<SocialAccount*>(nullptr, [] { return new Google(); });
}

// Posting to Google is not supported.
bool Google::sendMessage(Json::Value&) {
    return false;
}

bool Google::isTokenValid() {
    return kova::throttledCheck("Google", *this, [&] {
        return kova::noThrowCheck(*this, [&] { return checkToken(*this, kova::settings()); });
    });
}

bool Google::refreshToken(std::string refreshToken, std::string& newAccessToken) {
    return kova::throttledCheck("Google", *this, [&] {
        return kova::noThrow(false, [&] {
            return renew(*this, refreshToken, newAccessToken, kova::settings()) ==
                   kova::Refresh::Renewed;
        });
    });
}

bool Google::getUserInfo(std::string pictureSize, Json::Value& result) {
    return kova::throttledCall("Google", _uid, result, [&] {
        return kova::noThrow(false, [&] {
            const kova::Settings& s = kova::settings();
            const kova::GoogleRoad& r = road(s);
            return dataRequest(*this, r.profile, s, [&](const kova::Exchange& answer) {
                return kova::googleProfileOutcome(answer, r.readProfile, pictureSize, result);
            });
        });
    });
}

bool Google::getFriendList(Json::Value& result) {
    return kova::throttledCall("Google", _uid, result, [&] {
        return kova::noThrow(false, [&] {
            const kova::Settings& s = kova::settings();
            const kova::GoogleRoad& r = road(s);
            return dataRequest(*this, r.friends, s, [&](const kova::Exchange& answer) {
                return kova::friendListOutcome(answer, r.readFriends, result);
            });
        });
    });
}

} // namespace KOVA

namespace kova {
namespace {

Refresh renewGoogleAccount(KOVA::SocialAccount& account, const Settings& s) {
    return noThrow(Refresh::Outage, [&] { return KOVA::renewHeld(account, s); });
}

LinkVouch googleLinkVouch(const Json::Value& record, const Settings& s) {
    LinkVouch vouch;
    const GoogleRoad& road = googleRoad(s.apiMode);
    vouch.accessToken = memberString(record, "access_token");
    if (road.tokenInfo != nullptr) {
        const long long now = unixNow();
        const Vouch v =
            decideTokenInfo(send(road.tokenInfo(s, vouch.accessToken), s), s.googleClientId, now);
        vouch.code = v.code;
        vouch.socialId = v.socialId;
        vouch.expiresAt = v.expiresAt;
        return vouch;
    }
    // The classic road's own check, a refresh included; the social id is the
    // record's, as the Google+ check reads nothing of the answer.
    KOVA::Google account;
    account.init(record);
    account._apiUrl = road.apiUrl(s);
    if (!noThrowCheck(account, [&] { return KOVA::checkToken(account, s); })) {
        vouch.code = account.getError();
        return vouch;
    }
    vouch.accessToken = account._accessToken;
    vouch.socialId = memberString(record, "social_id");
    return vouch;
}

Revocation googleRevokeGrant(const Json::Value& record, const Settings& s) {
    const GoogleRoad& road = googleRoad(s.apiMode);
    if (road.revoke == nullptr) return Revocation();
    // The refresh token carries the grant; revoking it ends the access
    // tokens issued from it too.
    std::string token = memberString(record, "refresh_token");
    if (token.empty()) token = memberString(record, "access_token");
    return decideRevocation(send(road.revoke(s, token), s),
                            kGoogleLifecycle.can.invalidTokenRevocationIsDone);
}

} // namespace

// A Google token is renewed with the record's refresh token; a revocation
// of a grant that is gone already is answered 400 "invalid_token".
const ProviderLifecycle kGoogleLifecycle = {
    Capabilities{true, true},
    googleLinkVouch,
    googleRevokeGrant,
    renewGoogleAccount,
};

} // namespace kova
