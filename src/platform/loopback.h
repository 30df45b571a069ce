#ifndef KOVA_PLATFORM_LOOPBACK_H
#define KOVA_PLATFORM_LOOPBACK_H

#include <string>

namespace kova {

// 127.0.0.0/8, [::1] or localhost, as curl's URL parser gives a host (it has
// already normalised numeric forms such as "127.1" to their canonical text).
bool isLoopbackHost(const std::string& host);

// Whether `url` is an https URL, or an http one to a loopback host: where an
// OAuth redirect may send a user's authorization code.
bool secureOrLoopbackUrl(const std::string& url);

} // namespace kova

#endif
