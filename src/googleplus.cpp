// The Google provider: token check with OAuth 2.0 refresh, profile and
// people list against the Google+ people API.

#include "kova_credrequest.h"
#include "kova_socialaccount.h"

#include "json_util.h"
#include "no_throw.h"
#include "settings.h"

namespace KOVA {

Google::Google() { _apiUrl = kova::settings().googleApiUrl; }

Google::Google(PrototypeTag) {}

Google::~Google() = default;

SocialAccount* Google::clone() {
    return kova::noThrow<SocialAccount*>(nullptr, [] { return new Google(); });
}

// Posting to Google is not supported.
bool Google::sendMessage(Json::Value&) { return false; }

// The provider requests are not built yet: each operation fails as one whose
// request could not be set up.

bool Google::isTokenValid() {
    setError(WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
    return false;
}

bool Google::refreshToken(std::string, std::string&) {
    setError(WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
    return false;
}

bool Google::getUserInfo(std::string, Json::Value& result) {
    return kova::noThrow(false, [&] {
        kova::asObject(result)["error"] = CRED_ERR_INVALID_URL;
        return false;
    });
}

bool Google::getFriendList(Json::Value& result) {
    return kova::noThrow(false, [&] {
        kova::asObject(result)["error"] = CRED_ERR_INVALID_URL;
        return false;
    });
}

} // namespace KOVA
