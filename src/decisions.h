#ifndef KOVA_DECISIONS_H
#define KOVA_DECISIONS_H

// What an exchange with a provider means, decided without I/O: the
// component's number, the status and the body in; a result or a code out.
// Both roads share these; the road only decides which request is sent and
// which reader reads its answer (roads.h).

#include "answers/answers.h"
#include "exchange.h"
#include "settings.h"

#include <json/value.h>

#include <string>

namespace kova {

// A token check's probe (Facebook's check, Google's before any refresh).
enum class Probe {
    Accepted, // the provider accepted the token
    Refused,  // the provider refused it (14)
    Failed,   // the URL was refused, or the request failed otherwise
};
Probe probeOutcome(const Exchange& exchange);

// Facebook's profile: a failed request gives 7000 (a refused token too), a
// body that holds no profile the component's number (0 after a success).
// "pic" is `pictureBase` + id + "/picture?width=S&height=S".
bool facebookProfileOutcome(const Exchange& exchange, ProfileRead (*read)(const std::string&),
                            const std::string& pictureBase, const std::string& size,
                            Json::Value& result);

// Google's picture URL at a size: the text after its last "?" becomes
// "sz=" + size; a URL without "?" gets "?sz=" + size; no URL gives "".
std::string sizedPicture(const std::string& url, const std::string& size);

// Google's profile: a refused token gives 7005, any other failure 7000.
// "pic" is the picture URL sized by `sized` (sizedPicture, or
// sizedPhotoUrl on the current road).
bool googleProfileOutcome(const Exchange& exchange, ProfileRead (*read)(const std::string&),
                          const std::string& size, Json::Value& result,
                          std::string (*sized)(const std::string&,
                                               const std::string&) = sizedPicture);

// The friend list's outcome: a failed request gives "error" = the
// component's number (a refused token too: 14), an answer that is not JSON
// 7000, a provider answer replaces the whole result; a page sets "data",
// "total" and, on a paged road, "next_token". Other members of `result` stay.
bool friendListOutcome(const Exchange& exchange, ListReader read, Json::Value& result);
// The same for an exchange handed over: the read send() made of it
// (WebRequest::list) is taken, and the body is not read again.
bool friendListOutcome(Exchange&& exchange, ListReader read, Json::Value& result);

// Today's Google photo URLs carry their size in the last path segment
// (".../a/ACg8oc...=s100", "=w96-h96-c"): a URL without "?" whose last
// segment ends with "=" and size options gets "=s" + size there (unchanged
// when size is empty); any other URL is sized as sizedPicture does.
std::string sizedPhotoUrl(const std::string& url, const std::string& size);

// Whether a People API answer to the friend list says that the token lacks
// the scope (a 403 naming ACCESS_TOKEN_SCOPE_INSUFFICIENT or
// insufficientPermissions).
bool scopeInsufficient(const Exchange& exchange);

// What the event trail says of an answer: `request` and what came back,
// such as "token endpoint 400 invalid_grant", "graph 190/460" (Graph's code
// and subcode) or "people api 401 UNAUTHENTICATED"; "... error N" when no
// answer arrived (the component's number). Never a token: only numbers and
// the answer's own error names.
std::string answerCause(const std::string& request, const Exchange& exchange);

// The friends scope is known to be missing: `scopes` (space-separated) is
// known and does not hold `scope`.
bool scopeKnownMissing(const std::string& scopes, const std::string& scope);

// The refresh-token grant's answer.
enum class Refresh {
    Renewed, // a new access token came back
    Refused, // the endpoint definitely refused the refresh token: 7005, the record goes
    Outage,  // anything else: 7006, the record stays
};
// What the refresh logs beside "process errorno: %d" (which a failed request
// always logs).
enum class RefreshNote {
    None,
    ParseError,          // "parse json error"
    RefreshTokenRefused, // "refresh token is invalid"
    NoAccessToken,       // "refresh answer holds no access token"
};
struct RefreshDecision {
    Refresh outcome = Refresh::Outage;
    RefreshNote note = RefreshNote::None;
    // The answer names a fault of the library's own OAuth client: logs
    // "token endpoint refused the client".
    bool clientRefused = false;
    std::string accessToken;  // Renewed only
    std::string refreshToken; // Renewed only: a rotated refresh token, or ""
    long long expiresAt = 0;  // Renewed only: from the answer's "expires_in", 0 when absent
    std::string scope;        // Renewed only: the answer's "scope", "" when absent
};

// A definite refusal is a complete answer with a 2xx status or a 4xx other
// than 408 and 429 whose body is an object with "error": "invalid_grant"
// (RFC 6749 section 5.2). Every other error text, status or body, and a
// request that did not end with a whole answer (timed out or cut, even after
// a status line; told apart by the component's number), is an outage.
RefreshDecision decideRefresh(const Exchange& exchange, long long now);

// When a token given `expiresIn` seconds at `now` expires: a whole number
// of seconds from 1 to ten years counts, anything else (none, 0, more) is an
// unknown expiry (0). Every expiry the library keeps is counted here.
long long expiryFrom(long long expiresIn, long long now);

// What a provider can do with a link, as the decisions ask it: named
// capabilities, not the provider's name.
struct Capabilities {
    // A token the provider refused, or whose known expiry is near, is renewed
    // with the record's refresh token, without the user.
    bool renewable = false;
    // A revocation answered 400 "invalid_token" is done: the grant is gone
    // already.
    bool invalidTokenRevocationIsDone = false;
};

// ---------------------------------------------------------------- token lifecycle

// A token is fresh while now + margin is before its known expiry (0: unknown).
bool isFresh(long long expiresAt, long long now, long long margin);

// What the factory does with a stored token before handing out its account.
enum class TokenUse {
    HandOut, // fresh: no provider request
    Renew,   // a known, renewable token that is not fresh: renewed without the check
    Check,   // asked as the check always asks
};
TokenUse decideTokenUse(TokenCheck check, bool renewable, long long expiresAt, long long now,
                        long long margin);

// A renewal of a known token met an outage (7006): the token is still handed
// out while it has not yet expired.
bool handOutDespiteOutage(long long expiresAt, long long now);

// What a refusal (the component's 14) of a profile or friend-list request
// leads to under the policy.
enum class Refusal {
    None,   // not refused, or token_check = always: the result as it is
    Renew,  // renewable: renew once and repeat the request with the new token
    Delete, // not renewable: the record goes (while it holds the refused token)
};
Refusal decideRefusal(TokenCheck check, bool renewable, const Exchange& exchange);

// Whether a provider asked about a token for linking vouched for it.
enum class Asked {
    Answered,    // a 2xx answer, for its reader to judge
    Refused,     // the provider refused the token: 7005
    Unreachable, // not reached, time-out, 5xx, 429, 408, a URL refused: 7006
};
// A body that does not parse says nothing of the token, whatever its status
// (a captive portal's page, a proxy's 403): only an answer that is JSON can
// be a refusal. `parsed` tells whether the body is a JSON object.
Asked askedOutcome(const Exchange& exchange, bool parsed);

// A provider's word on a token handed in for linking: `code` 0 when it
// vouches for it, else 7005 or 7006.
struct Vouch {
    int code = 0;
    std::string socialId;
    long long expiresAt = 0; // 0: unknown
    std::string scopes;      // granted, space-separated; "" unknown
    long long dataAccessExpiresAt = 0;
    // debug_token answered with an error of its own: Graph refused the app
    // token or its proof, which is the app's fault (7006), not the user's.
    bool appRefused = false;
};

// Facebook's debug_token: valid, issued to `appId`, a user token.
Vouch decideDebugToken(const Exchange& exchange, const std::string& appId);
// Facebook's token check: the accepted answer must name the user with a
// non-empty "id" text.
Vouch decideGraphCheck(const Exchange& exchange);
// Google's tokeninfo: a subject and, when `clientId` is set, issued to it.
Vouch decideTokenInfo(const Exchange& exchange, const std::string& clientId, long long now);

// Facebook's fb_exchange_token answer: the long-lived token and its expiry,
// or an empty token when the exchange did not give one.
struct LongLived {
    std::string accessToken;
    long long expiresAt = 0;
};
LongLived decideExchange(const Exchange& exchange, long long now);

// The authorization-code grant's answer: the tokens (code 0), a refused code
// (7005: Google's "invalid_grant", or a Graph error object in a refusing
// answer), or a provider that could not be asked or gave no token (7006).
struct CodeGrant {
    int code = 0;
    std::string accessToken;
    std::string refreshToken;   // "" when the answer has none
    bool clientRefused = false; // Google named a fault of the library's own client
};
CodeGrant decideCodeGrant(const Exchange& exchange, bool google);

// A revocation: true on a 2xx answer, and on a 400 "invalid_token" where
// that counts as done (Capabilities); `error` the component's number
// otherwise.
struct Revocation {
    bool revoked = false;
    int error = 0;
};
Revocation decideRevocation(const Exchange& exchange, bool invalidTokenRevocationIsDone);

} // namespace kova

#endif
