#include "exchange.h"

#include "kova_credrequest.h"
#include "kova_socialerror.h"

#include "lifecycle.h"
#include "platform/credrequest_access.h"
#include "throttle.h"

namespace kova {
namespace {

Exchange perform(const WebRequest& request, const Settings& settings) {
    Exchange out;
    KOVA::CredRequest web;
    out.urlAccepted = web.SetURL(request.url);
    if (!out.urlAccepted) {
        out.error = web.GetError();
        return out;
    }
    if (!request.method.empty()) web.SetMethod(request.method);
    if (!request.headers.isNull()) web.AddHeader(request.headers);
    if (!request.form.isNull()) web.AddPostParam(request.form);
    KOVA::CredRequestAccess::process(web, true, requestOptions(settings));
    out.error = web.GetError();
    out.status = web.GetStatus();
    // The request dies here: its body is handed over, not copied.
    out.body = KOVA::CredRequestAccess::takeResponse(web);
    KOVA::AnswerHeaders headers = KOVA::CredRequestAccess::takeHeaders(web);
    out.retryAfter.swap(headers.retryAfter);
    out.appUsage.swap(headers.appUsage);
    out.businessUseCaseUsage.swap(headers.businessUseCaseUsage);
    return out;
}

} // namespace

RequestOptions requestOptions(const Settings& settings, long timeoutSeconds) {
    RequestOptions options;
    options.timeoutSeconds = timeoutSeconds > 0 ? timeoutSeconds : settings.timeoutSeconds;
    options.caFile = settings.caFile;
    return options;
}

Exchange send(const WebRequest& request, const Settings& settings) {
    ThrottleScope* scope = ThrottleScope::current();
    if (scope == nullptr) return perform(request, settings);
    // Read before every request: another process's throttle holds at once.
    const long long wait = scope->heldFor(unixNow());
    if (wait > 0) {
        scope->noteRefused(wait);
        Exchange refused;
        refused.urlAccepted = true;
        refused.error = WEBAPI_SOCIAL_ERR_THROTTLED;
        refused.throttled = true;
        return refused;
    }
    Exchange answer = perform(request, settings);
    scope->heed(answer, unixNow());
    return answer;
}

} // namespace kova
