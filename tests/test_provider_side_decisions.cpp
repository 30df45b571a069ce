// What the provider's side decides without I/O: how long an answer asks the
// app or a user to wait, whether a Facebook callback's signed request
// verifies, and what an authorization-code grant's answer gives.

#include "decisions.h"
#include "providers/facebook_callback.h"
#include "throttle.h"

#include "kova_credrequest.h"
#include "platform/hmac.h"

#include "exchanges.h"
#include "signed_request.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

using kova::Exchange;
using kova_test::answered;
using kova_test::httpDate;

// Feeds rows of made-up provider answers and callback bodies to the functions that judge them, and
// compares each verdict with the one written in the row. Nothing is sent: an Exchange or a body is
// built in memory, handed over together with a fixed time where one is needed, and the returned
// struct is read back. The throttle tables come first, then signed requests, then code grants.
// Since the time is this constant and not the clock, dates and ages in the rows give the same
// result on every run.
constexpr long long kNow = 1800000000;

// The wait stays between 0 and 3600 seconds, and 60 stands in for a header that gives no usable
// value. So "3601" and a number too long for a 64-bit integer both give 3600, while "-5", "1.5"
// and "soon" give 60 instead of being cut to a number. A date counts from kNow: 90 seconds ahead
// gives 90, a day ahead is capped at 3600, and one already past gives 0.
TEST(ThrottleDecisions, RetryAfter) {
    struct Case {
        std::string header;
        long long seconds;
    } const cases[] = {
        {"", 60},
        {"120", 120},
        {"0", 0},
        {"3600", 3600},
        {"3601", 3600},
        {"99999999999999999999", 3600},
        {"-5", 60},
        {"soon", 60},
        {"1.5", 60},
        {httpDate(kNow + 90), 90},
        {httpDate(kNow + 86400), 3600},
        {httpDate(kNow - 10), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(kova::retryAfterSeconds(c.header, kNow), c.seconds);
    }
}

// The limit starts at 95: a call_count of 94 is not near it and 95 is. One high figure is enough,
// as with total_time 99.5 beside two low ones. Figures may also sit in arrays under an id. The
// quoted "99" does not count as a figure, nor does estimated_time_to_regain_access, where 99
// leaves the answer false. Text that is no JSON, or JSON of another shape, reads as no limit.
TEST(ThrottleDecisions, UsageFigures) {
    struct Case {
        const char* header;
        bool nearLimit;
    } const cases[] = {
        {"", false},
        {R"({"call_count":28,"total_time":25,"total_cputime":25})", false},
        {R"({"call_count":95,"total_time":25,"total_cputime":25})", true},
        {R"({"call_count":10,"total_time":99.5,"total_cputime":25})", true},
        {R"({"call_count":10,"total_time":10,"total_cputime":100})", true},
        {R"({"call_count":"99"})", false},
        {R"({"112233":[{"type":"pages","call_count":100,"total_cputime":25,"total_time":25,)"
         R"("estimated_time_to_regain_access":19}]})",
         true},
        {R"({"112233":[{"type":"pages","call_count":94,"estimated_time_to_regain_access":99}]})",
         false},
        {"not json", false},
        {"[95]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(kova::usageNearLimit(c.header), c.nearLimit);
    }
}

TEST(ThrottleDecisions, WhatAnAnswerAsksFor) {
    // Takes the Exchange by value, so a row can wrap a fresh answered() result and get back a
    // changed copy. Empty strings stand for headers the provider did not send.
    const auto withHeaders = [](Exchange e, const char* retryAfter, const char* app,
                                const char* business) {
        e.retryAfter = retryAfter;
        e.appUsage = app;
        e.businessUseCaseUsage = business;
        return e;
    };
    constexpr int kClient = KOVA::CRED_ERR_HTTP_CLIENT;
    // Shared by several rows so that only the status or the provider differs: with status 403 this
    // body costs the app 300 seconds from Facebook and nothing from Google.
    const std::string graphCode4 = R"({"error":{"message":"(#4) limit","code":4}})";
    struct Case {
        const char* what;
        Exchange answer;
        bool facebook;
        // The two waits are decided apart and can both be set: a 429 from Graph that also carries
        // code 4 gives 300 for the app and the default 60 for the user. Zero means that nobody has
        // to wait.
        long long app, user;
    } const cases[] = {
        {"a 200", answered(0, 200, "{}"), true, 0, 0},
        {"429 with seconds", withHeaders(answered(kClient, 429, ""), "30", "", ""), false, 0, 30},
        {"429 without Retry-After", answered(kClient, 429, ""), false, 0, 60},
        {"429 on Graph with code 4", answered(kClient, 429, graphCode4), true, 300, 60},
        {"Graph code 4", answered(kClient, 403, graphCode4), true, 300, 0},
        {"Graph code 4 from Google is no Graph code", answered(kClient, 403, graphCode4), false, 0,
         0},
        {"Graph code 17", answered(kClient, 400, R"({"error":{"code":17}})"), true, 0, 300},
        {"Graph code 32", answered(kClient, 400, R"({"error":{"code":32}})"), true, 0, 300},
        {"Graph code 613", answered(kClient, 400, R"({"error":{"code":613}})"), true, 0, 300},
        {"Graph code 190 is a refusal, not a limit",
         answered(KOVA::CRED_ERR_TOKEN_REFUSED, 400, R"({"error":{"code":190}})"), true, 0, 0},
        {"X-App-Usage at 96 on a success",
         withHeaders(answered(0, 200, "{}"), "", R"({"call_count":96})", ""), true, 300, 0},
        {"X-Business-Use-Case-Usage at 100",
         withHeaders(answered(0, 200, "{}"), "", "", R"({"1":[{"call_count":100}]})"), true, 300,
         0},
        {"usage headers mean nothing from Google",
         withHeaders(answered(0, 200, "{}"), "", R"({"call_count":96})", ""), false, 0, 0},
        {"a 503 with Retry-After is no throttle",
         withHeaders(answered(KOVA::CRED_ERR_HTTP_SERVER, 503, ""), "120", "", ""), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kova::ThrottleOrder order = kova::decideThrottle(c.answer, c.facebook, kNow);
        EXPECT_EQ(order.appSeconds, c.app);
        EXPECT_EQ(order.userSeconds, c.user);
    }
}

using kova_test::base64url;
using kova_test::signedRequest;

constexpr const char* kSecret = kova_test::kFacebookAppSecret;

// issuedAt goes in as text so that a row can pass a quoted value and get a JSON string where a
// number belongs. Rows for a missing id or time pass an empty string here, while the row for an id
// that is present but empty writes its JSON by hand.
std::string payload(const std::string& algorithm, const std::string& userId,
                    const std::string& issuedAt) {
    return kova_test::callbackPayload(algorithm, userId, issuedAt);
}

// Every character as %XX, as a form encoder may send it.
std::string percentEncoded(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        out += '%';
        // The cast comes before the shift because char may be signed: a byte above 0x7f would
        // otherwise shift to a negative index into kHex. A dot, 0x2E, becomes "%2E".
        out += kHex[static_cast<unsigned char>(c) >> 4];
        out += kHex[static_cast<unsigned char>(c) & 0x0f];
    }
    return out;
}

// Each refused row is meant to break one thing, so the reason can be pinned to one check. Payloads
// that are wrong inside are still signed with the right secret, otherwise the signature check
// would answer first. The age limit is inclusive: 86400 seconds back verifies and 86401 does not,
// and a time 86401 seconds ahead is refused as well.
TEST(SignedRequests, EachWayOfBeingWrong) {
    const std::string now = std::to_string(kNow);
    const std::string good = signedRequest(payload("HMAC-SHA256", "10001", now));
    const std::string dot = ".";
    const std::string goodPayload = good.substr(good.find('.') + 1);
    // The signature stands before the dot and the payload after it; rows below put these halves
    // together again in wrong ways.
    const std::string goodSignature = good.substr(0, good.find('.'));
    std::string flipped = good;
    // The replacement always differs from the old character and stays within the base64url
    // alphabet, so the text still decodes and must fail as "signature", not as "parts". The first
    // character is used because all six of its bits belong to the signature, whereas the last one
    // of a 32-byte digest carries spare bits.
    flipped[0] = flipped[0] == 'A' ? 'B' : 'A';
    struct Case {
        const char* what;
        std::string body;
        const char* why; // "" : verified
    } const cases[] = {
        {"a form body", "signed_request=" + good, ""},
        {"among other fields, percent-encoded", "x=1&signed_request=" + good + "&y=2", ""},
        {"percent-encoded characters", "signed_request=" + percentEncoded(good), ""},
        {"the bare request with a newline", good + "\n", ""},
        {"the algorithm in lower case", signedRequest(payload("hmac-sha256", "10001", now)), ""},
        {"no issued_at", signedRequest(payload("HMAC-SHA256", "10001", "")), ""},
        {"issued a day ago, to the second",
         signedRequest(payload("HMAC-SHA256", "10001", std::to_string(kNow - 86400))), ""},
        {"issued a day and a second ago",
         signedRequest(payload("HMAC-SHA256", "10001", std::to_string(kNow - 86401))), "issued_at"},
        {"issued a day ahead and more",
         signedRequest(payload("HMAC-SHA256", "10001", std::to_string(kNow + 86401))), "issued_at"},
        {"issued_at as text", signedRequest(payload("HMAC-SHA256", "10001", "\"1800000000\"")),
         "issued_at"},
        {"another algorithm", signedRequest(payload("HMAC-SHA1", "10001", now)), "algorithm"},
        {"no algorithm", signedRequest(R"({"user_id":"10001"})"), "algorithm"},
        {"no user id", signedRequest(payload("HMAC-SHA256", "", now)), "user_id"},
        {"an empty user id", signedRequest(R"({"algorithm":"HMAC-SHA256","user_id":""})"),
         "user_id"},
        {"another app's secret",
         signedRequest(payload("HMAC-SHA256", "10001", now), "another-secret"), "signature"},
        {"a signature with one character changed", flipped, "signature"},
        {"a signature cut short", goodSignature.substr(0, 20) + dot + goodPayload, "signature"},
        {"no signature", dot + goodPayload, "parts"},
        {"no payload", goodSignature + dot, "parts"},
        {"no dot", goodSignature + goodPayload, "parts"},
        {"three parts", good + ".x", "parts"},
        {"standard base64 characters", "ab+/" + good.substr(4), "parts"},
        {"a payload that is not JSON", signedRequest("not json"), "payload"},
        {"a payload that is an array", signedRequest("[1]"), "payload"},
        {"an empty body", "", "parts"},
        {"an empty form field", "signed_request=", "parts"},
        {"a body beyond any signed request", std::string(70000, 'a') + dot + goodPayload, "form"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kova::SignedRequest r = kova::verifySignedRequest(c.body, kSecret, kNow);
        // An empty reason in the row means verified, so this line and the next hold the two
        // results together: a request is verified exactly when no reason is given.
        EXPECT_EQ(r.verified, *c.why == '\0');
        EXPECT_STREQ(r.why, c.why);
        if (r.verified) {
            // Every row that verifies was built with the user id 10001, whichever form its body
            // takes.
            EXPECT_EQ(r.userId, "10001");
        }
    }
}

TEST(SignedRequests, Base64urlBothWays) {
    // Lengths zero to three cover each remainder of the three-byte groups. The last value falls on
    // the two characters where the alphabets differ: fb ff fe splits into 62, 63, 63, 62, which is
    // "-__-" here and "+//+" in standard base64.
    for (const std::string& bytes : {std::string(), std::string("a"), std::string("ab"),
                                     std::string("abc"), std::string("\xfb\xff\xfe", 3)}) {
        const std::string text = kova::base64url(bytes);
        // The comparison with the tests' own encoder catches a mistake that encoding and decoding
        // share, which a round trip alone would hide.
        EXPECT_EQ(text, base64url(bytes));
        std::string back;
        ASSERT_TRUE(kova::fromBase64url(text, back));
        EXPECT_EQ(back, bytes);
    }
    std::string out;
    // Padding is accepted on input. A single character is refused because its six bits cannot make
    // a byte, and so are a space inside the text and the standard alphabet: "+/8" would have to be
    // written "-_8".
    EXPECT_TRUE(kova::fromBase64url("YWI=", out));
    EXPECT_EQ(out, "ab");
    EXPECT_FALSE(kova::fromBase64url("Y", out));
    EXPECT_FALSE(kova::fromBase64url("YW I", out));
    EXPECT_FALSE(kova::fromBase64url("+/8", out));
}

// Code 0 comes with an access token, 7005 where the provider's own error turns the grant down, and
// 7006 for the other failures. The status can outrank the body: a 429 whose body says
// invalid_grant still gives 7006, so a rate limit is not taken for a refused code. A success
// without an access token, or with a body that is not JSON, is also 7006.
TEST(CodeGrantDecisions, TokensOrWhatStandsAgainstThem) {
    constexpr int kClient = KOVA::CRED_ERR_HTTP_CLIENT;
    struct Case {
        const char* what;
        Exchange answer;
        // Selects whose error format is read: Google's "error" is a string, Graph's is an object
        // with a numeric code.
        bool google;
        int code;
        const char* access;
        const char* refresh;
    } const cases[] = {
        {"Google's tokens", answered(0, 200, R"({"access_token":"ya29.a","refresh_token":"1//r"})"),
         true, 0, "ya29.a", "1//r"},
        {"Google without a refresh token", answered(0, 200, R"({"access_token":"ya29.a"})"), true,
         0, "ya29.a", ""},
        {"Google's invalid_grant", answered(kClient, 400, R"({"error":"invalid_grant"})"), true,
         7005, "", ""},
        {"Google's invalid_client", answered(kClient, 401, R"({"error":"invalid_client"})"), true,
         7006, "", ""},
        {"a rate limit", answered(kClient, 429, R"({"error":"invalid_grant"})"), true, 7006, "",
         ""},
        {"an outage", answered(KOVA::CRED_ERR_HTTP_SERVER, 503, "busy"), true, 7006, "", ""},
        {"no access token", answered(0, 200, R"({"token_type":"Bearer"})"), true, 7006, "", ""},
        {"not JSON", answered(0, 200, "<html>"), true, 7006, "", ""},
        {"Graph's token", answered(0, 200, R"({"access_token":"EAAB-c","expires_in":5400})"), false,
         0, "EAAB-c", ""},
        {"Graph's error object",
         answered(kClient, 400, R"({"error":{"type":"OAuthException","code":100}})"), false, 7005,
         "", ""},
        {"Graph's OAuth refusal",
         answered(KOVA::CRED_ERR_TOKEN_REFUSED, 400, R"({"error":{"code":190}})"), false, 7005, "",
         ""},
        {"Graph's rate limit is no refused code", answered(kClient, 403, R"({"error":{"code":4}})"),
         false, 7006, "", ""},
        {"Graph's 400 without an error object", answered(kClient, 400, "{}"), false, 7006, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kova::CodeGrant g = kova::decideCodeGrant(c.answer, c.google);
        EXPECT_EQ(g.code, c.code);
        EXPECT_EQ(g.accessToken, c.access);
        // A missing refresh token is not an error, as the Google row with code 0 and "" shows. In
        // the failing rows both tokens must come back empty.
        EXPECT_EQ(g.refreshToken, c.refresh);
    }
}

} // namespace
