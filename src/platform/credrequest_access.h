#ifndef KOVA_CREDREQUEST_ACCESS_H
#define KOVA_CREDREQUEST_ACCESS_H

// What the library itself may do with a CredRequest beyond its public calls.
// Not exported: callers have GetResponse.

#include "kova_credrequest.h"

#include <string>

namespace KOVA {

struct KOVA_HIDDEN CredRequestAccess {
    // The body of the last request, moved out: an answer of many kilobytes is
    // not copied on its way to the reader. GetResponse() is "" afterwards.
    static std::string takeResponse(CredRequest& request) noexcept;
};

} // namespace KOVA

#endif
