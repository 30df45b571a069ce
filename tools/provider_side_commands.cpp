#include "provider_side_commands.h"

#include "kovasocialaccount.h"

#include "output.h"

#include <iostream>
#include <memory>
#include <string>

namespace tool {
namespace {

// A signed request is a few hundred bytes: the library reads no more than
// this, and neither does the tool.
constexpr std::size_t kMaxCallbackBody = 64 * 1024;

bool knownType(const std::string& type) {
    return std::unique_ptr<KOVA::SocialAccount>(KOVA::SocialAccountManager::getInstance(type)) !=
           nullptr;
}

Json::Value pairRequest(const std::string& uid, const std::string& type) {
    Json::Value request(Json::objectValue);
    request["uid"] = uid;
    request["social_type"] = type;
    return request;
}

// A failed call's code as the exit status, with the failure said.
int codeFailure(const std::string& command, const Json::Value& result, const std::string& what) {
    const int code = result["error"].isIntegral() ? result["error"].asInt()
                                                  : KOVA::SocialAccountFactory::getError();
    switch (code) {
    case WEBAPI_SOCIAL_ERR_BAD_REQUEST:
        return fail(command, EXIT_USAGE, what, code);
    case WEBAPI_SOCIAL_ERR_STORE_FAILED:
        return fail(command, EXIT_STORE_FAILED, "the token store could not store the record", code);
    case WEBAPI_SOCIAL_ERR_TOKEN_INVALID:
        return fail(command, EXIT_TOKEN_REJECTED, "the provider refused the code or its token",
                    code);
    case WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE:
        return fail(command, EXIT_UNSUPPORTED_TYPE, "unsupported social type", code);
    case WEBAPI_SOCIAL_ERR_THROTTLED: {
        Json::Value extra(Json::objectValue);
        extra["retry_after"] = result["retry_after"];
        return fail(command, EXIT_PROVIDER_FAILED,
                    "the provider asked to wait " + result["retry_after"].asString() +
                        " seconds; nothing was sent",
                    code, extra);
    }
    default:
        return fail(command, EXIT_PROVIDER_FAILED,
                    "the provider could not be asked (--verbose or kova-social doctor says why)",
                    code);
    }
}

// The body as it came, bounded: anything longer is no callback.
bool readCallbackBody(std::string& body) {
    body.clear();
    char buffer[4096];
    while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
        body.append(buffer, static_cast<std::size_t>(std::cin.gcount()));
        if (body.size() > kMaxCallbackBody) return false;
    }
    return true;
}

} // namespace

int runAuthorize(const std::string& type, const std::string& redirectUri) {
    if (!knownType(type))
        return fail("authorize", EXIT_UNSUPPORTED_TYPE, "unsupported social type \"" + type + "\"",
                    WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE);
    Json::Value request(Json::objectValue);
    request["social_type"] = type;
    request["redirect_uri"] = redirectUri;
    Json::Value result;
    if (!KOVA::SocialAccountFactory::authorizationUrl(request, result))
        return codeFailure("authorize", result,
                           "--redirect-uri must be https (http only to this machine)");
    if (jsonOutput()) {
        std::cout << jsonText(result) << std::endl;
        return EXIT_DONE;
    }
    std::cout << "open this address, agree, and take the code from the redirect:\n"
              << result["url"].asString() << "\n"
              << "state (the redirect must bring it back): " << result["state"].asString() << "\n"
              << "code verifier (for link --verifier): " << result["code_verifier"].asString()
              << std::endl;
    return EXIT_DONE;
}

int runLinkFromCode(const std::string& uid, const std::string& type, const std::string& code,
                    const std::string& verifier, const std::string& redirectUri) {
    if (!knownType(type))
        return fail("link", EXIT_UNSUPPORTED_TYPE, "unsupported social type \"" + type + "\"",
                    WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE);
    if (verifier.empty() || redirectUri.empty())
        return fail("link", EXIT_USAGE, "--code needs --verifier and --redirect-uri");
    Json::Value request = pairRequest(uid, type);
    request["code"] = code;
    request["code_verifier"] = verifier;
    request["redirect_uri"] = redirectUri;
    Json::Value result;
    if (!KOVA::SocialAccountFactory::linkFromCode(request, result))
        return codeFailure("link", result, "a member of the request is empty");
    if (jsonOutput()) {
        Json::Value shown = pairRequest(uid, type);
        for (const char* key : {"social_id", "expires_at", "long_lived", "refresh_token_missing"})
            shown[key] = result[key];
        shown["linked"] = true;
        std::cout << jsonText(shown) << std::endl;
    } else {
        std::cout << "linked " << uid << " to " << type << " (social id "
                  << printable(result["social_id"].asString()) << ")" << std::endl;
    }
    if (result["refresh_token_missing"].asBool())
        warn("link", "Google gave no refresh token (the user consented before): the link ends "
                     "with its access token; unlink and authorize again to get one");
    return EXIT_DONE;
}

int runFacebookCallback(const std::string& kind) {
    std::string body;
    if (!readCallbackBody(body))
        return fail("facebook-callback", EXIT_NOT_VERIFIED,
                    "the body is longer than any signed request", WEBAPI_SOCIAL_ERR_BAD_REQUEST);
    Json::Value result;
    if (!KOVA::SocialAccountFactory::handleFacebookCallback(kind, body, result)) {
        const int code = result["error"].asInt();
        if (code == WEBAPI_SOCIAL_ERR_BAD_REQUEST)
            return fail("facebook-callback", EXIT_NOT_VERIFIED,
                        "the signed request does not verify (--verbose says which check failed)",
                        code);
        if (code == WEBAPI_SOCIAL_ERR_REQUEST_FAILED)
            return fail("facebook-callback", EXIT_PROVIDER_FAILED,
                        "facebook_app_secret is not set: nothing can be verified", code);
        return fail("facebook-callback", EXIT_STORE_FAILED,
                    "the token store could not delete the links", code);
    }
    // What Facebook expects back, with --json or without.
    std::cout << jsonText(result) << std::endl;
    return EXIT_DONE;
}

} // namespace tool
