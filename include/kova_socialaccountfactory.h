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
    // near its expiry is renewed without the check. On failure, getError():
    // 7003 the store was read and holds no record for the pair (link
    // again); 7002 the store could not be read (created, opened or queried:
    // see kova-social doctor, not the user); 7005 refused, its record
    // deleted; 7006 the provider could not be asked; 7007 no such type.
    [[nodiscard]] static SocialAccount* createSocialAccount(const Json::Value& request);
    // The code of the last failed createSocialAccount or other function of
    // this class; 7007 before any failure. 7009: a throttle that a provider
    // asked for holds, and nothing was sent.
    static _WEBAPI_SOCIAL_ERR getError();

    // Links a local user to a provider account: record {"uid",
    // "social_type", "access_token", optional "refresh_token" and
    // "social_id"}. The provider is asked first; only a token it vouches for
    // is stored (a renewal during the check stores the renewed tokens), as a
    // new record or in place of the pair's (a re-link), in one transaction.
    // A re-link without a refresh token keeps the stored one only for the
    // same provider account. result: {"social_id", "expires_at" (Unix
    // seconds, 0 when unknown), "long_lived"} on success; {"error": code} on
    // failure, nothing stored: 7007 unregistered type; 7001 empty uid or
    // access token (fix the caller; nothing is sent); 7005 refused (link
    // again); 7006 the provider could not be asked, or answered what does
    // not parse or names no user (retry later); 7002 the store failed (see
    // kova-social doctor, then retry).
    static bool linkSocialAccount(const Json::Value& record, Json::Value& result);
    // Unlinks {"uid", "social_type"}: deletes the record and its state
    // (while it holds the token read; a renewal by another process meanwhile
    // is read again and deleted), then revokes the grant at the provider on
    // the current road, unless another record of the type holds the same
    // social id. result: {"revoked": bool, "revoke_error": the web request
    // component's number of a failed revocation, else 0}, plus "shared":
    // true only when the grant was kept for that other record. True when
    // the record is gone, whatever the revocation gave; false with
    // {"error": code}, changing nothing: 7007 no such type, 7001 empty uid,
    // 7003 no record, 7002 the store failed or the record was linked anew
    // to another account meanwhile. A request with "revoke": false deletes
    // the record and revokes nothing.
    static bool unlinkSocialAccount(const Json::Value& request, Json::Value& result);

    // The event trail, newest first: request {optional "uid" and
    // "social_type" to filter, optional "limit" 1-1000 (default 100)}.
    // result: {"events": [{"at", "uid", "social_type", "event", "cause"},
    // ...]}; {"error": code} on failure: 7001 a limit outside 1-1000, 7002
    // the store could not be read.
    static bool linkEvents(const Json::Value& request, Json::Value& result);
    // Keeps the stored links alive (a daily timer's job): re-exchanges a
    // long-lived Facebook token within facebook_reexchange_days of its end,
    // and renews a Google refresh token idle for google_keepalive_days. It
    // never deletes: a refusal or failure is counted and kept in the trail.
    // options {optional "dry_run" (default false): send and write nothing,
    // list what is due}. result: {"checked", "renewed", "failed",
    // "requests", "lapsing": [{"uid", "social_type", "expires_at"}], and for
    // a dry run "due": [{"uid", "social_type", "action"}]}; {"error": code}
    // on failure: 7001 a "dry_run" that is not a boolean, 7002 the store
    // could not be read.
    static bool maintainLinks(const Json::Value& options, Json::Value& result);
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
