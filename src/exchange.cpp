#include "exchange.h"

#include "kova_credrequest.h"

namespace kova {

Exchange send(const WebRequest& request) {
    Exchange out;
    KOVA::CredRequest web;
    out.urlAccepted = web.SetURL(request.url);
    if (!out.urlAccepted) {
        out.error = web.GetError();
        return out;
    }
    if (!request.headers.isNull()) web.AddHeader(request.headers);
    if (!request.form.isNull()) web.AddPostParam(request.form);
    web.Process(true, 0);
    out.error = web.GetError();
    out.status = web.GetStatus();
    out.body = web.GetResponse();
    return out;
}

} // namespace kova
