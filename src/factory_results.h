#ifndef KOVA_FACTORY_RESULTS_H
#define KOVA_FACTORY_RESULTS_H

// How the factory's functions beyond createSocialAccount end: true with
// their result, or false with {"error": code} in the result and the code in
// getError(); an exception on the way is 7000.

#include "kova_socialerror.h"

#include "no_throw.h"
#include "throttle.h"

#include <json/value.h>

#include <atomic>

namespace kova {

// A failed link or unlink: its code in the result and in getError().
inline bool failWith(std::atomic<_WEBAPI_SOCIAL_ERR>& errorCode, _WEBAPI_SOCIAL_ERR code,
                     Json::Value& result) {
    errorCode = code;
    Json::Value failed(Json::objectValue);
    failed["error"] = code;
    result.swap(failed);
    return false;
}

// A call that a throttle refused: 7009, with the wait in the result.
inline bool failThrottled(std::atomic<_WEBAPI_SOCIAL_ERR>& errorCode, long long retryAfter,
                          Json::Value& result) {
    failWith(errorCode, WEBAPI_SOCIAL_ERR_THROTTLED, result);
    markThrottled(result, retryAfter);
    return false;
}

// Runs a link or unlink; an exception on the way fails it with 7000, in the
// result and in getError().
template <typename F>
bool guardedLifecycle(std::atomic<_WEBAPI_SOCIAL_ERR>& errorCode, Json::Value& result, F&& body) {
    bool done = false;
    const bool ok = noThrow(false, [&] {
        const bool made = body();
        done = true;
        return made;
    });
    if (!done)
        noThrow(false, [&] { return failWith(errorCode, WEBAPI_SOCIAL_ERR_UNKNOWN, result); });
    return ok;
}

} // namespace kova

#endif
