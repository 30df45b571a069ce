#ifndef KOVA_LIFECYCLE_H
#define KOVA_LIFECYCLE_H

// How long a link lives: what each provider can do, and does to vouch for a
// token handed in for linking, to revoke a grant on unlinking, and to renew a
// token whose known expiry is near. The factory (kovasocialaccount.cpp) calls
// these through each provider's table; each provider's unit holds its own.

#include "decisions.h"
#include "settings.h"

#include <json/value.h>

#include <string>

namespace KOVA {
class SocialAccount;
}

namespace kova {

// The current time in Unix seconds.
long long unixNow();

// A token the provider vouched for (code 0), as it is to be stored.
struct LinkVouch {
    int code = 0; // 0, 7005 or 7006
    std::string socialId;
    std::string accessToken;  // the token to store: Facebook's long-lived one when exchanged
    std::string refreshToken; // a renewal's rotated refresh token, stored in place of the record's
    long long expiresAt = 0;
    bool longLived = false;
    std::string scopes; // granted, space-separated; "" unknown
    long long dataAccessExpiresAt = 0;
};

// One provider's part in the life of a link. Each step takes the settings
// of the call that runs it.
struct ProviderLifecycle {
    Capabilities can;
    // Asks the provider about a token handed in for linking. `record` holds
    // "access_token" and, optionally, "refresh_token" and "social_id"; it is
    // not read from the store.
    LinkVouch (*vouch)(const Json::Value& record, const Settings& settings);
    // Revokes the grant behind the tokens of a record just deleted; where
    // the road has no revocation nothing is sent and nothing is revoked.
    Revocation (*revoke)(const Json::Value& record, const Settings& settings);
    // Renews the account's access token with its refresh token, without a
    // check first; on Renewed the account and its record (with its state
    // row) hold the new token. No refresh token is a definite refusal, with
    // nothing sent. Null unless `can.renewable`.
    Refresh (*renew)(KOVA::SocialAccount& account, const Settings& settings);
};

extern const ProviderLifecycle kFacebookLifecycle;
extern const ProviderLifecycle kGoogleLifecycle;

// The lifecycle of a social type of the registry ("Facebook", "Google");
// null for any other.
const ProviderLifecycle* lifecycleOf(const std::string& socialType);

// Google's renewal (the table's renew) with the cause its trail row names:
// "refresh" for a call's own, "maintenance" for the daily upkeep's.
Refresh renewGoogleAccount(KOVA::SocialAccount& account, const Settings& settings,
                           const std::string& cause);

// What the last refusal or failure of a provider request on this thread
// said, for the event trail ("token endpoint 400 invalid_grant"): the
// account class's layout is the library's ABI, so the cause travels beside
// it rather than in it.
void noteCause(std::string cause);
std::string notedCause();

// Maintenance's Facebook step: the fb_exchange_token exchange of the
// record's token; on success the record (while it still holds the token)
// and its state row hold the long-lived one, with the trail's "renewed"
// row, whose scopes and data access stay. NotSent: the road has no exchange,
// or the app id or secret is unset.
enum class Exchanged { Renewed, Failed, NotSent };
Exchanged reexchangeFacebookToken(const Json::Value& pair, const std::string& accessToken,
                                  const Settings& settings);

} // namespace kova

#endif
