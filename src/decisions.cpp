#include "decisions.h"

#include "throttle.h"

#include "json_util.h"
#include "kova_credrequest.h"
#include "kova_socialerror.h"

#include <algorithm>
#include <utility>

namespace kova {
namespace {

// The component's numbers that come with a whole answer of the given status;
// every other number (time-out, cut transfer, connection, TLS, cap) means the
// answer, if one had begun, never arrived whole.
bool completeAnswer(const Exchange& e) {
    if (!e.urlAccepted || e.status == 0) return false;
    switch (e.error) {
    case KOVA::CRED_ERR_NONE:
    case KOVA::CRED_ERR_HTTP_CLIENT:
    case KOVA::CRED_ERR_HTTP_SERVER:
    case KOVA::CRED_ERR_HTTP_STATUS:
    case KOVA::CRED_ERR_TOKEN_REFUSED:
        return true;
    default:
        return false;
    }
}

// Faults of the library's OAuth client, not of the user's refresh token: an
// unset, rotated or deleted client id or secret must not cost every user the
// link. "invalid_request" is what a form without a client id or secret gets.
bool clientFault(const std::string& error) {
    return error == "invalid_client" || error == "unauthorized_client" ||
           error == "unsupported_grant_type" || error == "deleted_client" ||
           error == "invalid_request";
}

// Statuses whose answer is the endpoint's verdict on the request; 408 and
// 429 ask for it again later, 3xx and 5xx say nothing of the token.
bool verdictStatus(long status) {
    if (status >= 200 && status <= 299) return true;
    return status >= 400 && status <= 499 && status != 408 && status != 429;
}

} // namespace

Probe probeOutcome(const Exchange& e) {
    if (!e.urlAccepted) return Probe::Failed;
    if (e.error == KOVA::CRED_ERR_NONE) return Probe::Accepted;
    return e.error == KOVA::CRED_ERR_TOKEN_REFUSED ? Probe::Refused : Probe::Failed;
}

bool facebookProfileOutcome(const Exchange& e, ProfileRead (*read)(const std::string&),
                            const std::string& pictureBase, const std::string& size,
                            Json::Value& result) {
    Json::Value& out = asObject(result);
    if (!e.urlAccepted) {
        out["error"] = e.error;
        return false;
    }
    // A refused token is reported here as a failed request, not as 7005.
    if (e.error != KOVA::CRED_ERR_NONE) {
        out["error"] = WEBAPI_SOCIAL_ERR_UNKNOWN;
        return false;
    }
    const ProfileRead profile = read(e.body);
    if (!profile.ok) {
        out["error"] = e.error;
        return false;
    }
    out["id"] = profile.id;
    out["name"] = profile.name;
    out["pic"] = pictureBase + profile.id + "/picture?width=" + size + "&height=" + size;
    return true;
}

bool googleProfileOutcome(const Exchange& e, ProfileRead (*read)(const std::string&),
                          const std::string& size, Json::Value& result,
                          std::string (*sized)(const std::string&, const std::string&)) {
    Json::Value& out = asObject(result);
    if (!e.urlAccepted) {
        out["error"] = e.error;
        return false;
    }
    if (e.error != KOVA::CRED_ERR_NONE) {
        out["error"] = e.error == KOVA::CRED_ERR_TOKEN_REFUSED ? WEBAPI_SOCIAL_ERR_TOKEN_INVALID
                                                               : WEBAPI_SOCIAL_ERR_UNKNOWN;
        return false;
    }
    const ProfileRead profile = read(e.body);
    if (!profile.ok) {
        out["error"] = WEBAPI_SOCIAL_ERR_UNKNOWN;
        return false;
    }
    out["id"] = profile.id;
    out["name"] = profile.name;
    out["pic"] = sized(profile.picture, size);
    return true;
}

namespace {

bool listOutcome(ListRead&& list, Json::Value& out, Json::Value& result) {
    switch (list.kind) {
    case ListRead::NotJson:
        out["error"] = WEBAPI_SOCIAL_ERR_UNKNOWN;
        return false;
    case ListRead::ProviderAnswer:
        // The provider's own error description goes to the caller as it came.
        result = std::move(list.answer);
        return false;
    case ListRead::Page:
        break;
    }
    out["data"] = std::move(list.page.entries);
    if (list.page.paged) out["next_token"] = list.page.nextToken;
    out["total"] = std::move(list.page.total);
    return true;
}

} // namespace

bool friendListOutcome(const Exchange& exchange, ListReader read, Json::Value& result) {
    Json::Value& out = asObject(result);
    if (!exchange.urlAccepted || exchange.error != 0) {
        out["error"] = exchange.error; // a refused token too: its own number
        return false;
    }
    return listOutcome(read(exchange.body), out, result);
}

bool friendListOutcome(Exchange&& exchange, ListReader read, Json::Value& result) {
    if (!exchange.listRead) return friendListOutcome(exchange, read, result);
    return listOutcome(std::move(exchange.list), asObject(result), result);
}

std::string sizedPicture(const std::string& url, const std::string& size) {
    if (url.empty()) return std::string();
    const auto query = url.rfind('?');
    // A URL without a query keeps all of itself and gets one.
    if (query == std::string::npos) return url + "?sz=" + size;
    return url.substr(0, query + 1) + "sz=" + size;
}

std::string sizedPhotoUrl(const std::string& url, const std::string& size) {
    if (url.empty() || url.find('?') != std::string::npos) return sizedPicture(url, size);
    const auto slash = url.rfind('/');
    const auto equals = url.rfind('=');
    const bool optionsAtEnd =
        equals != std::string::npos && (slash == std::string::npos || equals > slash) &&
        equals + 1 < url.size() &&
        url.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-",
                              equals + 1) == std::string::npos;
    if (!optionsAtEnd) return sizedPicture(url, size);
    if (size.empty()) return url;
    return url.substr(0, equals + 1) + "s" + size;
}

bool scopeInsufficient(const Exchange& e) {
    return e.urlAccepted && e.status == 403 && readAnswerError(e.body).scopeInsufficient;
}

std::string answerCause(const std::string& request, const Exchange& e) {
    if (!e.urlAccepted) return request + " url refused";
    if (e.status == 0) return request + " error " + std::to_string(e.error);
    const AnswerError error = readAnswerError(e.body);
    if (request == "graph" && error.code != 0) {
        std::string cause = request + " " + std::to_string(error.code);
        if (error.subcode != 0) cause += "/" + std::to_string(error.subcode);
        return cause;
    }
    std::string cause = request + " " + std::to_string(e.status);
    // Only what reads as an error's name ("invalid_grant", "UNAUTHENTICATED"):
    // whatever else an answer puts there stays out of the trail.
    const bool aName =
        !error.text.empty() && error.text.size() <= 40 &&
        error.text.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                     "ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string::npos;
    if (aName) cause += " " + error.text;
    return cause;
}

bool scopeKnownMissing(const std::string& scopes, const std::string& scope) {
    if (scopes.empty() || scope.empty()) return false;
    std::size_t at = 0;
    while (at <= scopes.size()) {
        const auto end = std::min(scopes.find(' ', at), scopes.size());
        if (scopes.compare(at, end - at, scope) == 0) return false;
        at = end + 1;
    }
    return true;
}

RefreshDecision decideRefresh(const Exchange& e, long long now) {
    RefreshDecision d;
    if (!completeAnswer(e)) return d; // an outage: nothing definite arrived
    TokenAnswer answer = readTokenAnswer(e.body);
    if (e.error == KOVA::CRED_ERR_NONE) {
        if (!answer.object) {
            d.note = RefreshNote::ParseError;
            return d;
        }
        if (answer.hasError) {
            d.note = RefreshNote::RefreshTokenRefused;
        } else if (answer.accessToken.empty()) {
            // A success without a token is no renewal: storing "" would replace
            // the stored token with nothing and report the refusal as accepted.
            d.note = RefreshNote::NoAccessToken;
            return d;
        } else {
            d.outcome = Refresh::Renewed;
            d.accessToken.swap(answer.accessToken);
            d.refreshToken.swap(answer.refreshToken);
            d.expiresAt = expiryFrom(answer.expiresIn, now);
            d.scope.swap(answer.scope);
            return d;
        }
    }
    // An error answer: only the endpoint's own word on the refresh token
    // ends the link. A page that does not parse (Google has answered rate
    // limits with a 403 HTML page), a passing outage and the client's own
    // faults leave it.
    if (!verdictStatus(e.status) || !answer.object) return d;
    d.clientRefused = clientFault(answer.error);
    if (answer.error == "invalid_grant") d.outcome = Refresh::Refused;
    return d;
}

long long expiryFrom(long long expiresIn, long long now) {
    constexpr long long kTenYears = 315360000;
    return expiresIn >= 1 && expiresIn <= kTenYears ? now + expiresIn : 0;
}

// ---------------------------------------------------------------- token lifecycle

bool isFresh(long long expiresAt, long long now, long long margin) {
    return expiresAt > 0 && now + margin < expiresAt;
}

TokenUse decideTokenUse(TokenCheck check, bool renewable, long long expiresAt, long long now,
                        long long margin) {
    if (check == TokenCheck::Always || expiresAt <= 0) return TokenUse::Check;
    if (isFresh(expiresAt, now, margin)) return TokenUse::HandOut;
    // A token that cannot be renewed here: its check tells whether it still
    // works.
    return renewable ? TokenUse::Renew : TokenUse::Check;
}

bool handOutDespiteOutage(long long expiresAt, long long now) {
    return expiresAt > 0 && now < expiresAt;
}

Refusal decideRefusal(TokenCheck check, bool renewable, const Exchange& e) {
    if (check == TokenCheck::Always || probeOutcome(e) != Probe::Refused) return Refusal::None;
    return renewable ? Refusal::Renew : Refusal::Delete;
}

Asked askedOutcome(const Exchange& e, bool parsed) {
    if (!completeAnswer(e) || !parsed) return Asked::Unreachable;
    switch (e.error) {
    case KOVA::CRED_ERR_NONE:
        return Asked::Answered;
    case KOVA::CRED_ERR_TOKEN_REFUSED:
        return Asked::Refused;
    case KOVA::CRED_ERR_HTTP_CLIENT:
        // A rate limit or a request time-out says nothing about the token.
        return e.status == 408 || e.status == 429 ? Asked::Unreachable : Asked::Refused;
    default:
        return Asked::Unreachable;
    }
}

namespace {

Vouch vouchFailure(Asked asked) {
    Vouch v;
    v.code = asked == Asked::Refused ? WEBAPI_SOCIAL_ERR_TOKEN_INVALID
                                     : WEBAPI_SOCIAL_ERR_REQUEST_FAILED;
    return v;
}

} // namespace

Vouch decideDebugToken(const Exchange& e, const std::string& appId) {
    const DebugTokenRead read = readDebugToken(e.body);
    const Asked asked = askedOutcome(e, read.object);
    // The request carries the app token: Graph's own error object is about
    // that token or its proof (code 190 included, which the component calls
    // a refused token), never about the user's. An outage's error (5xx, 429)
    // is only an outage.
    if (read.appError && asked != Asked::Unreachable) {
        Vouch v = vouchFailure(Asked::Unreachable);
        v.appRefused = true;
        return v;
    }
    if (asked != Asked::Answered) return vouchFailure(asked);
    Vouch v;
    if (!read.isValid || appId.empty() || read.appId != appId ||
        (read.typeGiven && read.type != "USER") || read.userId.empty()) {
        v.code = WEBAPI_SOCIAL_ERR_TOKEN_INVALID;
        return v;
    }
    v.socialId = read.userId;
    v.expiresAt = read.expiresAt;
    v.scopes = read.scopes;
    v.dataAccessExpiresAt = read.dataAccessExpiresAt;
    return v;
}

Vouch decideGraphCheck(const Exchange& e) {
    const GraphIdRead read = readGraphId(e.body);
    const Asked asked = askedOutcome(e, read.object);
    if (asked != Asked::Answered) return vouchFailure(asked);
    // Accepted, but naming nobody: whatever answered is not Graph as the
    // link needs it, and a record without a social id would be stored.
    if (read.id.empty()) return vouchFailure(Asked::Unreachable);
    Vouch v;
    v.socialId = read.id;
    return v;
}

Vouch decideTokenInfo(const Exchange& e, const std::string& clientId, long long now) {
    const TokenInfoRead read = readTokenInfo(e.body);
    const Asked asked = askedOutcome(e, read.object);
    if (asked != Asked::Answered) return vouchFailure(asked);
    Vouch v;
    if (read.sub.empty() || (!clientId.empty() && read.aud != clientId && read.azp != clientId)) {
        v.code = WEBAPI_SOCIAL_ERR_TOKEN_INVALID;
        return v;
    }
    v.socialId = read.sub;
    v.expiresAt = expiryFrom(read.expiresIn, now);
    v.scopes = read.scope;
    return v;
}

LongLived decideExchange(const Exchange& e, long long now) {
    LongLived out;
    const TokenAnswer answer = readTokenAnswer(e.body);
    if (askedOutcome(e, answer.object) != Asked::Answered) return out;
    if (answer.hasError || answer.accessToken.empty()) return out;
    out.accessToken = answer.accessToken;
    out.expiresAt = expiryFrom(answer.expiresIn, now);
    return out;
}

namespace {

bool rateLimited(const Exchange& e) {
    const ThrottleOrder order = decideThrottle(e, true, 0);
    return order.appSeconds > 0 || order.userSeconds > 0;
}

} // namespace

CodeGrant decideCodeGrant(const Exchange& e, bool google) {
    CodeGrant g;
    g.code = WEBAPI_SOCIAL_ERR_REQUEST_FAILED;
    TokenAnswer answer = readTokenAnswer(e.body);
    const Asked asked = askedOutcome(e, answer.object);
    if (asked == Asked::Unreachable) return g;
    if (asked == Asked::Refused) {
        if (google) {
            g.clientRefused = clientFault(answer.error);
            if (answer.error == "invalid_grant") g.code = WEBAPI_SOCIAL_ERR_TOKEN_INVALID;
        } else if (answer.hasError && !rateLimited(e)) {
            // Graph's rate limits come as error objects too; they refuse no code.
            g.code = WEBAPI_SOCIAL_ERR_TOKEN_INVALID;
        }
        return g;
    }
    if (!answer.object || answer.hasError || answer.accessToken.empty()) return g;
    g.code = 0;
    g.accessToken.swap(answer.accessToken);
    g.refreshToken.swap(answer.refreshToken);
    return g;
}

Revocation decideRevocation(const Exchange& e, bool invalidTokenRevocationIsDone) {
    Revocation r;
    if (e.urlAccepted && e.error == KOVA::CRED_ERR_NONE) {
        r.revoked = true;
        return r;
    }
    if (invalidTokenRevocationIsDone && completeAnswer(e) && e.status == 400 &&
        readTokenAnswer(e.body).error == "invalid_token") {
        r.revoked = true;
        return r;
    }
    r.error = e.error != KOVA::CRED_ERR_NONE ? e.error : KOVA::CRED_ERR_INTERNAL;
    return r;
}

} // namespace kova
