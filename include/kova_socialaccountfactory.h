#ifndef KOVA_SOCIALACCOUNTFACTORY_H
#define KOVA_SOCIALACCOUNTFACTORY_H

#include <json/value.h>

#include <atomic>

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
    // The code of the last failed createSocialAccount, linkSocialAccount or
    // unlinkSocialAccount; 7007 before any failure.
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

private:
    static std::atomic<_WEBAPI_SOCIAL_ERR> _errorCode;
};

} // namespace KOVA

#endif
