// The exported web request's one use of the settings. Process is an entry
// point of the library: the settings are read here and handed down, and the
// platform layer (platform/credrequest.cpp) reads none.

#include "kova_credrequest.h"

#include "exchange.h"
#include "platform/credrequest_access.h"
#include "settings.h"

#include <new>

namespace KOVA {

bool CredRequest::Process(bool requireSuccess, int timeoutSeconds) {
    // As every call of the component: a failure to set the request up is
    // its number, never an exception, and nothing is logged.
    try {
        return CredRequestAccess::process(*this, requireSuccess,
                                          kova::requestOptions(kova::settings(), timeoutSeconds));
    } catch (const std::bad_alloc&) {
        return CredRequestAccess::fail(*this, CRED_ERR_OUT_OF_MEMORY);
    } catch (...) {
        return CredRequestAccess::fail(*this, CRED_ERR_INTERNAL);
    }
}

} // namespace KOVA
