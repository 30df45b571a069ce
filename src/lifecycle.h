#ifndef KOVA_LIFECYCLE_H
#define KOVA_LIFECYCLE_H

// How long a link lives: what each provider does to vouch for a token handed
// in for linking, to revoke a grant on unlinking, and to renew a Google token
// whose known expiry is near. The factory (kovasocialaccount.cpp) calls these;
// each provider's unit holds its own.

#include "decisions.h"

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
};

// `record` holds "access_token" and, optionally, "refresh_token" and
// "social_id"; the record is not read from the store.
LinkVouch facebookLinkVouch(const Json::Value& record);
LinkVouch googleLinkVouch(const Json::Value& record);

// Revokes the grant behind the tokens of a record just deleted; on the
// classic road nothing is sent and nothing is revoked.
Revocation facebookRevokeGrant(const Json::Value& record);
Revocation googleRevokeGrant(const Json::Value& record);

// Renews the account's access token with its refresh token, without a check
// first; on Renewed the account and its record (with its state row) hold the
// new token. No refresh token is a definite refusal, with nothing sent.
Refresh renewGoogleAccount(KOVA::SocialAccount& account);

} // namespace kova

#endif
