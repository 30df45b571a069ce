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
    read.scope = memberString(answer, "scope");
    return read;
}

std::string scopesText(const Json::Value& value) {
    if (value.isString()) return value.asString();
    if (!value.isArray()) return std::string();
    std::string text;
    for (const Json::Value& scope : value) {
        if (!scope.isString() || scope.asString().empty()) continue;
        if (!text.empty()) text += ' ';
        text += scope.asString();
    }
    return text;
}

AnswerError readAnswerError(const std::string& body) {
    AnswerError read;
    Json::Value answer;
    if (!parseJson(body, answer) || !answer.isObject()) return read;
    const Json::Value& error = member(answer, "error");
    if (error.isString()) {
        read.text = error.asString();
        return read;
    }
    const auto number = [](const Json::Value& v) -> long long {
        return v.isIntegral() && v.isInt64() ? v.asInt64() : 0;
    };
    read.code = number(member(error, "code"));
    read.subcode = number(member(error, "error_subcode"));
    read.text = memberString(error, "status");
    const auto named = [&read](const Json::Value& list) {
        if (!list.isArray()) return;
        for (const Json::Value& item : list) {
            const std::string reason = memberString(item, "reason");
            if (reason == "ACCESS_TOKEN_SCOPE_INSUFFICIENT" || reason == "insufficientPermissions")
                read.scopeInsufficient = true;
        }
    };
    named(member(error, "details"));
    named(member(error, "errors"));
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
    read.appError = member(answer, "error").isObject();
    const Json::Value& data = member(answer, "data");
    const Json::Value& valid = member(data, "is_valid");
    read.isValid = valid.isBool() && valid.asBool();
    read.appId = memberString(data, "app_id");
    read.typeGiven = !member(data, "type").isNull();
    read.type = memberString(data, "type");
    read.userId = memberString(data, "user_id");
    read.expiresAt = secondsValue(member(data, "expires_at"));
    read.scopes = scopesText(member(data, "scopes"));
    read.dataAccessExpiresAt = secondsValue(member(data, "data_access_expires_at"));
    return read;
}

GraphIdRead readGraphId(const std::string& body) {
    GraphIdRead read;
    Json::Value answer;
    if (!parseJson(body, answer) || !answer.isObject()) return read;
    read.object = true;
    const Json::Value& id = member(answer, "id");
    if (id.isString()) read.id = id.asString();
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
    read.scope = memberString(answer, "scope");
    return read;
}

} // namespace kova
