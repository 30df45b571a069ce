#include "account.h"

#include "output.h"
#include "probe.h"

#include <strings.h>

#include <ctime>
#include <iostream>

namespace tool {

Json::Value pairRequest(const Pair& pair, const std::string& nextToken) {
    Json::Value request(Json::objectValue);
    request["uid"] = pair.uid;
    request["social_type"] = pair.type;
    if (!nextToken.empty()) request["next_token"] = nextToken;
    return request;
}

int failWithCode(const std::string& command, int code, const std::string& what) {
    int status = EXIT_PROVIDER_FAILED;
    switch (code) {
    case WEBAPI_SOCIAL_ERR_NO_TOKEN:
        status = EXIT_NOT_LINKED;
        break;
    case WEBAPI_SOCIAL_ERR_TOKEN_INVALID:
        status = EXIT_TOKEN_REJECTED;
        break;
    case WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE:
        status = EXIT_UNSUPPORTED_TYPE;
        break;
    case WEBAPI_SOCIAL_ERR_STORE_FAILED:
        status = EXIT_STORE_FAILED;
        break;
    case WEBAPI_SOCIAL_ERR_BAD_REQUEST:
        // What the tool handed the library was malformed: the command line
        // or the tokens read are the operator's to fix.
        status = EXIT_USAGE;
        break;
    default:
        break;
    }
    return fail(command, status, what, code);
}

int knownType(const std::string& command, const std::string& type) {
    if (Account(KOVA::SocialAccountManager::getInstance(type)) != nullptr) return EXIT_DONE;
    std::string what = "unsupported social type \"" + type + "\"";
    for (const char* known : {"Facebook", "Google"}) {
        if (strcasecmp(type.c_str(), known) == 0)
            what += "; did you mean " + std::string(known) + "?";
    }
    if (what.find("did you mean") == std::string::npos) what += " (Facebook or Google)";
    return failWithCode(command, WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE, what);
}

bool storeReadable(const std::string& uid) {
    Json::Value request(Json::objectValue);
    request["uid"] = uid;
    Json::Value records;
    KOVA::SocialAccountHelper store;
    return store.listTokens(request, records);
}

int storeFailure(const std::string& command) {
    return fail(command, EXIT_STORE_FAILED,
                "the token store cannot be read (kova-social doctor says why)");
}

std::string requestsText(unsigned long n) {
    return std::to_string(n) + (n == 1 ? " provider request" : " provider requests");
}

namespace {

// A check that failed for want of the provider, with the endpoints that
// did not answer as its cause.
int requestFailure(const std::string& command, const Pair& pair, int code,
                   const std::string& what) {
    const Json::Value causes = unansweredEndpoints(pair.type);
    if (jsonOutput()) {
        Json::Value extra(Json::objectValue);
        extra["cause"] = causes;
        return fail(command, EXIT_PROVIDER_FAILED, what, code, extra);
    }
    const int status = failWithCode(command, code, what);
    for (const Json::Value& c : causes)
        std::cerr << "  cause: " << c["endpoint"].asString() << " "
                  << printable(c["url"].asString()) << ": " << c["error"].asInt() << " "
                  << c["name"].asString()
                  << (c.isMember("tls") ? "; TLS: " + printable(c["tls"].asString()) : "")
                  << "\n    -> " << c["fix"].asString() << std::endl;
    if (causes.empty())
        std::cerr << "  cause: every endpoint answers; the provider refused the check "
                     "or answered in a way that could not be read"
                  << std::endl;
    return status;
}

} // namespace

Account validAccount(const std::string& command, const Pair& pair, int& status,
                     const std::string& nextToken, unsigned long* requests, bool ask) {
    Json::Value request = pairRequest(pair, nextToken);
    // The library's own extension of the request.
    if (ask) request["ask"] = true;
    const unsigned long sent = KOVA::CredRequest::RequestsSent();
    Account account(KOVA::SocialAccountFactory::createSocialAccount(request));
    if (requests != nullptr) *requests = KOVA::CredRequest::RequestsSent() - sent;
    if (account) return account;

    const int code = KOVA::SocialAccountFactory::getError();
    std::string what = "no valid account for " + pair.uid + " at " + pair.type;
    if (requests != nullptr) what += " after " + requestsText(*requests);
    if (code == WEBAPI_SOCIAL_ERR_STORE_FAILED) {
        status = storeFailure(command);
        return account;
    }
    if (code == WEBAPI_SOCIAL_ERR_TOKEN_INVALID) what += " (its record was deleted)";
    if (code == WEBAPI_SOCIAL_ERR_REQUEST_FAILED && verbose()) {
        status = requestFailure(command, pair, code, what);
        return account;
    }
    if (code == WEBAPI_SOCIAL_ERR_REQUEST_FAILED)
        what += " (--verbose or kova-social doctor says why)";
    status = failWithCode(command, code, what);
    return account;
}

int resultFailure(const std::string& command, const Json::Value& result, const std::string& what) {
    if (!result.isObject() || !result.isMember("error")) return EXIT_DONE;
    const Json::Value& error = result["error"];
    if (error.isIntegral()) return failWithCode(command, error.asInt(), what);
    // The provider's own error object, copied into the result.
    std::string detail;
    if (error.isObject() && error.isMember("message") && error["message"].isString())
        detail = ": " + error["message"].asString();
    return fail(command, EXIT_PROVIDER_FAILED,
                what + ": the provider answered with an error" + detail);
}

std::string expiryText(const Json::Value& expiresAt) {
    const long long seconds = expiresAt.isIntegral() ? expiresAt.asInt64() : 0;
    if (seconds <= 0) return "unknown";
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    char text[32];
    if (gmtime_r(&t, &utc) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc) == 0)
        return "unknown";
    return text;
}

} // namespace tool
