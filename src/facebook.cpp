// The Facebook provider: token check, profile, friend list and posting
// against the Facebook Graph API.

#include "kova_credrequest.h"
#include "kova_socialaccount.h"

#include "friend_list.h"
#include "json_util.h"
#include "log.h"
#include "no_throw.h"
#include "platform/urlescape.h"
#include "platform/xlibc.h"
#include "settings.h"

#include <json/writer.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace {

constexpr const char* kPosterScript = KOVA_ROOT "/usr/kova/kovaman/webfm/php/xfacebook.php";
constexpr const char* kMask = "****";

// The one FQL query of the friend list, stored percent-encoded.
constexpr const char* kFriendQuery = "fql?q=SELECT%20uid,%20name,%20pic%20FROM%20user%20"
                                     "WHERE%20uid%20IN%20(SELECT%20uid2%20FROM%20friend%20WHERE%"
                                     "20uid1%20=%20me())%20ORDER%20BY%20name";

std::string compactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

} // namespace

namespace KOVA {

Facebook::Facebook() {
    // A constructor can only report by throwing: without its settings the
    // account keeps an empty base URL, which every request then refuses.
    kova::noThrow(false, [&] {
        _apiUrl = kova::settings().facebookApiUrl;
        return true;
    });
}

Facebook::Facebook(PrototypeTag) {}

Facebook::~Facebook() = default;

SocialAccount* Facebook::clone() {
    return kova::noThrow<SocialAccount*>(nullptr, [] { return new Facebook(); });
}

bool Facebook::isTokenValid() {
    return kova::noThrowCheck(*this, [&] {
        CredRequest request;
        if (!request.SetURL(kova::withQueryValue(_apiUrl + "me?access_token=", _accessToken))) {
            setError(WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
            return false;
        }
        if (request.Process(true, 0)) return true;
        setError(request.GetError() == CRED_ERR_TOKEN_REFUSED ? WEBAPI_SOCIAL_ERR_TOKEN_INVALID
                                                              : WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
        return false;
    });
}

bool Facebook::getUserInfo(std::string pictureSize, Json::Value& result) {
    return kova::noThrow(false, [&] {
        Json::Value& out = kova::asObject(result);
        CredRequest request;
        if (!request.SetURL(kova::withQueryValue(_apiUrl + "me?access_token=", _accessToken))) {
            out["error"] = request.GetError();
            return false;
        }
        // A refused token is reported here as a failed request, not as 7005.
        if (!request.Process(true, 0)) {
            out["error"] = WEBAPI_SOCIAL_ERR_UNKNOWN;
            return false;
        }
        Json::Value answer;
        // A body that parses to something other than an object (or null)
        // holds no profile: it fails like one that does not parse.
        if (!kova::parseJson(request.GetResponse(), answer) ||
            !(answer.isObject() || answer.isNull())) {
            out["error"] = request.GetError();
            return false;
        }
        const std::string id = kova::memberString(answer, "id");
        out["id"] = id;
        out["name"] = kova::memberString(answer, "name");
        out["pic"] = _apiUrl + id + "/picture?width=" + pictureSize + "&height=" + pictureSize;
        return true;
    });
}

bool Facebook::getFriendList(Json::Value& result) {
    return kova::noThrow(false, [&] {
        CredRequest request;
        if (!request.SetURL(
                kova::withQueryValue(_apiUrl + kFriendQuery + "&access_token=", _accessToken))) {
            kova::asObject(result)["error"] = request.GetError();
            return false;
        }
        Json::Value answer;
        if (!kova::fetchFriendAnswer(request, "data", result, answer)) return false;
        Json::Value entries = kova::friendEntries(answer["data"], [](const Json::Value& person) {
            return kova::FriendFields{kova::memberString(person, "uid"),
                                      kova::memberString(person, "name"),
                                      kova::memberString(person, "pic")};
        });
        const Json::UInt total = entries.size();
        result["data"] = std::move(entries);
        result["total"] = total;
        return true;
    });
}

bool Facebook::sendMessage(Json::Value& params) {
    return kova::noThrow(false, [&] {
        Json::Value message(Json::objectValue);
        message["sid"] = _socialId;
        message["to"] = kova::memberString(params, "to");
        message["message"] = kova::memberString(params, "message");
        message["links"] = kova::memberString(params, "links");
        message["token"] = _accessToken;
        const std::string text = compactJson(message);
        message["token"] = kMask;
        const std::string loggedText = compactJson(message);

        // 2 x (n + 5) bytes: the escaped form of a JSON text never needs more.
        const std::size_t size = 2 * (text.size() + 5);
        std::unique_ptr<char, FreeDeleter> buffer(static_cast<char*>(std::calloc(size, 1)));
        if (!buffer) {
            KOVA_LOG("Failed to calloc, %m");
            return false;
        }
        if (XLIBCEncShParam(text.c_str(), buffer.get(), size) < 0) {
            KOVA_LOG("failed to escape params %s", loggedText.c_str());
            return false;
        }
        std::string script;
        if (!kova::shellWord(kPosterScript, script)) {
            KOVA_LOG("failed to escape params %s", loggedText.c_str());
            return false;
        }
        const std::string prefix = "php " + script + " ";
        const std::string command = prefix + buffer.get();
        if (XLIBCExec("/bin/sh", "-c", command.c_str(), nullptr, nullptr) < 0) {
            std::string logged;
            kova::shellWord(loggedText, logged);
            KOVA_LOG("XLIBCExec %s Failed", (prefix + logged).c_str());
            return false;
        }
        return true;
    });
}

} // namespace KOVA
