#ifndef KOVA_CREDREQUEST_ACCESS_H
#define KOVA_CREDREQUEST_ACCESS_H

// What the library itself may do with a CredRequest beyond its public calls.
// Not exported: callers have GetResponse.

#include "kova_credrequest.h"

#include <cstddef>
#include <string>

namespace kova {

// What a request takes from the settings, handed in by the caller: the
// platform layer reads no settings of its own.
struct RequestOptions {
    long timeoutSeconds = 0; // the whole request; outside 1-86400: 86400
    std::string caFile;      // empty: the system's trust store
    // A 2xx answer is left to its caller's reader, which meets a root
    // "error" member anyway: the caller then looks for Facebook's refusal
    // (holdsOAuthRefusal) only in an answer that does not read as a page.
    bool refusalReadByCaller = false;
};

} // namespace kova

namespace KOVA {

// The answer headers the library acts on: a provider's word on how long to
// wait (Retry-After) and Graph's usage figures. Empty when absent.
struct AnswerHeaders {
    std::string retryAfter;
    std::string appUsage;             // X-App-Usage
    std::string businessUseCaseUsage; // X-Business-Use-Case-Usage
};

struct KOVA_HIDDEN CredRequestAccess {
    // The body of the last request, moved out: an answer of many kilobytes is
    // not copied on its way to the reader. GetResponse() is "" afterwards.
    static std::string takeResponse(CredRequest& request) noexcept;
    // Gives the memory of a body taken above back to this thread when its
    // owner is done with it: the next answer is written into it, so a call
    // neither allocates nor frees its body. A body larger than 256 KiB is
    // freed instead. `body` is left empty.
    static void keepBody(std::string& body) noexcept;
    // The memory this thread keeps for its next answer, in bytes.
    static std::size_t keptBodyCapacity() noexcept;
    // The headers above of the last answer (the final one, after any 1xx),
    // moved out.
    static AnswerHeaders takeHeaders(CredRequest& request) noexcept;
    // Process with the options handed in.
    static bool process(CredRequest& request, bool requireSuccess,
                        const kova::RequestOptions& options) noexcept;
    // Ends the request's set-up with `error` (no request is sent).
    static bool fail(CredRequest& request, int error) noexcept;
};

} // namespace KOVA

#endif
