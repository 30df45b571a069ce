#include "exchanges.h"

#include <ctime>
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

std::string httpDate(long long at) {
    const time_t t = static_cast<time_t>(at);
    struct tm parts {};
    gmtime_r(&t, &parts);
    char text[64];
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

} // namespace kova_test
