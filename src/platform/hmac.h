#ifndef KOVA_PLATFORM_HMAC_H
#define KOVA_PLATFORM_HMAC_H

#include <string>

namespace kova {

// The lower-case hex HMAC-SHA256 of `message` keyed with `key`, by OpenSSL's
// libcrypto; "" when it cannot be computed.
std::string hmacSha256Hex(const std::string& key, const std::string& message);

// The lower-case hex SHA-256 of `message`, by libcrypto; "" when it cannot be
// computed.
std::string sha256Hex(const std::string& message);

} // namespace kova

#endif
