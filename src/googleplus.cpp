// The Google provider: token check with OAuth 2.0 refresh, profile and
// people list, against the Google+ people API or the People API as the
// settings pick (roads.h).

#include "kova_credrequest.h"
#include "kova_socialaccount.h"
#include "kova_socialaccounthelper.h"

#include "decisions.h"
#include "exchange.h"
#include "friend_list.h"
#include "log.h"
#include "no_throw.h"
#include "roads.h"
#include "settings.h"
#include "token_store.h"

#include <string>

namespace KOVA {

namespace {

// The road is the process's setting, read once: an account keeps it for its
// whole life, its base URL included.
const kova::GoogleRoad& road() {
    return kova::googleRoad(kova::settings().apiMode);
}

kova::RoadInput roadInput(const SocialAccount& account) {
    return kova::roadInput(account, kova::settings());
}

// The OAuth 2.0 refresh-token grant: the request and its log lines around
// the pure decision. On Renewed, `newAccessToken` holds the new token, the
// account a rotated refresh token, and the stored record of (_uid, "Google")
// has been given both.
kova::Refresh renew(SocialAccount& account, const std::string& refreshToken,
                    std::string& newAccessToken) {
    // Nothing can renew an access token without a refresh token: a definite
    // refusal, and no request.
    if (refreshToken.empty()) return kova::Refresh::Refused;
    const kova::Exchange answer =
        kova::send(kova::googleTokenRefresh(kova::settings(), refreshToken));
    if (!answer.urlAccepted) {
        account.setError(WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
        return kova::Refresh::Outage;
    }
    if (answer.error != CRED_ERR_NONE) KOVA_LOG("process errorno: %d", answer.error);
    kova::RefreshDecision decision = kova::decideRefresh(answer);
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
    // Nothing below throws: the account is not left half renewed.
    newAccessToken.swap(decision.accessToken);
    if (rotated) account._refreshToken.swap(decision.refreshToken);
    // Only the record that still holds the refreshed token: one linked anew
    // meanwhile keeps its own. A failure is logged there, changes nothing here.
    kova::updateTokenIfHeld(record, refreshed);
    return kova::Refresh::Renewed;
}

} // namespace

Google::Google() {
    // A constructor can only report by throwing: without its settings the
    // account keeps an empty base URL, which every request then refuses.
    kova::noThrow(false, [&] {
        _apiUrl = road().apiUrl(kova::settings());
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
    return kova::noThrowCheck(*this, [&] {
        const kova::Exchange probe = kova::send(road().probe(roadInput(*this)));
        switch (kova::probeOutcome(probe)) {
        case kova::Probe::Accepted:
            return true; // no refresh, _error untouched, the body unread
        case kova::Probe::Failed:
            setError(WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
            return false;
        case kova::Probe::Refused:
            break;
        }
        // Refused: renew it. Only a definite refusal of the refresh token
        // ends in 7005, on which the stored record is deleted; an outage of
        // the token endpoint or a misconfigured client must not cost the
        // user the record.
        switch (renew(*this, std::string(_refreshToken), _accessToken)) {
        case kova::Refresh::Renewed:
            return true;
        case kova::Refresh::Refused:
            setError(WEBAPI_SOCIAL_ERR_TOKEN_INVALID);
            return false;
        case kova::Refresh::Outage:
            break;
        }
        setError(WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
        return false;
    });
}

bool Google::refreshToken(std::string refreshToken, std::string& newAccessToken) {
    return kova::noThrow(false, [&] {
        return renew(*this, refreshToken, newAccessToken) == kova::Refresh::Renewed;
    });
}

bool Google::getUserInfo(std::string pictureSize, Json::Value& result) {
    return kova::noThrow(false, [&] {
        const kova::GoogleRoad& r = road();
        return kova::googleProfileOutcome(kova::send(r.profile(roadInput(*this))), r.readProfile,
                                          pictureSize, result);
    });
}

bool Google::getFriendList(Json::Value& result) {
    return kova::noThrow(false, [&] {
        const kova::GoogleRoad& r = road();
        return kova::friendListOutcome(kova::send(r.friends(roadInput(*this))), r.readFriends,
                                       result);
    });
}

} // namespace KOVA
