#ifndef KOVA_TEST_SIGNED_REQUEST_H
#define KOVA_TEST_SIGNED_REQUEST_H

// Facebook's signed requests as Facebook builds them, written apart from the
// library's own code: base64url of the HMAC-SHA256 of the payload's
// base64url, ".", the payload's base64url.

#include <string>

namespace kova_test {

constexpr const char* kFacebookAppSecret = "fake-facebook-app-secret";

std::string base64url(const std::string& bytes);
std::string signedRequest(const std::string& payload,
                          const std::string& secret = kFacebookAppSecret);
// {"algorithm": algorithm, "user_id": userId (left out when empty),
// "issued_at": issuedAt (as written, left out when empty)}
std::string callbackPayload(const std::string& algorithm, const std::string& userId,
                            const std::string& issuedAt);

} // namespace kova_test

#endif
