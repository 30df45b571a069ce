// The Facebook provider: token check, profile, friend list and posting
// against the Facebook Graph API.

#include "kova_credrequest.h"
#include "kova_socialaccount.h"

#include "json_util.h"
#include "no_throw.h"
#include "settings.h"

#include <new>

namespace KOVA {

Facebook::Facebook() { _apiUrl = kova::settings().facebookApiUrl; }

Facebook::Facebook(PrototypeTag) {}

Facebook::~Facebook() = default;

SocialAccount* Facebook::clone() {
    return kova::noThrow<SocialAccount*>(nullptr, [] { return new Facebook(); });
}

// The provider requests are not built yet: each operation fails as one whose
// request could not be set up.

bool Facebook::isTokenValid() {
    setError(WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
    return false;
}

bool Facebook::getUserInfo(std::string, Json::Value& result) {
    return kova::noThrow(false, [&] {
        kova::asObject(result)["error"] = CRED_ERR_INVALID_URL;
        return false;
    });
}

bool Facebook::getFriendList(Json::Value& result) {
    return kova::noThrow(false, [&] {
        kova::asObject(result)["error"] = CRED_ERR_INVALID_URL;
        return false;
    });
}

bool Facebook::sendMessage(Json::Value&) { return false; }

} // namespace KOVA
