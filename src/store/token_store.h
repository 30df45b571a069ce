#ifndef KOVA_TOKEN_STORE_H
#define KOVA_TOKEN_STORE_H

// The token store's conditional record operations, for the library's own
// use after a provider has answered about a token: the record may have been
// linked anew by another process while the provider was asked, and that
// record must stay as it is. Statements, escaping, masking and log lines are
// those of the store's own operations.

#include <json/value.h>

#include <string>
#include <vector>

namespace kova {

// What the store knows of a record's access token (its state row, while the
// row's digest is that of the token): expiresAt 0 is unknown.
struct TokenState {
    long long expiresAt = 0;
    bool longLived = false;            // Facebook exchanged it for a long-lived token
    std::string scopes;                // the granted scopes, space-separated; "" unknown
    long long renewedAt = 0;           // the last link or renewal; 0 unknown
    long long dataAccessExpiresAt = 0; // Facebook's data access; 0 unknown
};

// The event trail's row that a record change writes in its transaction:
// `event` a name ("refused", "unlinked", ...), `cause` what led to it (the
// request and its answer: "token endpoint 400 invalid_grant"). Neither ever
// holds a token or a setting's value.
struct Trail {
    std::string event;
    std::string cause;
};

// What reading a pair's record found: the record, no record, or a store
// that could not be read (not created, not opened, or the query failed).
enum class StoreRead { Found, Absent, Failed };

// Reads the record of the request's (uid, social_type) into `record`
// ("access_token", "refresh_token", "social_id", "uid"); `record` is left
// as it was unless it is Found. Failures are logged as getToken logs them.
StoreRead readRecord(const Json::Value& request, Json::Value& record);

// The same, with the record's state row read in the same statement (what
// tokenState would tell of it); `state` is left as it was unless Found.
StoreRead readRecord(const Json::Value& request, Json::Value& record, TokenState& state);

// Deletes the record of the request's (uid, social_type) and its state row
// while the record still holds `heldAccessToken`, in one transaction. True
// when the statements ran, whether or not they matched; `deleted` (when
// given) tells whether the record was there to delete.
bool deleteTokenIfHeld(const Json::Value& request, const std::string& heldAccessToken,
                       bool* deleted, const Trail& trail);

// Sets the record's "access_token" from `record`, and its "refresh_token"
// when `record` holds a non-empty one, while the stored record of its (uid,
// social_type) still holds `heldAccessToken`, and in the same
// transaction gives it the state row of the new token (`renewed`: its
// expiry, 0 for unknown; scopes "" and data access 0 keep what the refreshed
// token's row knew) and the trail's "renewed" row with `cause`. True when
// the statements ran, whether or not they matched.
bool updateTokenIfHeld(const Json::Value& record, const std::string& heldAccessToken,
                       const TokenState& renewed = TokenState(),
                       const std::string& cause = "refresh");

// The state that counts for `accessToken` in the pair's state row; an
// unknown expiry when there is none, it is another token's, or the database
// has no state table.
TokenState tokenState(const Json::Value& request, const std::string& accessToken);

// Reads the request's record as SocialAccountHelper::getToken does and, in
// the same statement, the state that counts for its access token (as
// tokenState would tell it). False, with `record` and `state` untouched,
// when getToken would be false.
bool readLink(const Json::Value& request, Json::Value& record, TokenState& state);

// Stores a link: `record` ("uid", "social_type", "social_id",
// "access_token", optional "refresh_token") as a new record or in place of
// the pair's record, with its state row, in one transaction. An empty
// refresh token keeps the stored one only while the stored social id is the
// new one or empty: another account's refresh token is never kept. False
// (logged) leaves the store as it was. `stateKept` tells whether the state
// row was written.
bool storeLink(const Json::Value& record, const TokenState& linked, bool& stateKept);

// One row of the event trail for the pair of `pair` ("uid", "social_type")
// without a record change (a revocation's outcome, a failed maintenance
// step). False when the database has no trail or the row could not be
// written (logged).
bool recordEvent(const Json::Value& pair, const std::string& event, const std::string& cause);

// The trail's rows, newest first, at most `limit`, filtered by the
// optional "uid" and "social_type" of `filter`: {"at", "uid",
// "social_type", "event", "cause"} each. A database without the trail has
// none. False when the store could not be read.
bool readEvents(const Json::Value& filter, int limit, Json::Value& events);

// A record whose state row counts, as maintenance reads it.
struct StoredLink {
    std::string uid, socialType, accessToken, refreshToken;
    TokenState state;
};
// Every record whose state row counts. False when the store could not be read.
bool readLinks(std::vector<StoredLink>& links);

// Whether a record of `socialType` holds the non-empty `socialId` (the
// grant behind it is that record's too). False when the store could not be
// asked (logged); `shared` is then left false.
bool socialIdLinked(const std::string& socialType, const std::string& socialId, bool& shared);

// Deletes every record of `socialType` whose social id is `socialId`,
// whatever its uid, with its state row, in one transaction (a provider's
// callback names its user, not ours), each with a "callback" row in the
// trail whose cause names `callbackKind` ("deauthorize", "deletion"). False
// (logged) leaves the store as it was; `deleted` is the number of records
// removed.
bool deleteBySocialId(const std::string& socialType, const std::string& socialId,
                      const std::string& callbackKind, int& deleted);

// The lower-case hex SHA-256 of an access token, as the state row keeps it.
std::string tokenDigest(const std::string& accessToken);

} // namespace kova

#endif
