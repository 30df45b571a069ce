#ifndef KOVA_SOCIALACCOUNTFACTORY_H
#define KOVA_SOCIALACCOUNTFACTORY_H

#include <json/value.h>

#include <atomic>

#include "kova_export.h"
#include "kova_socialaccount.h"
#include "kova_socialerror.h"

namespace KOVA {

// Turns an account request {"uid", "social_type", optional "next_token"} into
// an account whose access token the provider has just accepted.
//
// Ownership: a returned account belongs to the caller.
// Thread-safety: getError() is one value for the whole process (atomic);
// callers on several threads serialise createSocialAccount with the
// getError() that follows it.
class KOVA_EXPORT SocialAccountFactory {
public:
    SocialAccountFactory() = delete;

    [[nodiscard]] static SocialAccount* createSocialAccount(const Json::Value& request);
    // The code of the last failed createSocialAccount; 7007 before any failure.
    static _WEBAPI_SOCIAL_ERR getError();

private:
    static std::atomic<_WEBAPI_SOCIAL_ERR> _errorCode;
};

} // namespace KOVA

#endif
