/*
 * Verifies a signed callback from Facebook and deletes the stored tokens of the user it names. The
 * body is reduced to one signed request and split at its dot, and the signature over the encoded
 * payload must match before the payload is parsed. A failed check ends verification with a short
 * reason, which the handler logs while its caller gets only an error code. For a deletion the
 * handler draws the confirmation bytes before touching the store, then answers with the count, the
 * code and a status URL.
 */
#include "providers/facebook_callback.h"

#include "kova_socialaccountfactory.h"
#include "kova_socialaccounthelper.h"

#include "factory_results.h"
#include "json_util.h"
#include "lifecycle.h"
#include "log.h"
#include "platform/curl_handles.h"
#include "platform/hmac.h"
#include "platform/random.h"
#include "settings.h"
#include "store/token_store.h"

#include <curl/curl.h>

#include <strings.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace kova {
namespace {

// A signed request is a few hundred bytes; a body far beyond that is no
// callback, and is not read.
constexpr std::size_t kMaxBody = 64u * 1024u;
// In seconds, 86400, and applied in both directions.
constexpr long long kIssuedWithin = 24 * 60 * 60;
constexpr std::size_t kConfirmationBytes = 16; // 32 hex digits

// `why` is kept as a pointer, not copied, so pass string literals.
SignedRequest refused(const char* why) {
    SignedRequest r;
    r.why = why;
    return r;
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    // Text of blanks only must leave early, as substr would throw on npos. After that the search
    // from the end is sure to find something: " ab\n" gives first 1, last 2, length 2.
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The signed request of a form body ("signed_request=..." among other
// fields, percent-decoded by libcurl), else the body itself.
bool signedRequestOf(const std::string& body, std::string& out) {
    const std::string text = trimmed(body);
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further '&', find gives npos and min turns it into the end of the text. In
        // "a=1&signed_request=x.y" the first field ends at 3 and the second runs from 4 to 22;
        // start then becomes 23 and the loop ends.
        const std::size_t end = std::min(text.find('&', start), text.size());
        const std::string field = text.substr(start, end - start);
        const std::string name = "signed_request=";
        if (field.compare(0, name.size(), name) == 0) {
            const std::string value = field.substr(name.size());
            int length = 0;
            // The cast to int cannot overflow, because verifySignedRequest has already capped the
            // body at 64 KiB. The decoded length is taken from libcurl, since decoded bytes may
            // include a NUL.
            const CurlString decoded(
                curl_easy_unescape(nullptr, value.data(), static_cast<int>(value.size()), &length));
            if (!decoded || length < 0) return false;
            out.assign(decoded.get(), static_cast<std::size_t>(length));
            return true;
        }
        start = end + 1;
    }
    out = text;
    return true;
}

// The field is optional, but when present it must be an integer within a day of `now`, both ends
// included. With now at 1000000, values from 913600 to 1086400 pass.
bool issuedInTime(const Json::Value& payload, long long now) {
    if (!hasMember(payload, "issued_at")) return true;
    const Json::Value& issued = member(payload, "issued_at");
    if (!issued.isIntegral()) return false;
    const long long at = issued.asInt64();
    return at >= now - kIssuedWithin && at <= now + kIssuedWithin;
}

std::string hexOf(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        // A plain char may be negative, and shifting it would index before the table. Byte 0xAF
        // gives "af".
        const auto byte = static_cast<unsigned char>(c);
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0f];
    }
    return text;
}

} // namespace

SignedRequest verifySignedRequest(const std::string& body, const std::string& appSecret,
                                  long long now) {
    if (body.size() > kMaxBody) return refused("form");
    std::string signedRequest;
    if (!signedRequestOf(body, signedRequest)) return refused("form");
    const std::size_t dot = signedRequest.find('.');
    // Exactly one dot is accepted: signature before it, payload after it.
    if (dot == std::string::npos || signedRequest.find('.', dot + 1) != std::string::npos)
        return refused("parts");
    const std::string signaturePart = signedRequest.substr(0, dot);
    const std::string payloadPart = signedRequest.substr(dot + 1);
    std::string signature, payloadText;
    if (signaturePart.empty() || payloadPart.empty() || !fromBase64url(signaturePart, signature) ||
        !fromBase64url(payloadPart, payloadText))
        return refused("parts");
    // The signature first: nothing of a payload that may be forged is read.
    const std::string expected = hmacSha256(appSecret, payloadPart);
    // An empty `expected` means no HMAC could be computed and must never count as a match. The
    // comparison takes constant time, so its duration does not tell how many leading bytes agree.
    if (expected.empty() || !equalInConstantTime(signature, expected)) return refused("signature");
    Json::Value payload;
    if (!parseJson(payloadText, payload) || !payload.isObject()) return refused("payload");
    const Json::Value& algorithm = member(payload, "algorithm");
    if (!algorithm.isString() || strcasecmp(algorithm.asCString(), "HMAC-SHA256") != 0)
        return refused("algorithm");
    SignedRequest r;
    r.userId = memberString(payload, "user_id");
    if (r.userId.empty()) return refused("user_id");
    if (!issuedInTime(payload, now)) return refused("issued_at");
    // Set only here, after the last check; callers go by this flag, not by `userId`.
    r.verified = true;
    return r;
}

} // namespace kova

namespace KOVA {

bool SocialAccountFactory::handleFacebookCallback(const std::string& kind, const std::string& body,
                                                  Json::Value& result) {
    return kova::guardedLifecycle(_errorCode, result, [&] {
        const bool deletion = kind == "deletion";
        if (!deletion && kind != "deauthorize") {
            KOVA_LOG("facebook callback of an unknown kind");
            return kova::failWith(_errorCode, WEBAPI_SOCIAL_ERR_BAD_REQUEST, result);
        }
        const kova::Settings& s = kova::settings();
        if (s.facebookAppSecret.empty()) {
            KOVA_LOG("facebook callback cannot be verified: no app secret is set");
            return kova::failWith(_errorCode, WEBAPI_SOCIAL_ERR_REQUEST_FAILED, result);
        }
        const kova::SignedRequest request =
            kova::verifySignedRequest(body, s.facebookAppSecret, kova::unixNow());
        if (!request.verified) {
            KOVA_LOG("facebook callback does not verify: %s", request.why);
            return kova::failWith(_errorCode, WEBAPI_SOCIAL_ERR_BAD_REQUEST, result);
        }
        std::string confirmation;
        // Drawn before the deletion, which cannot be taken back: if it fails, the tokens are still
        // there and the callback can be repeated.
        if (deletion && !kova::systemRandom(kova::kConfirmationBytes, confirmation)) {
            KOVA_LOG("no random bytes from the system");
            return kova::failWith(_errorCode, WEBAPI_SOCIAL_ERR_REQUEST_FAILED, result);
        }
        int deleted = 0;
        // A user without stored tokens is no failure by itself; the count tells how many went.
        if (!kova::deleteBySocialId("Facebook", request.userId, deleted))
            return kova::failWith(_errorCode, WEBAPI_SOCIAL_ERR_STORE_FAILED, result);
        Json::Value out(Json::objectValue);
        out["deleted"] = deleted;
        if (deletion) {
            const std::string code = kova::hexOf(confirmation);
            out["confirmation_code"] = code;
            // Hex digits need no percent-encoding, so the code is appended as it is. Without a
            // configured status page the URL is empty, yet the member is present.
            out["url"] = s.facebookDeletionStatusUrl.empty()
                             ? std::string()
                             : s.facebookDeletionStatusUrl + "?code=" + code;
        }
        result.swap(out);
        return true;
    });
}

} // namespace KOVA
