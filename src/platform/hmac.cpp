#include "hmac.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace kova {
namespace {

std::string hex(const unsigned char* digest, unsigned int length) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0f];
    }
    return text;
}

std::string hexOf(const std::string& bytes) {
    return hex(reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned int>(bytes.size()));
}

} // namespace

std::string hmacSha256(const std::string& key, const std::string& message) {
    if (key.size() > static_cast<std::size_t>(INT_MAX)) return std::string();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The one-shot form keeps no context to free.
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
             &length) == nullptr) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string sha256(const std::string& message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(message.data(), message.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return std::string();
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string hmacSha256Hex(const std::string& key, const std::string& message) {
    return hexOf(hmacSha256(key, message));
}

std::string sha256Hex(const std::string& message) {
    return hexOf(sha256(message));
}

// OpenSSL's block coder writes the standard alphabet with padding; the URL
// alphabet is its two characters swapped and the padding dropped.
std::string base64url(const std::string& bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX / 4 * 3 - 3)) return std::string();
    std::vector<unsigned char> text(4 * ((bytes.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(text.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    std::string out(reinterpret_cast<const char*>(text.data()),
                    static_cast<std::size_t>(n > 0 ? n : 0));
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    std::replace(out.begin(), out.end(), '+', '-');
    std::replace(out.begin(), out.end(), '/', '_');
    return out;
}

bool fromBase64url(const std::string& text, std::string& bytes) {
    std::string standard = text;
    while (!standard.empty() && standard.back() == '=' && text.size() - standard.size() < 2)
        standard.pop_back();
    for (char& c : standard) {
        const bool plain =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        else if (!plain)
            return false;
    }
    if (standard.size() % 4 == 1 || standard.size() > static_cast<std::size_t>(INT_MAX - 3))
        return false;
    const std::size_t padding = (4 - standard.size() % 4) % 4;
    standard.append(padding, '=');
    std::vector<unsigned char> out(standard.size() / 4 * 3 + 1);
    const int n =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(standard.data()),
                        static_cast<int>(standard.size()));
    if (n < 0 || static_cast<std::size_t>(n) < padding) return false;
    // The decoder counts the padding's zero bytes too.
    bytes.assign(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n) - padding);
    return true;
}

bool equalInConstantTime(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace kova
