#include "exchange.h"

#include "kova_credrequest.h"

#include "platform/credrequest_access.h"

namespace kova {

RequestOptions requestOptions(const Settings& settings, long timeoutSeconds) {
    RequestOptions options;
    options.timeoutSeconds = timeoutSeconds > 0 ? timeoutSeconds : settings.timeoutSeconds;
    options.caFile = settings.caFile;
    return options;
}

Exchange send(const WebRequest& request, const Settings& settings) {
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
    return out;
}

} // namespace kova
