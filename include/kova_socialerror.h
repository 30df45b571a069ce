#ifndef KOVA_SOCIALERROR_H
#define KOVA_SOCIALERROR_H

#include <cstdint>

#include "kova_export.h"

// The one set of error codes the library reports, held in 32 bits.
// Declared at global scope and brought into KOVA, so both spellings work.
typedef enum _WEBAPI_SOCIAL_ERR : std::int32_t {
    WEBAPI_SOCIAL_ERR_UNKNOWN = 7000, // a provider request or its answer failed, no finer cause
    WEBAPI_SOCIAL_ERR_BAD_REQUEST =
        7001, // malformed request or unverified signed request: fix the caller
    WEBAPI_SOCIAL_ERR_STORE_FAILED =
        7002, // the token store failed or changed under the call: see doctor
    WEBAPI_SOCIAL_ERR_NO_TOKEN = 7003,      // no token record was read for the request
    WEBAPI_SOCIAL_ERR_TOKEN_INVALID = 7005, // the provider rejected the access token
    WEBAPI_SOCIAL_ERR_REQUEST_FAILED =
        7006, // a token check could not be set up, or failed otherwise
    WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE = 7007, // no provider is registered for the social type
    WEBAPI_SOCIAL_ERR_SCOPE_MISSING =
        7008,                           // the user did not grant what the call needs: link again
    WEBAPI_SOCIAL_ERR_THROTTLED = 7009, // the provider asked to wait: retry after "retry_after"
} WEBAPI_SOCIAL_ERR;

namespace KOVA {

// The name of a code ("WEBAPI_SOCIAL_ERR_TOKEN_INVALID" for 7005), or
// "WEBAPI_SOCIAL_ERR_UNLISTED" for a number that is not one of the codes.
// The text is static; never null.
KOVA_EXPORT const char* SocialErrorName(int code);

using ::_WEBAPI_SOCIAL_ERR;
using ::WEBAPI_SOCIAL_ERR;
using ::WEBAPI_SOCIAL_ERR_BAD_REQUEST;
using ::WEBAPI_SOCIAL_ERR_NO_TOKEN;
using ::WEBAPI_SOCIAL_ERR_REQUEST_FAILED;
using ::WEBAPI_SOCIAL_ERR_SCOPE_MISSING;
using ::WEBAPI_SOCIAL_ERR_STORE_FAILED;
using ::WEBAPI_SOCIAL_ERR_THROTTLED;
using ::WEBAPI_SOCIAL_ERR_TOKEN_INVALID;
using ::WEBAPI_SOCIAL_ERR_UNKNOWN;
using ::WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE;
} // namespace KOVA

#endif
