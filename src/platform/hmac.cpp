/*
 * Hashes a message with SHA-256, keyed or plain: libcrypto fills a stack buffer and reports its
 * length, and one shared encoder turns those bytes into 64 hex characters.
 */
#include "hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>

namespace kova {
namespace {

std::string hex(const unsigned char* digest, unsigned int length) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: byte 0xa7 gives "a", then "7".
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0f];
    }
    return text;
}

} // namespace

std::string hmacSha256Hex(const std::string& key, const std::string& message) {
    // HMAC takes the key length as an int, so the cast below would garble a larger one; the
    // message length stays a size_t.
    if (key.size() > static_cast<std::size_t>(INT_MAX)) return std::string();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The one-shot form keeps no context to free.
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
             &length) == nullptr) {
        return std::string();
    }
    return hex(digest, length);
}

std::string sha256Hex(const std::string& message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Success is 1 here, not a non-null pointer as with HMAC.
    if (EVP_Digest(message.data(), message.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return std::string();
    return hex(digest, length);
}

} // namespace kova
