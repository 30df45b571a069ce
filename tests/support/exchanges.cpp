/*
 * Fills an Exchange as if its URL had been accepted, moving the body in.
 */
#include "exchanges.h"

#include <utility>

namespace kova_test {

kova::Exchange answered(int error, long status, std::string body) {
    kova::Exchange e;
    e.urlAccepted = true;
    e.error = error;
    e.status = status;
    e.body = std::move(body);
    return e;
}

} // namespace kova_test
