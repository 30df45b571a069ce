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

// The raw 32 bytes of the HMAC-SHA256 and the SHA-256; "" when they cannot
// be computed.
std::string hmacSha256(const std::string& key, const std::string& message);
std::string sha256(const std::string& message);

// base64url (RFC 4648 section 5) without padding, as PKCE and signed
// requests write it.
std::string base64url(const std::string& bytes);
// The bytes of a base64url text (without padding, or with its "="); false
// for any other character or length.
bool fromBase64url(const std::string& text, std::string& bytes);

// Whether two byte strings are equal, in time that depends on their length
// only (CRYPTO_memcmp): a signature compared byte by byte would tell an
// attacker how much of a guess was right.
bool equalInConstantTime(const std::string& a, const std::string& b);

} // namespace kova

#endif
