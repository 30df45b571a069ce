#ifndef KOVA_EXCHANGE_H
#define KOVA_EXCHANGE_H

// One provider request as data, and the one step that performs it. The
// providers build a WebRequest (roads.h), hand it to send(), and give the
// Exchange that comes back to a pure decision (decisions.h).

#include "answers/friend_list.h"
#include "platform/credrequest_access.h"
#include "settings.h"

#include <json/value.h>

#include <string>

namespace kova {

struct WebRequest {
    std::string method; // empty: GET, or POST with a form
    std::string url;
    Json::Value headers; // null: no header of the library's own
    Json::Value form;    // null: a GET; an object: a POST of these fields
    // A list request: send() reads a 2xx answer with this reader as it
    // arrives (Exchange::list), once. Null for every other request.
    ListReader list = nullptr;
};

// What came back, as the web request component reports it.
struct Exchange {
    Exchange() = default;
    Exchange(const Exchange&) = default;
    Exchange(Exchange&&) noexcept = default;
    Exchange& operator=(const Exchange&) = default;
    Exchange& operator=(Exchange&&) noexcept = default;
    // The body's memory goes back to the thread for its next answer.
    ~Exchange();

    bool urlAccepted = false;         // false: SetURL refused the URL, nothing was sent
    int error = 0;                    // GetError(): 0 after a success
    long status = 0;                  // GetStatus(): 0 when no status line arrived
    std::string body;                 // GetResponse(): also after a failing status
    std::string retryAfter;           // the answer's Retry-After, "" when absent
    std::string appUsage;             // X-App-Usage (Graph)
    std::string businessUseCaseUsage; // X-Business-Use-Case-Usage (Graph)
    bool throttled = false;           // a throttle held: nothing was sent, `error` is 7009
    // A list request's 2xx answer as WebRequest::list read it; `listRead`
    // is false when it was not read (a failure, or no reader).
    bool listRead = false;
    ListRead list;

    // The answer read as a page of a list: its root holds no "error" member.
    bool readAsPage() const { return listRead && list.kind == ListRead::Page; }
};

// The settings' part in a request: `timeoutSeconds` when positive, else the
// timeout_seconds setting; the ca_file setting.
RequestOptions requestOptions(const Settings& settings, long timeoutSeconds = 0);

// SetURL, SetMethod, then AddHeader or AddPostParam when given, and Process
// requiring success with the settings' options; then a list request's
// reader. Under a ThrottleScope
// (throttle.h) a throttle that holds for its provider and user refuses the
// request before anything is sent, and an answer that asks the app or the
// user to wait sets one.
Exchange send(const WebRequest& request, const Settings& settings);

} // namespace kova

#endif
