// The readers of the token endpoints' answers: the token endpoint, Facebook's
// debug_token and Google's tokeninfo.

#include "answers/answers.h"
#include "json_util.h"

namespace kova {

TokenAnswer readTokenAnswer(const std::string& body) {
    TokenAnswer read;
    Json::Value answer;
    if (!parseJson(body, answer) || !answer.isObject()) return read;
    read.object = true;
    read.hasError = answer.isMember("error");
    read.error = memberString(answer, "error");
    read.accessToken = memberString(answer, "access_token");
    read.refreshToken = memberString(answer, "refresh_token");
    read.expiresIn = secondsValue(member(answer, "expires_in"));
    return read;
}

long long secondsValue(const Json::Value& value) {
    // Up to about 3,000 years: a sum with the clock cannot overflow.
    constexpr long long kMost = 100000000000LL;
    if (value.isIntegral()) {
        if (value.isUInt64() && value.asUInt64() <= static_cast<Json::UInt64>(kMost))
            return static_cast<long long>(value.asUInt64());
        return 0;
    }
    if (!value.isString()) return 0;
    const std::string text = value.asString();
    if (text.empty() || text.size() > 11) return 0;
    long long seconds = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        seconds = seconds * 10 + (c - '0');
    }
    return seconds;
}

DebugTokenRead readDebugToken(const std::string& body) {
    DebugTokenRead read;
    Json::Value answer;
    if (!parseJson(body, answer) || !answer.isObject()) return read;
    read.object = true;
    const Json::Value& data = member(answer, "data");
    const Json::Value& valid = member(data, "is_valid");
    read.isValid = valid.isBool() && valid.asBool();
    read.appId = memberString(data, "app_id");
    read.typeGiven = !member(data, "type").isNull();
    read.type = memberString(data, "type");
    read.userId = memberString(data, "user_id");
    read.expiresAt = secondsValue(member(data, "expires_at"));
    return read;
}

TokenInfoRead readTokenInfo(const std::string& body) {
    TokenInfoRead read;
    Json::Value answer;
    if (!parseJson(body, answer) || !answer.isObject()) return read;
    read.object = true;
    read.sub = memberString(answer, "sub");
    read.aud = memberString(answer, "aud");
    read.azp = memberString(answer, "azp");
    read.expiresIn = secondsValue(member(answer, "expires_in"));
    return read;
}

} // namespace kova
