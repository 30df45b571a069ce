#ifndef KOVA_SOCIALACCOUNTFACTORY_H
#define KOVA_SOCIALACCOUNTFACTORY_H

#include <json/value.h>

#include <atomic>
#include <string>

#include "kova_export.h"
#include "kova_socialaccount.h"
#include "kova_socialerror.h"

namespace KOVA {

// Turns an account request {"uid", "social_type", optional "next_token"} into
// an account whose access token the provider has just accepted.
//
// Ownership: a returned account belongs to the caller.
// Thread-safety: getError() is one value for the whole process (atomic);
// callers on several threads serialise createSocialAccount with the
// getError() that follows it.
class KOVA_EXPORT SocialAccountFactory {
public:
    SocialAccountFactory() = delete;

    // With token_check = expiry, a token whose known expiry lies beyond the
    // margin is handed out without asking the provider, and a Google token
    // near its expiry is renewed without the check.
    [[nodiscard]] static SocialAccount* createSocialAccount(const Json::Value& request);
    // The code of the last failed createSocialAccount or other function of
    // this class; 7007 before any failure. 7009: a throttle that a provider
    // asked for holds, and nothing was sent.
    static _WEBAPI_SOCIAL_ERR getError();

    // Links a local user to a provider account: record {"uid",
    // "social_type", "access_token", optional "refresh_token" and
    // "social_id"}. The provider is asked first; only a token it vouches for
    // is stored, as a new record or in place of the pair's (a re-link), in
    // one transaction. result: {"social_id", "expires_at" (Unix seconds, 0
    // when unknown), "long_lived"} on success; {"error": code} on failure:
    // 7007 unregistered type, 7000 empty uid or token or a store failure,
    // 7005 refused, 7006 the provider could not be asked.
    static bool linkSocialAccount(const Json::Value& record, Json::Value& result);
    // Unlinks {"uid", "social_type"}: deletes the record (while it holds the
    // token read), then revokes the grant at the provider on the current
    // road. result: {"revoked": bool, "revoke_error": the web request
    // component's number of a failed revocation, else 0}. True when the
    // record is gone, whatever the revocation gave; false with {"error":
    // code} for 7007, 7003 (no record) and 7000 (the store failed, or the
    // record was linked anew meanwhile), changing nothing. A request with
    // "revoke": false deletes the record and revokes nothing.
    static bool unlinkSocialAccount(const Json::Value& request, Json::Value& result);

    // The provider's consent page for the authorization-code flow with PKCE
    // (S256): request {"social_type", "redirect_uri" (https, or http to a
    // loopback host)}. result: {"url", "state", "code_verifier"}, the last
    // two random and base64url; the caller keeps both and checks the state
    // that comes back itself. Sends nothing. Fails with 7001 (bad
    // redirect_uri), 7006 (no client id or app id set) or 7007.
    static bool authorizationUrl(const Json::Value& request, Json::Value& result);
    // Links a local user from the code the provider's redirect brought:
    // request {"uid", "social_type", "code", "redirect_uri",
    // "code_verifier"}. The code is exchanged for tokens, which are then
    // linked as linkSocialAccount links them; result is the link's, with
    // "refresh_token_missing" (Google gave none and none is stored). 7001 for
    // an empty member (nothing sent), 7005 for a refused code, otherwise the
    // link's codes. The code, the verifier and the secrets are never logged.
    static bool linkFromCode(const Json::Value& request, Json::Value& result);
    // Facebook's deauthorize and data deletion callbacks: kind "deauthorize"
    // or "deletion", body the POST body ("signed_request=...") or the bare
    // signed request. A request whose signature (HMAC-SHA256 with the app
    // secret, compared in constant time) and payload verify deletes every
    // Facebook record of its user_id. result: {"deleted": n}, for "deletion"
    // also {"confirmation_code", "url"}, which Facebook expects back. 7001
    // when it does not verify (or an unknown kind), 7006 without an app
    // secret; nothing is changed then, and nothing is ever sent.
    static bool handleFacebookCallback(const std::string& kind, const std::string& body,
                                       Json::Value& result);

private:
    static std::atomic<_WEBAPI_SOCIAL_ERR> _errorCode;
};

} // namespace KOVA

#endif
