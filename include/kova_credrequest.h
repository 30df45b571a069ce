#ifndef KOVA_CREDREQUEST_H
#define KOVA_CREDREQUEST_H

#include <json/value.h>

#include <memory>
#include <string>

#include "kova_export.h"

namespace KOVA {

// Error numbers of CredRequest::GetError(). 14 is the provider refusing the
// access token; none of the others is 14 or in 7000-7999.
enum CredRequestError : int {
    CRED_ERR_NONE = 0,           // the last request succeeded (or none ran yet)
    CRED_ERR_INVALID_URL = 1,    // SetURL refused the URL (scheme, host, syntax)
    CRED_ERR_NO_URL = 2,         // Process without an accepted URL
    CRED_ERR_INVALID_HEADER = 3, // a header name or value that cannot be sent as it is
    CRED_ERR_INVALID_FORM = 4,   // form fields that are not an object of strings
    CRED_ERR_CONNECT = 5,        // host not resolved, or connection refused
    CRED_ERR_TLS = 6,            // TLS handshake or certificate check failed
    CRED_ERR_TIMEOUT = 7,        // the request did not end within timeout_seconds
    CRED_ERR_TOO_LARGE = 8,      // the answer body is larger than 16 MiB
    CRED_ERR_TRANSFER = 9,       // the connection broke, or the answer was malformed
    CRED_ERR_HTTP_CLIENT = 10,   // a 4xx status other than a refused token
    CRED_ERR_HTTP_SERVER = 11,   // a 5xx status
    CRED_ERR_HTTP_STATUS = 12,   // any other status that is not 2xx
    CRED_ERR_OUT_OF_MEMORY = 13,
    CRED_ERR_TOKEN_REFUSED = 14,  // HTTP 401, or Facebook's OAuth error object (code 190)
    CRED_ERR_INTERNAL = 15,       // libcurl could not be set up
    CRED_ERR_INVALID_METHOD = 16, // SetMethod refused the method
};

// The name of an error number ("CRED_ERR_TIMEOUT"), "CRED_ERR_UNKNOWN" for others.
KOVA_EXPORT const char* CredRequestErrorName(int error);

// One HTTP request to a provider: SetURL, optionally SetMethod, at most one
// of AddHeader or AddPostParam, Process, then GetResponse or GetError.
//
// Only https URLs are accepted, with certificate and host-name checks; plain
// http only to a loopback host. The whole request is bounded by the
// timeout_seconds setting and an answer body by 16 MiB. Connections are kept
// alive between requests made on the same thread.
//
// Ownership: the caller's, usually on the stack; not copyable.
// Thread-safety: one object, one thread, one request at a time.
class KOVA_EXPORT CredRequest {
public:
    CredRequest();
    ~CredRequest();

    CredRequest(const CredRequest&) = delete;
    CredRequest& operator=(const CredRequest&) = delete;

    // false (CRED_ERR_INVALID_URL) for a URL that may not be used; it also
    // drops the URL accepted before, so Process then fails without sending.
    bool SetURL(const std::string& url);
    // Members are header names with string values (numbers and booleans are
    // sent as text); all are sent, an empty value as an empty header. A name
    // that is not an HTTP token, a value holding CR, LF or NUL, or a member
    // that is null, an array or an object: false, and Process then fails
    // with CRED_ERR_INVALID_HEADER before connecting.
    bool AddHeader(const Json::Value& headers);
    // Members are form fields with string values; the request becomes a POST
    // carrying them form-encoded, in jsoncpp's (sorted) member order. Values
    // that cannot be sent: false, and Process fails with CRED_ERR_INVALID_FORM.
    bool AddPostParam(const Json::Value& params);
    // "GET" (the default; a POST once AddPostParam gave fields), "POST", or
    // "DELETE" (which sends the form fields, if any, as its body). Any other
    // method: false, and Process then fails with CRED_ERR_INVALID_METHOD
    // before connecting.
    bool SetMethod(const std::string& method);
    // requireSuccess: a status outside 2xx is a failure (CRED_ERR_HTTP_*).
    //   Without it, an answer with any status is a success (true, GetError()
    //   0; read GetStatus()), except a refused token: that is always false
    //   with CRED_ERR_TOKEN_REFUSED, whatever the status.
    // timeoutSeconds: 0 for the timeout_seconds setting; bounds the whole
    //   request, connecting included.
    bool Process(bool requireSuccess, int timeoutSeconds);
    // The answer body of the last request, also after a failing status;
    // empty when the transfer itself failed (cut, capped, timed out).
    std::string GetResponse() const;
    int GetError() const;
    // The HTTP status of the last answer; 0 when none arrived.
    long GetStatus() const;

    // How many requests this process has sent so far (Process calls that
    // went out to a provider), for operators' tools and benchmarks.
    static unsigned long RequestsSent();

private:
    // The library's own hand-over of the body without a copy; not exported.
    friend struct CredRequestAccess;

    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace KOVA

#endif
