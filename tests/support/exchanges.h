#ifndef KOVA_TEST_EXCHANGES_H
#define KOVA_TEST_EXCHANGES_H

// Provider exchanges written inline, for the tables of the pure decisions.

#include "exchange.h"

#include <string>

namespace kova_test {

// A request whose URL was accepted and that ended with the component's
// number `error`, the HTTP status and the body.
kova::Exchange answered(int error, long status, std::string body);

// Unix seconds `at` as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), as a
// Retry-After header may carry it.
std::string httpDate(long long at);

} // namespace kova_test

#endif
