#ifndef KOVA_PLATFORM_CREDREQUEST_OUTCOME_H
#define KOVA_PLATFORM_CREDREQUEST_OUTCOME_H

// What the end of one web request means, decided without I/O: how curl's
// transfer ended in, the error number CredRequest::GetError() reports out.

#include <curl/curl.h>

#include <string>

namespace kova {

// How a transfer ended, as curl and the body's sink saw it.
struct Transfer {
    CURLcode code = CURLE_OK; // curl_easy_perform's result
    long status = 0;          // the last status line's code; 0 when none arrived
    bool overCap = false;     // the body grew past the cap, and the sink stopped it
    bool outOfMemory = false; // the sink could not store the body
};

struct RequestOutcome {
    int error = 0;        // a KOVA::CredRequestError number
    bool keepBody = true; // false: the body is cut or capped, and no answer
};

// A failed transfer gives the number of what failed and drops the body. An
// answer that came whole is a refused token (14) on status 401 or when its
// body holds Facebook's OAuth refusal, whatever the status; otherwise a
// status outside 2xx is its CRED_ERR_HTTP_* number when `requireSuccess`,
// and a success when not. `refusalReadByCaller`: the body of a 2xx answer is
// not looked at here (RequestOptions).
RequestOutcome requestOutcome(const Transfer& transfer, const std::string& body,
                              bool requireSuccess, bool refusalReadByCaller = false);

// Facebook's answer to a dead token, {"error": {"code": 190, ...}}, in a body.
bool holdsOAuthRefusal(const std::string& body);

} // namespace kova

#endif
