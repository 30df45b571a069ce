#include "exchange.h"

#include "kova_credrequest.h"
#include "kova_socialerror.h"

#include "lifecycle.h"
#include "platform/credrequest_access.h"
#include "platform/credrequest_outcome.h"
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
    RequestOptions options = requestOptions(settings);
    options.refusalReadByCaller = request.list != nullptr;
    KOVA::CredRequestAccess::process(web, true, options);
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

// The one read of a list answer. Facebook's refusal, which the component
// left unchecked in a 2xx answer, can only be in one that does not read as a
// page: a page's root holds no "error" member. A list of many kilobytes is
// then never searched for it.
void readList(Exchange& answer, ListReader read) {
    if (read == nullptr || !answer.urlAccepted || answer.error != KOVA::CRED_ERR_NONE) return;
    answer.list = read(answer.body);
    answer.listRead = true;
    if (answer.list.kind == ListRead::Page || !holdsOAuthRefusal(answer.body)) return;
    answer.error = KOVA::CRED_ERR_TOKEN_REFUSED;
    answer.listRead = false;
    answer.list = ListRead();
}

} // namespace

Exchange::~Exchange() {
    KOVA::CredRequestAccess::keepBody(body);
}

RequestOptions requestOptions(const Settings& settings, long timeoutSeconds) {
    RequestOptions options;
    options.timeoutSeconds = timeoutSeconds > 0 ? timeoutSeconds : settings.timeoutSeconds;
    options.caFile = settings.caFile;
    return options;
}

Exchange send(const WebRequest& request, const Settings& settings) {
    ThrottleScope* scope = ThrottleScope::current();
    if (scope == nullptr) {
        Exchange answer = perform(request, settings);
        readList(answer, request.list);
        return answer;
    }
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
    readList(answer, request.list);
    scope->heed(answer, unixNow());
    return answer;
}

} // namespace kova
