#include "friend_list.h"

#include "json_util.h"
#include "kova_socialerror.h"

namespace kova {

bool fetchFriendAnswer(KOVA::CredRequest& request, const char* listKey, Json::Value& result,
                       Json::Value& answer) {
    Json::Value& out = asObject(result);
    if (!request.Process(true, 0)) {
        out["error"] = request.GetError(); // a refused token too: its own number
        return false;
    }
    if (!parseJson(request.GetResponse(), answer) || !answer.isObject()) {
        out["error"] = WEBAPI_SOCIAL_ERR_UNKNOWN;
        return false;
    }
    // The provider's own error description, or an answer without the list,
    // goes to the caller as it came.
    if (answer.isMember("error") || !answer.isMember(listKey)) {
        result = answer;
        return false;
    }
    return true;
}

} // namespace kova
