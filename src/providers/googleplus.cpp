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
#include <utility>

namespace KOVA {

namespace {

// Every exported call reads the settings once, at its start, and hands them
// down; the road is theirs, the account's base URL included.
const kova::GoogleRoad& road(const kova::Settings& s) {
    return kova::googleRoad(s.apiMode);
}

// What a refresh-token grant gave: on Renewed the new access token, a
// rotated refresh token ("" when the answer has none) and the known expiry.
struct Renewal {
    kova::Refresh outcome = kova::Refresh::Outage;
    std::string accessToken;
    std::string refreshToken;
    long long expiresAt = 0;
    std::string scopes; // the answer's "scope"; "" keeps what the row knew
};

// The OAuth 2.0 refresh-token grant: the request and its log lines around
// the pure decision. Nothing is stored; an outage sets the account's error.
// A refusal or failure notes its cause for the trail.
Renewal requestRenewal(SocialAccount& account, const std::string& refreshToken,
                       const kova::Settings& s) {
    Renewal out;
    // Nothing can renew an access token without a refresh token: a definite
    // refusal, and no request.
    if (refreshToken.empty()) {
        kova::noteCause("no refresh token");
        out.outcome = kova::Refresh::Refused;
        return out;
    }
    const kova::Exchange answer = kova::send(road(s).renewal(s, refreshToken), s);
    if (!answer.urlAccepted) {
        kova::noteCause(kova::answerCause("token endpoint", answer));
        account.setError(WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
        return out;
    }
    // Not sent: nothing to log, and the caller's scope says why.
    if (answer.throttled) return out;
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
    out.outcome = decision.outcome;
    if (out.outcome != kova::Refresh::Renewed) {
        kova::noteCause(kova::answerCause("token endpoint", answer));
        return out;
    }
    out.accessToken.swap(decision.accessToken);
    out.refreshToken.swap(decision.refreshToken);
    out.expiresAt = decision.expiresAt;
    out.scopes.swap(decision.scope);
    return out;
}

// The renewal of an account's token: on Renewed, `newAccessToken` holds the
// new token, the account a rotated refresh token, and the stored record of
// (_uid, "Google") has been given both; `cause` names what renewed it.
kova::Refresh renew(SocialAccount& account, const std::string& refreshToken,
                    std::string& newAccessToken, const kova::Settings& s,
                    const std::string& cause = "refresh") {
    Renewal renewal = requestRenewal(account, refreshToken, s);
    if (renewal.outcome != kova::Refresh::Renewed) return renewal.outcome;

    Json::Value record(Json::objectValue);
    record["uid"] = account._uid;
    record["social_type"] = "Google";
    record["access_token"] = renewal.accessToken;
    // A rotated refresh token replaces the stored one, which may stop
    // working from now on; an answer without one keeps it.
    const bool rotated = !renewal.refreshToken.empty();
    if (rotated) record["refresh_token"] = renewal.refreshToken;
    const std::string refreshed = account._accessToken;
    kova::TokenState renewed;
    renewed.expiresAt = renewal.expiresAt;
    renewed.scopes = renewal.scopes;
    // Nothing below throws: the account is not left half renewed.
    newAccessToken.swap(renewal.accessToken);
    if (rotated) account._refreshToken.swap(renewal.refreshToken);
    // Only the record that still holds the refreshed token: one linked anew
    // meanwhile keeps its own, state row included. A failure is logged
    // there, changes nothing here.
    kova::updateTokenIfHeld(record, refreshed, renewed, cause);
    return kova::Refresh::Renewed;
}

// The renewal after a refused or expiring token: without a refresh token
// nothing can renew it, and nothing is sent.
kova::Refresh renewHeld(SocialAccount& account, const kova::Settings& s,
                        const std::string& cause = "refresh") {
    if (account._refreshToken.empty()) {
        kova::noteCause("no refresh token");
        return kova::Refresh::Refused;
    }
    return renew(account, std::string(account._refreshToken), account._accessToken, s, cause);
}

Json::Value googlePair(const SocialAccount& account) {
    Json::Value pair(Json::objectValue);
    pair["uid"] = account._uid;
    pair["social_type"] = "Google";
    return pair;
}

// A profile or list request (`list`: its reader, null for the profile), and
// under the expiry policy the road a refusal of it takes: one renewal and
// one repeat with the new token; a definite refusal of the renewal deletes
// the record that still holds the refused token. Otherwise the refused
// request's answer is the result. `outcome` is handed each exchange.
template <typename Outcome>
bool dataRequest(SocialAccount& account, kova::WebRequest (*build)(const kova::RoadInput&),
                 kova::ListReader list, const kova::Settings& s, Outcome&& outcome) {
    const auto ask = [&] {
        kova::WebRequest request = build(kova::roadInput(account, s));
        request.list = list;
        return kova::send(request, s);
    };
    kova::Exchange answer = ask();
    if (kova::decideRefusal(kova::effectiveTokenCheck(s), kova::kGoogleLifecycle.can.renewable,
                            answer) != kova::Refusal::Renew)
        return outcome(std::move(answer));
    const std::string refused = account._accessToken;
    const std::string refusedBy = kova::answerCause(road(s).requestName, answer);
    switch (renewHeld(account, s)) {
    case kova::Refresh::Renewed:
        return outcome(ask());
    case kova::Refresh::Refused: {
        std::string cause = kova::notedCause();
        if (account._refreshToken.empty()) cause = refusedBy + ", " + cause;
        kova::deleteTokenIfHeld(googlePair(account), refused, nullptr, {"refused", cause});
        break;
    }
    case kova::Refresh::Outage:
        break;
    }
    return outcome(std::move(answer));
}

// The token check with the settings handed in: the probe, and on a refusal
// the renewal.
bool checkToken(SocialAccount& account, const kova::Settings& s) {
    const kova::Exchange probe = kova::send(road(s).probe(kova::roadInput(account, s)), s);
    const kova::Probe outcome = kova::probeOutcome(probe);
    // The body unread: only a failure's cause reads what the answer says.
    if (outcome == kova::Probe::Accepted) return true; // no refresh, _error untouched
    const std::string refusedBy = kova::answerCause(road(s).requestName, probe);
    kova::noteCause(refusedBy);
    if (outcome == kova::Probe::Failed) {
        account.setError(WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
        return false;
    }
    // Refused: renew it. Only a definite refusal of the refresh token
    // ends in 7005, on which the stored record is deleted; an outage of
    // the token endpoint or a misconfigured client must not cost the
    // user the record.
    switch (renew(account, std::string(account._refreshToken), account._accessToken, s)) {
    case kova::Refresh::Renewed:
        return true;
    case kova::Refresh::Refused:
        if (account._refreshToken.empty()) kova::noteCause(refusedBy + ", no refresh token");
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
            return dataRequest(*this, r.profile, nullptr, s, [&](kova::Exchange&& answer) {
                return kova::googleProfileOutcome(answer, r.readProfile, pictureSize, result,
                                                  r.sizePicture);
            });
        });
    });
}

bool Google::getFriendList(Json::Value& result) {
    return kova::throttledCall("Google", _uid, result, [&] {
        return kova::noThrow(false, [&] {
            const kova::Settings& s = kova::settings();
            const kova::GoogleRoad& r = road(s);
            const bool current = s.apiMode == kova::ApiMode::Current;
            // A user who unticked contacts gets no list, not an empty one.
            if (current &&
                kova::scopeKnownMissing(kova::tokenState(googlePair(*this), _accessToken).scopes,
                                        s.googleFriendsScope)) {
                kova::asObject(result)["error"] = WEBAPI_SOCIAL_ERR_SCOPE_MISSING;
                return false;
            }
            return dataRequest(*this, r.friends, r.readFriends, s, [&](kova::Exchange&& answer) {
                if (current && kova::scopeInsufficient(answer)) {
                    kova::asObject(result)["error"] = WEBAPI_SOCIAL_ERR_SCOPE_MISSING;
                    return false;
                }
                return kova::friendListOutcome(std::move(answer), r.readFriends, result);
            });
        });
    });
}

} // namespace KOVA

namespace kova {

Refresh renewGoogleAccount(KOVA::SocialAccount& account, const Settings& s,
                           const std::string& cause) {
    return noThrow(Refresh::Outage, [&] { return KOVA::renewHeld(account, s, cause); });
}

namespace {

// The table's renewal: a call's own.
Refresh renewForCall(KOVA::SocialAccount& account, const Settings& s) {
    return renewGoogleAccount(account, s, "refresh");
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
        vouch.scopes = v.scopes;
        return vouch;
    }
    // The classic road's own check, a refresh included; the social id is the
    // record's, as the Google+ check reads nothing of the answer. A renewal
    // is the link's to store (its token, a rotated refresh token, its
    // expiry): nothing is written before the provider has vouched.
    KOVA::Google account;
    account.init(record);
    account._apiUrl = road.apiUrl(s);
    vouch.socialId = memberString(record, "social_id");
    const Exchange probe = send(road.probe(roadInput(account, s)), s);
    switch (probeOutcome(probe)) {
    case Probe::Accepted:
        // Whatever answered a page that is not JSON (a captive portal) was
        // not Google: it vouches for nothing.
        if (!road.readProfile(probe.body).ok) vouch.code = WEBAPI_SOCIAL_ERR_REQUEST_FAILED;
        return vouch;
    case Probe::Failed:
        vouch.code = WEBAPI_SOCIAL_ERR_REQUEST_FAILED;
        return vouch;
    case Probe::Refused:
        break;
    }
    KOVA::Renewal renewal = KOVA::requestRenewal(account, account._refreshToken, s);
    switch (renewal.outcome) {
    case Refresh::Renewed:
        vouch.accessToken.swap(renewal.accessToken);
        vouch.refreshToken.swap(renewal.refreshToken);
        vouch.expiresAt = renewal.expiresAt;
        vouch.scopes.swap(renewal.scopes);
        return vouch;
    case Refresh::Refused:
        vouch.code = WEBAPI_SOCIAL_ERR_TOKEN_INVALID;
        return vouch;
    case Refresh::Outage:
        break;
    }
    vouch.code = WEBAPI_SOCIAL_ERR_REQUEST_FAILED;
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
    renewForCall,
};

} // namespace kova
