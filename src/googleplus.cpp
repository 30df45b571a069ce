// The Google provider: token check with OAuth 2.0 refresh, profile and
// people list against the Google+ people API.

#include "kova_credrequest.h"
#include "kova_socialaccount.h"
#include "kova_socialaccounthelper.h"

#include "friend_list.h"
#include "json_util.h"
#include "log.h"
#include "no_throw.h"
#include "platform/urlescape.h"
#include "settings.h"

#include <string>

namespace {

enum class Refresh {
    Renewed, // a new access token came back
    Refused, // the token endpoint definitely refused the refresh token
    Failed,  // no answer to go by: the endpoint out of reach, 5xx, garbage
};

// The picture at the wanted size: Google's own query is replaced by "sz=".
std::string sizedPicture(const std::string& url, const std::string& size) {
    if (url.empty()) return std::string();
    const auto query = url.rfind('?');
    // A URL without a query keeps all of itself and gets one.
    if (query == std::string::npos) return url + "?sz=" + size;
    return url.substr(0, query + 1) + "sz=" + size;
}

// The token endpoint's "error" when the client, not the user's token, is at
// fault: a wrong client id or secret, or a grant the client may not use.
bool clientFault(const Json::Value& answer) {
    const std::string error = kova::memberString(answer, "error");
    return error == "invalid_client" || error == "unauthorized_client" ||
           error == "unsupported_grant_type";
}

} // namespace

namespace KOVA {

Google::Google() {
    // A constructor can only report by throwing: without its settings the
    // account keeps an empty base URL, which every request then refuses.
    kova::noThrow(false, [&] {
        _apiUrl = kova::settings().googleApiUrl;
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

namespace {

std::string profileUrl(const SocialAccount& account) {
    return kova::withQueryValue(account._apiUrl + "plus/v1/people/me?access_token=",
                                account._accessToken);
}

// The OAuth 2.0 refresh-token grant. On Renewed, `newAccessToken` holds the
// new token and the stored record of (_uid, "Google") has been given it.
Refresh renew(SocialAccount& account, const std::string& refreshToken,
              std::string& newAccessToken) {
    const kova::Settings& settings = kova::settings();
    CredRequest request;
    if (!request.SetURL(settings.googleTokenUrl)) {
        account.setError(WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
        return Refresh::Failed;
    }
    Json::Value form(Json::objectValue);
    form["client_id"] = settings.googleClientId;
    form["client_secret"] = settings.googleClientSecret;
    form["refresh_token"] = refreshToken;
    form["grant_type"] = "refresh_token";
    request.AddPostParam(form);

    if (!request.Process(true, 0)) {
        KOVA_LOG("process errorno: %d", request.GetError());
        // A complete 4xx answer (invalid_grant comes as 400) is the
        // endpoint's verdict on the refresh token, and so is an error object
        // in a success. A time-out (408), a rate limit (429) or a fault of
        // the client itself says nothing about the user's token, and a 5xx
        // or no answer at all is an outage: none of them may cost the record.
        const long status = request.GetStatus();
        const int error = request.GetError();
        const bool complete = error == CRED_ERR_TOKEN_REFUSED || error == CRED_ERR_HTTP_CLIENT;
        if (status >= 200 && status <= 299) {
            return complete ? Refresh::Refused : Refresh::Failed;
        }
        if (!complete || status < 400 || status > 499 || status == 408 || status == 429) {
            return Refresh::Failed;
        }
        Json::Value answer;
        if (kova::parseJson(request.GetResponse(), answer) && clientFault(answer)) {
            KOVA_LOG("token endpoint refused the client");
            return Refresh::Failed;
        }
        return Refresh::Refused;
    }
    Json::Value answer;
    if (!kova::parseJson(request.GetResponse(), answer) || !answer.isObject()) {
        KOVA_LOG("parse json error");
        return Refresh::Failed;
    }
    if (answer.isMember("error")) {
        KOVA_LOG("refresh token is invalid");
        return Refresh::Refused;
    }
    // A success without a token is no renewal: storing "" would replace the
    // stored token with nothing and report the refusal as accepted.
    const std::string token = kova::memberString(answer, "access_token");
    if (token.empty()) {
        KOVA_LOG("refresh answer holds no access token");
        return Refresh::Failed;
    }
    Json::Value record(Json::objectValue);
    record["uid"] = account._uid;
    record["social_type"] = "Google";
    record["access_token"] = token;
    std::string renewed = token;
    // Nothing below throws: the account is not left half renewed.
    newAccessToken.swap(renewed);
    SocialAccountHelper store;
    store.updateToken(record); // a failure is logged there and changes nothing here
    return Refresh::Renewed;
}

} // namespace

bool Google::isTokenValid() {
    return kova::noThrowCheck(*this, [&] {
        CredRequest probe;
        if (!probe.SetURL(profileUrl(*this))) {
            setError(WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
            return false;
        }
        if (probe.Process(true, 0)) return true;
        if (probe.GetError() != CRED_ERR_TOKEN_REFUSED) {
            setError(WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
            return false;
        }
        // Refused: renew it. Only a definite refusal of the refresh token
        // ends in 7005, on which the stored record is deleted; an outage of
        // the token endpoint must not cost the user the record.
        switch (renew(*this, std::string(_refreshToken), _accessToken)) {
        case Refresh::Renewed:
            return true;
        case Refresh::Refused:
            setError(WEBAPI_SOCIAL_ERR_TOKEN_INVALID);
            return false;
        case Refresh::Failed:
            break;
        }
        setError(WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
        return false;
    });
}

bool Google::refreshToken(std::string refreshToken, std::string& newAccessToken) {
    return kova::noThrow(
        false, [&] { return renew(*this, refreshToken, newAccessToken) == Refresh::Renewed; });
}

bool Google::getUserInfo(std::string pictureSize, Json::Value& result) {
    return kova::noThrow(false, [&] {
        Json::Value& out = kova::asObject(result);
        CredRequest request;
        if (!request.SetURL(profileUrl(*this))) {
            out["error"] = request.GetError();
            return false;
        }
        if (!request.Process(true, 0)) {
            out["error"] = request.GetError() == CRED_ERR_TOKEN_REFUSED
                               ? WEBAPI_SOCIAL_ERR_TOKEN_INVALID
                               : WEBAPI_SOCIAL_ERR_UNKNOWN;
            return false;
        }
        Json::Value answer;
        if (!kova::parseJson(request.GetResponse(), answer) ||
            !(answer.isObject() || answer.isNull())) {
            out["error"] = WEBAPI_SOCIAL_ERR_UNKNOWN;
            return false;
        }
        out["id"] = kova::memberString(answer, "id");
        out["name"] = kova::memberString(answer, "displayName");
        out["pic"] =
            sizedPicture(kova::memberString(kova::member(answer, "image"), "url"), pictureSize);
        return true;
    });
}

bool Google::getFriendList(Json::Value& result) {
    return kova::noThrow(false, [&] {
        std::string url = _apiUrl + "plus/v1/people/me/people/visible?maxResults=100";
        if (!_nextToken.empty()) url = kova::withQueryValue(url + "&pageToken=", _nextToken);
        CredRequest request;
        if (!request.SetURL(url)) {
            kova::asObject(result)["error"] = request.GetError();
            return false;
        }
        // The token travels in a header, never in the URL.
        Json::Value headers(Json::objectValue);
        headers["Authorization"] = "Bearer " + _accessToken;
        headers["X-JavaScript-User-Agent"] = "Google APIs Explore";
        request.AddHeader(headers);

        Json::Value answer;
        if (!kova::fetchFriendAnswer(request, "items", result, answer)) return false;
        result["data"] = kova::friendEntries(answer["items"], [](const Json::Value& person) {
            return kova::FriendFields{kova::memberString(person, "id"),
                                      kova::memberString(person, "displayName"),
                                      kova::memberString(kova::member(person, "image"), "url")};
        });
        result["next_token"] = kova::memberString(answer, "nextPageToken");
        result["total"] = kova::member(answer, "totalItems");
        return true;
    });
}

} // namespace KOVA
