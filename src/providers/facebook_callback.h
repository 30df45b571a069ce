#ifndef KOVA_FACEBOOK_CALLBACK_H
#define KOVA_FACEBOOK_CALLBACK_H

// Facebook's deauthorize and data deletion callbacks: the signed request
// they post, verified without I/O, and the deletion of the links it names.

#include <string>

namespace kova {

// What a signed request says once it verifies; `why` names the check that
// failed otherwise ("form", "parts", "payload", "algorithm", "user_id",
// "signature", "issued_at"), never a value.
struct SignedRequest {
    bool verified = false;
    const char* why = "";
    std::string userId;
};

// `body` is the callback's POST body (form-encoded, with "signed_request")
// or the bare signed request: base64url signature "." base64url payload;
// the payload a JSON object with "algorithm" "HMAC-SHA256" (any case) and a
// non-empty "user_id"; the signature the HMAC-SHA256 of the payload part
// keyed with `appSecret`, compared in constant time; "issued_at", when
// present, a number of seconds within 24 hours of `now`.
SignedRequest verifySignedRequest(const std::string& body, const std::string& appSecret,
                                  long long now);

} // namespace kova

#endif
