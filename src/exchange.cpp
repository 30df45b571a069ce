/*
 * Runs one WebRequest through a fresh request component and reports the outcome as an Exchange,
 * judging nothing itself.
 */
#include "exchange.h"

#include "kova_credrequest.h"

#include "platform/credrequest_access.h"

namespace kova {

Exchange send(const WebRequest& request) {
    Exchange out;
    KOVA::CredRequest web;
    out.urlAccepted = web.SetURL(request.url);
    // Nothing was sent, so status stays 0 and body empty.
    if (!out.urlAccepted) {
        out.error = web.GetError();
        return out;
    }
    if (!request.method.empty()) web.SetMethod(request.method);
    if (!request.headers.isNull()) web.AddHeader(request.headers);
    if (!request.form.isNull()) web.AddPostParam(request.form);
    web.Process(true, 0);
    // A failure does not return early: decideRevocation, for one, needs the body of a 400.
    out.error = web.GetError();
    out.status = web.GetStatus();
    // The request dies here: its body is handed over, not copied.
    out.body = KOVA::CredRequestAccess::takeResponse(web);
    return out;
}

} // namespace kova
