/*
 * Builds signed request texts for the tests. A payload, usually from callbackPayload, goes to
 * signedRequest, which encodes it once, signs that encoded text rather than the raw JSON, and puts
 * the encoded signature in front.
 */
#include "signed_request.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace kova_test {

std::string base64url(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : bytes) {
        // Without the cast, a byte above 0x7f could be sign-extended and overwrite the bits still
        // waiting from earlier bytes.
        bits = (bits << 8) | static_cast<unsigned char>(c);
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += kAlphabet[(bits >> count) & 0x3f];
        }
    }
    // Leftover bits are filled with zeros on the right, without "=" padding: "M" (0x4d) gives "T",
    // then 01 becomes 010000, "Q".
    if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3f];
    return out;
}

std::string signedRequest(const std::string& payload, const std::string& secret) {
    const std::string encoded = base64url(payload);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size(), digest, &length);
    return base64url(std::string(reinterpret_cast<char*>(digest), length)) + "." + encoded;
}

std::string callbackPayload(const std::string& algorithm, const std::string& userId,
                            const std::string& issuedAt) {
    std::string text = "{\"algorithm\":\"" + algorithm + "\"";
    if (!userId.empty()) text += ",\"user_id\":\"" + userId + "\"";
    if (!issuedAt.empty()) text += ",\"issued_at\":" + issuedAt;
    return text + "}";
}

} // namespace kova_test
