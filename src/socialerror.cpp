// Names of the library's error codes, for logs and tools that show them.

#include "kova_socialerror.h"

namespace KOVA {

const char* SocialErrorName(int code) {
    switch (code) {
    case WEBAPI_SOCIAL_ERR_UNKNOWN:
        return "WEBAPI_SOCIAL_ERR_UNKNOWN";
    case WEBAPI_SOCIAL_ERR_NO_TOKEN:
        return "WEBAPI_SOCIAL_ERR_NO_TOKEN";
    case WEBAPI_SOCIAL_ERR_TOKEN_INVALID:
        return "WEBAPI_SOCIAL_ERR_TOKEN_INVALID";
    case WEBAPI_SOCIAL_ERR_REQUEST_FAILED:
        return "WEBAPI_SOCIAL_ERR_REQUEST_FAILED";
    case WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE:
        return "WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE";
    case WEBAPI_SOCIAL_ERR_BAD_REQUEST:
        return "WEBAPI_SOCIAL_ERR_BAD_REQUEST";
    case WEBAPI_SOCIAL_ERR_STORE_FAILED:
        return "WEBAPI_SOCIAL_ERR_STORE_FAILED";
    case WEBAPI_SOCIAL_ERR_SCOPE_MISSING:
        return "WEBAPI_SOCIAL_ERR_SCOPE_MISSING";
    case WEBAPI_SOCIAL_ERR_THROTTLED:
        return "WEBAPI_SOCIAL_ERR_THROTTLED";
    }
    return "WEBAPI_SOCIAL_ERR_UNLISTED";
}

} // namespace KOVA
