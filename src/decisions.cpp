#include "decisions.h"

#include "json_util.h"
#include "kova_credrequest.h"
#include "kova_socialerror.h"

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
// unset or rotated client id or secret must not cost every user the link.
bool clientFault(const std::string& error) {
    return error == "invalid_client" || error == "unauthorized_client" ||
           error == "unsupported_grant_type";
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
                          const std::string& size, Json::Value& result) {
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
    out["pic"] = sizedPicture(profile.picture, size);
    return true;
}

bool friendListOutcome(const Exchange& exchange, ListReader read, Json::Value& result) {
    Json::Value& out = asObject(result);
    if (!exchange.urlAccepted || exchange.error != 0) {
        out["error"] = exchange.error; // a refused token too: its own number
        return false;
    }
    ListRead list = read(exchange.body);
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

std::string sizedPicture(const std::string& url, const std::string& size) {
    if (url.empty()) return std::string();
    const auto query = url.rfind('?');
    // A URL without a query keeps all of itself and gets one.
    if (query == std::string::npos) return url + "?sz=" + size;
    return url.substr(0, query + 1) + "sz=" + size;
}

RefreshDecision decideRefresh(const Exchange& e) {
    RefreshDecision d;
    if (!completeAnswer(e)) return d; // an outage: nothing definite arrived
    const TokenAnswer answer = readTokenAnswer(e.body);
    if (e.error == KOVA::CRED_ERR_NONE) {
        if (!answer.object) {
            d.note = RefreshNote::ParseError;
            return d;
        }
        if (answer.hasError) {
            d.outcome = Refresh::Refused;
            d.note = RefreshNote::RefreshTokenRefused;
            return d;
        }
        // A success without a token is no renewal: storing "" would replace
        // the stored token with nothing and report the refusal as accepted.
        if (answer.accessToken.empty()) {
            d.note = RefreshNote::NoAccessToken;
            return d;
        }
        d.outcome = Refresh::Renewed;
        d.accessToken = answer.accessToken;
        return d;
    }
    // A 2xx that still failed: an error object the component took for a
    // refused token (Facebook's code 190 shape). Its "error" is the verdict.
    if (e.status >= 200 && e.status <= 299) {
        if (answer.object && answer.hasError) d.outcome = Refresh::Refused;
        return d;
    }
    // Time-out and rate limit: ask again later.
    if (e.status < 400 || e.status > 499 || e.status == 408 || e.status == 429) return d;
    if (answer.object && clientFault(answer.error)) {
        d.note = RefreshNote::ClientRefused;
        return d;
    }
    d.outcome = Refresh::Refused;
    return d;
}

} // namespace kova
