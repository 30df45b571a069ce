// Linking from an authorization code with PKCE (RFC 7636, S256): the
// consent page's URL, then the code's exchange for tokens, which are linked
// as linkSocialAccount links them. The code, the verifier and the secrets are
// never logged: nothing here logs a value.

#include "kova_socialaccount.h"
#include "kova_socialaccountfactory.h"
#include "kova_socialaccounthelper.h"

#include "decisions.h"
#include "exchange.h"
#include "factory_results.h"
#include "json_util.h"
#include "log.h"
#include "platform/hmac.h"
#include "platform/loopback.h"
#include "platform/random.h"
#include "platform/urlescape.h"
#include "providers/roads.h"
#include "settings.h"
#include "throttle.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kova {
namespace {

// 32 bytes give 43 characters, 48 give 64: within RFC 7636's 43 to 128.
constexpr std::size_t kStateBytes = 32;
constexpr std::size_t kVerifierBytes = 48;

// False covers two failures: the system gave no random bytes, which leaves `text` as it was, or
// the encoding came out empty. A caller must stop on false, since `text` then holds nothing usable
// as a state or verifier.
bool randomText(std::size_t bytes, std::string& text) {
    std::string raw;
    if (!systemRandom(bytes, raw)) return false;
    text = base64url(raw);
    return !text.empty();
}

// `base` with the query parameters in their order, each value
// percent-encoded by libcurl (the RFC 3986 unreserved characters stay).
std::string withQuery(const std::string& base,
                      const std::vector<std::pair<const char*, std::string>>& params) {
    std::string url = base;
    // A base that already carries a query is continued, not given a second '?': a base ending in
    // "?a=1" goes on with "&client_id=...", one without a query with "?client_id=...".
    char separator = base.find('?') == std::string::npos ? '?' : '&';
    for (const auto& param : params) {
        // An empty value still yields "name=", because withQueryValue returns its URL unchanged
        // for one. An empty URL can therefore only mean that encoding failed.
        url = withQueryValue(url + separator + param.first + "=", param.second);
        // Stops at the first failure. Going on would append the next parameter to an empty string
        // and return a fragment such as "&state=..." that no longer looks like a failure.
        if (url.empty()) return url;
        separator = '&';
    }
    return url;
}

// The pieces are joined without adding a slash after the base, so the configured URL has to end in
// one. With version "v9.0" the base is followed by "v9.0/dialog/oauth", with no version by
// "dialog/oauth".
std::string facebookDialog(const Settings& s) {
    const std::string base = s.facebookDialogUrl;
    return s.facebookGraphVersion.empty() ? base + "dialog/oauth"
                                          : base + s.facebookGraphVersion + "/dialog/oauth";
}

// Only the challenge goes into the URL; the verifier behind it is never passed in here. The result
// is empty when one of the values could not be encoded.
std::string consentUrl(const Settings& s, bool google, const std::string& redirectUri,
                       const std::string& state, const std::string& challenge) {
    // Offline access is what makes Google issue a refresh token, and prompting for consent gets
    // one even from a user who agreed before. Google's scopes are separated by spaces, Facebook's
    // below by commas.
    if (google)
        return withQuery(s.googleAuthUrl, {{"client_id", s.googleClientId},
                                           {"redirect_uri", redirectUri},
                                           {"response_type", "code"},
                                           {"scope", "openid profile " + s.googleFriendsScope},
                                           {"access_type", "offline"},
                                           {"include_granted_scopes", "true"},
                                           {"prompt", "consent"},
                                           {"state", state},
                                           {"code_challenge", challenge},
                                           {"code_challenge_method", "S256"}});
    return withQuery(facebookDialog(s), {{"client_id", s.facebookAppId},
                                         {"redirect_uri", redirectUri},
                                         {"response_type", "code"},
                                         {"scope", "public_profile," + s.facebookFriendsScope},
                                         {"state", state},
                                         {"code_challenge", challenge},
                                         {"code_challenge_method", "S256"}});
}

// The test has two outcomes, and the callers treat whatever is not Google as Facebook. A further
// provider would silently take the Facebook branches until they are extended.
bool isGoogle(const KOVA::SocialAccount& account) {
    return dynamic_cast<const KOVA::Google*>(&account) != nullptr;
}

// The code's exchange: the tokens, or the code that stands against them.
CodeGrant exchangeCode(bool google, const Json::Value& request, const Settings& s) {
    const std::string code = memberString(request, "code");
    // OAuth has the token endpoint compare this with the redirect URI the code was issued for, so
    // the caller must repeat the one it gave to authorizationUrl.
    const std::string redirectUri = memberString(request, "redirect_uri");
    const std::string verifier = memberString(request, "code_verifier");
    if (google)
        return decideCodeGrant(send(googleCodeGrant(s, code, redirectUri, verifier), s), true);
    // No account is linked yet, so a blank one serves to build the road's input. Its constructor
    // fills in the API base URL from the settings; it has no user and no token.
    KOVA::Facebook account;
    const RoadInput input = roadInput(account, s);
    return decideCodeGrant(
        send(facebookCodeGrant(input, s.facebookAppId, redirectUri, code, verifier), s), false);
}

// Whether the pair's stored record holds no refresh token after the link.
bool storedWithoutRefreshToken(const std::string& uid) {
    // Reads the record back, because a grant without a refresh token does not settle what the
    // store holds. A record that cannot be read gives false, so a failed read is not reported as a
    // missing token.
    Json::Value pair(Json::objectValue);
    pair["uid"] = uid;
    pair["social_type"] = "Google";
    Json::Value record;
    KOVA::SocialAccountHelper helper;
    return helper.getToken(pair, record) && memberString(record, "refresh_token").empty();
}

} // namespace
} // namespace kova

namespace KOVA {

// On success the result holds the URL, the state and the verifier, and nothing is kept here. The
// caller has to hold on to both: the state to compare with the one that comes back in the
// redirect, the verifier to hand to linkFromCode as "code_verifier".
bool SocialAccountFactory::authorizationUrl(const Json::Value& request, Json::Value& result) {
    return kova::guardedLifecycle(_errorCode, result, [&] {
        std::unique_ptr<SocialAccount> prototype(
            SocialAccountManager::getInstance(kova::memberString(request, "social_type")));
        if (!prototype)
            return kova::failWith(_errorCode, WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE, result);
        const std::string redirectUri = kova::memberString(request, "redirect_uri");
        if (!kova::secureOrLoopbackUrl(redirectUri))
            return kova::failWith(_errorCode, WEBAPI_SOCIAL_ERR_BAD_REQUEST, result);
        const bool google = kova::isGoogle(*prototype);
        const kova::Settings& s = kova::settings();
        if ((google ? s.googleClientId : s.facebookAppId).empty()) {
            KOVA_LOG("authorization needs the client id, which is not set");
            return kova::failWith(_errorCode, WEBAPI_SOCIAL_ERR_REQUEST_FAILED, result);
        }
        std::string state, verifier;
        // Two separate draws: the state travels in the URL, so the verifier must not be derivable
        // from it.
        if (!kova::randomText(kova::kStateBytes, state) ||
            !kova::randomText(kova::kVerifierBytes, verifier)) {
            KOVA_LOG("no random bytes from the system");
            return kova::failWith(_errorCode, WEBAPI_SOCIAL_ERR_REQUEST_FAILED, result);
        }
        // S256 hashes the verifier's text, the 64 characters and not the 48 raw bytes, because the
        // provider hashes the text it receives. The 32-byte digest becomes 43 characters.
        const std::string challenge = kova::base64url(kova::sha256(verifier));
        const std::string url = kova::consentUrl(s, google, redirectUri, state, challenge);
        if (challenge.empty() || url.empty())
            return kova::failWith(_errorCode, WEBAPI_SOCIAL_ERR_REQUEST_FAILED, result);
        // Built aside and swapped in at the end, so `result` takes these members only once nothing
        // can fail any more.
        Json::Value out(Json::objectValue);
        out["url"] = url;
        out["state"] = state;
        out["code_verifier"] = verifier;
        result.swap(out);
        return true;
    });
}

bool SocialAccountFactory::linkFromCode(const Json::Value& request, Json::Value& result) {
    return kova::guardedLifecycle(_errorCode, result, [&] {
        const std::string type = kova::memberString(request, "social_type");
        std::unique_ptr<SocialAccount> prototype(SocialAccountManager::getInstance(type));
        if (!prototype)
            return kova::failWith(_errorCode, WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE, result);
        const std::string uid = kova::memberString(request, "uid");
        // Checked before the exchange, so a request lacking one of the four never reaches the
        // provider or the throttle.
        for (const char* member : {"uid", "code", "redirect_uri", "code_verifier"})
            if (kova::memberString(request, member).empty())
                return kova::failWith(_errorCode, WEBAPI_SOCIAL_ERR_BAD_REQUEST, result);
        const bool google = kova::isGoogle(*prototype);

        kova::CodeGrant grant;
        {
            // The inner block ends the throttle's scope once the exchange is judged, before
            // linking starts. `grant` is declared outside because the link needs it.
            const kova::ThrottleScope throttle(google ? "Google" : "Facebook", uid);
            grant = kova::exchangeCode(google, request, kova::settings());
            // The throttle is asked only about a failed grant; tokens that did arrive are used.
            // This test precedes the general one below so that the caller learns how long to wait.
            if (grant.code != 0 && throttle.refused())
                return kova::failThrottled(_errorCode, throttle.retryAfter(), result);
        }
        // Only the log tells this case apart; the caller gets the grant's code like for other
        // failures.
        if (grant.clientRefused) KOVA_LOG("token endpoint refused the client");
        if (grant.code != 0)
            return kova::failWith(_errorCode, static_cast<_WEBAPI_SOCIAL_ERR>(grant.code), result);

        // The tokens take the road every handed-in token takes.
        Json::Value record(Json::objectValue);
        record["uid"] = uid;
        record["social_type"] = type;
        record["access_token"] = grant.accessToken;
        // Left out rather than set empty, so that the link sees no refresh token instead of a
        // blank one.
        if (!grant.refreshToken.empty()) record["refresh_token"] = grant.refreshToken;
        // The link has reported its own failure, so no other code is put over it here.
        if (!linkSocialAccount(record, result)) return false;
        // The order of the conditions spares a store read: Facebook, or a Google grant that
        // brought a refresh token, gives false at once. Only a Google grant without one looks at
        // the record.
        kova::asObject(result)["refresh_token_missing"] =
            google && grant.refreshToken.empty() && kova::storedWithoutRefreshToken(uid);
        return true;
    });
}

} // namespace KOVA
