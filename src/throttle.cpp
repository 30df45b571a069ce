#include "throttle.h"

#include "kova_socialerror.h"

#include "json_util.h"
#include "log.h"
#include "no_throw.h"
#include "store/throttles.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace kova {
namespace {

// ------------------------------------------------------------ decisions

bool allDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

// A Graph error body is small; a large 2xx page is never read twice for it.
constexpr std::size_t kMaxErrorBody = 64u * 1024u;

int graphErrorCode(const Exchange& answer) {
    // A page of a list, read already, holds no "error" member at its root.
    if (answer.readAsPage() || answer.body.size() > kMaxErrorBody ||
        answer.body.find("\"error\"") == std::string::npos)
        return 0;
    Json::Value parsed;
    if (!parseJson(answer.body, parsed)) return 0;
    const Json::Value& code = member(member(parsed, "error"), "code");
    return code.isInt() ? code.asInt() : 0;
}

bool figureAtLimit(const Json::Value& object) {
    for (const char* key : {"call_count", "total_cputime", "total_time"}) {
        const Json::Value& figure = member(object, key);
        if (figure.isNumeric() && figure.asDouble() >= 95.0) return true;
    }
    return false;
}

} // namespace

long long retryAfterSeconds(const std::string& header, long long now) {
    long long seconds = kRetryAfterDefault;
    if (allDigits(header)) {
        // Longer than the ceiling is the ceiling, however many digits.
        seconds = header.size() > 6 ? kRetryAfterMax : std::stoll(header);
    } else if (!header.empty()) {
        // libcurl reads the three HTTP date formats.
        const time_t date = curl_getdate(header.c_str(), nullptr);
        if (date != -1) seconds = std::max(0LL, static_cast<long long>(date) - now);
    }
    return std::min(seconds, kRetryAfterMax);
}

bool usageNearLimit(const std::string& header) {
    if (header.empty()) return false;
    Json::Value usage;
    if (!parseJson(header, usage) || !usage.isObject()) return false;
    if (figureAtLimit(usage)) return true; // X-App-Usage: one object
    // X-Business-Use-Case-Usage: business id -> [usage objects].
    for (const Json::Value& perBusiness : usage) {
        if (!perBusiness.isArray()) continue;
        for (const Json::Value& entry : perBusiness)
            if (figureAtLimit(entry)) return true;
    }
    return false;
}

ThrottleOrder decideThrottle(const Exchange& answer, bool facebook, long long now) {
    ThrottleOrder order;
    if (answer.throttled || !answer.urlAccepted) return order;
    if (answer.status == 429) order.userSeconds = retryAfterSeconds(answer.retryAfter, now);
    if (!facebook) return order;
    if (usageNearLimit(answer.appUsage) || usageNearLimit(answer.businessUseCaseUsage))
        order.appSeconds = kGraphLimitWait;
    switch (graphErrorCode(answer)) {
    case 4: // the app's request limit
        order.appSeconds = kGraphLimitWait;
        break;
    case 17:  // the user's request limit
    case 32:  // a page's request limit
    case 613: // calls within one hour exceeded
        order.userSeconds = std::max(order.userSeconds, kGraphLimitWait);
        break;
    default:
        break;
    }
    return order;
}

// ------------------------------------------------------------ the scope

namespace {
thread_local ThrottleScope* t_scope = nullptr;
}

ThrottleScope::ThrottleScope(const char* provider, const std::string& uid) noexcept
    : _provider(provider), _uid(uid), _outer(t_scope) {
    t_scope = this;
    store::openThrottleSlot(provider, uid);
}

ThrottleScope::~ThrottleScope() {
    t_scope = _outer;
    // An outer call's slot is not reopened: its next check reads the table.
    store::closeThrottleSlot();
}

ThrottleScope* ThrottleScope::current() {
    return t_scope;
}

long long ThrottleScope::heldFor(long long now) const {
    const long long until = throttledUntil(_provider, _uid, now);
    return until > now ? until - now : 0;
}

void ThrottleScope::heed(const Exchange& answer, long long now) {
    const bool facebook = std::string(_provider) == "Facebook";
    const ThrottleOrder order = decideThrottle(answer, facebook, now);
    if (order.appSeconds > 0) recordThrottle(_provider, std::string(), now + order.appSeconds, now);
    // Without a user, a user's throttle would fall on the whole app.
    if (order.userSeconds > 0 && !_uid.empty())
        recordThrottle(_provider, _uid, now + order.userSeconds, now);
}

void ThrottleScope::noteRefused(long long seconds) {
    for (ThrottleScope* scope = this; scope != nullptr; scope = scope->_outer)
        scope->_retryAfter = std::max(scope->_retryAfter, seconds);
}

void markThrottled(Json::Value& result, long long retryAfter) noexcept {
    noThrow(false, [&] {
        Json::Value& out = asObject(result);
        out["error"] = WEBAPI_SOCIAL_ERR_THROTTLED;
        out["retry_after"] = static_cast<Json::Int64>(retryAfter);
        return true;
    });
}

} // namespace kova
