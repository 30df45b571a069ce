// The token lifecycle's decisions, as tables: the policy's first step, a
// refused data request, and the providers' answers about a token handed in
// for linking or a grant to revoke.

#include "answers/answers.h"
#include "decisions.h"
#include "lifecycle.h"

#include "kova_credrequest.h"

#include "exchanges.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <string>

namespace {

using kova::Exchange;
using kova::TokenCheck;
using kova::TokenUse;
using kova_test::answered;

// The decisions take the time as an argument, so a fixed clock makes the expected expiries exact.
// The expires_at of 1700005400 in the debug_token body below is this value plus 5400 seconds.
constexpr long long kNow = 1700000000;
// Seconds before the expiry at which a token stops being handed out unasked. An expiry of kNow +
// 301 still gives HandOut, while kNow + 300 is already inside the margin.
constexpr long long kMargin = 300;

// An accepted exchange whose body alone decides the outcome. An HTML page or a missing field
// passed through here still has status 200, so the decision has to reject it by parsing.
Exchange ok(std::string body) {
    return answered(KOVA::CRED_ERR_NONE, 200, std::move(body));
}

// Sets the error and nothing else, so status and body keep the defaults of Exchange. A decision
// must therefore look at the error before it trusts the other two.
Exchange urlRefused() {
    Exchange e;
    e.error = KOVA::CRED_ERR_INVALID_URL;
    return e;
}

// Rows come mostly in pairs that differ in the google flag. With a known expiry inside the margin
// or past, Google gives Renew and Facebook gives Check. An expiry of 0 or below gives Check for
// Google as well, because nothing can be computed from it.
TEST(LifecycleDecisions, TokenUse) {
    struct Case {
        TokenCheck check;
        bool google;
        long long expiresAt;
        TokenUse use;
    } const cases[] = {
        {TokenCheck::Always, true, kNow + 3600, TokenUse::Check}, // always ignores the expiry
        {TokenCheck::Always, false, kNow + 3600, TokenUse::Check},
        {TokenCheck::Expiry, true, 0, TokenUse::Check}, // unknown
        {TokenCheck::Expiry, false, 0, TokenUse::Check},
        {TokenCheck::Expiry, true, kNow + kMargin + 1, TokenUse::HandOut},
        {TokenCheck::Expiry, false, kNow + kMargin + 1, TokenUse::HandOut},
        {TokenCheck::Expiry, true, kNow + kMargin, TokenUse::Renew}, // the margin's edge
        {TokenCheck::Expiry, false, kNow + kMargin, TokenUse::Check},
        {TokenCheck::Expiry, true, kNow - 10, TokenUse::Renew}, // expired
        {TokenCheck::Expiry, false, kNow - 10, TokenUse::Check},
        {TokenCheck::Expiry, true, -5, TokenUse::Check}, // nonsense reads as unknown
    };
    // The rows have no names, so the trace prints the distance to kNow. A row at the margin's edge
    // shows as "300 google", an unknown expiry as "-1700000000 google".
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.expiresAt - kNow) + (c.google ? " google" : " facebook"));
        EXPECT_EQ(kova::decideTokenUse(c.check, c.google, c.expiresAt, kNow, kMargin), c.use);
    }
    // After a renewal's outage, only a token that has not yet expired.
    EXPECT_TRUE(kova::handOutDespiteOutage(kNow + 1, kNow));
    // The comparison is strict: a token that expires in this very second counts as expired, one
    // second more is enough.
    EXPECT_FALSE(kova::handOutDespiteOutage(kNow, kNow));
    // An unknown expiry gives no ground for handing the token out, although decideTokenUse does
    // not treat it as expired either.
    EXPECT_FALSE(kova::handOutDespiteOutage(0, kNow));
}

// Two conditions must both hold before a refused request leads to anything: the mode is Expiry and
// the error is CRED_ERR_TOKEN_REFUSED. Only then does the provider matter, with Renew for Google
// and Delete for Facebook.
TEST(LifecycleDecisions, RefusalOfADataRequest) {
    using kova::Refusal;
    const Exchange refused = answered(KOVA::CRED_ERR_TOKEN_REFUSED, 401, "{}");
    const Exchange serverError = answered(KOVA::CRED_ERR_HTTP_SERVER, 500, "");
    EXPECT_EQ(kova::decideRefusal(TokenCheck::Expiry, true, refused), Refusal::Renew);
    EXPECT_EQ(kova::decideRefusal(TokenCheck::Expiry, false, refused), Refusal::Delete);
    // Under Always the same 401 that gives Renew or Delete above leads to no action.
    EXPECT_EQ(kova::decideRefusal(TokenCheck::Always, true, refused), Refusal::None);
    EXPECT_EQ(kova::decideRefusal(TokenCheck::Always, false, refused), Refusal::None);
    // A 500 says nothing about the token. Were it read as a refusal, an outage at the provider
    // would renew or delete good tokens.
    EXPECT_EQ(kova::decideRefusal(TokenCheck::Expiry, true, serverError), Refusal::None);
    EXPECT_EQ(kova::decideRefusal(TokenCheck::Expiry, false, ok("{}")), Refusal::None);
    EXPECT_EQ(kova::decideRefusal(TokenCheck::Expiry, false, urlRefused()), Refusal::None);
}

// The same digits are written out in the app_id of the JSON bodies below, so a change here must be
// made there too.
const std::string kApp = "1234567890123456";
const std::string kClient = "c.apps.googleusercontent.com";

// What each provider says of a token handed in for linking: Facebook's
// debug_token (issued to our app id, a user token) and Google's tokeninfo
// (a subject and, when the client id is set, issued to it).
TEST(LifecycleDecisions, LinkVouch) {
    // Chooses the function the loop calls, since both providers' rows share one table.
    enum Check { DebugToken, TokenInfo };
    // Here expires_at is an absolute time and comes back unchanged. Google's expires_in is
    // relative and must be added to kNow.
    const std::string valid =
        R"({"data":{"is_valid":true,"app_id":"1234567890123456","type":"USER",)"
        R"("user_id":"42","expires_at":1700005400}})";
    // Code 0 means the provider vouched for the token. 7005 means its answer does not support the
    // link, 7006 that no usable answer came, so the token was not judged. That is why a plain 400
    // gives 7005 while 408 and 429, also client errors, give 7006 together with time-outs and 5xx
    // answers.
    struct Case {
        const char* what;
        Check check;
        Exchange exchange;
        std::string issuedTo; // the app or client id compared; "" for none
        int code;
        const char* socialId;
        long long expiresAt;
    } const cases[] = {
        {"valid", DebugToken, ok(valid), kApp, 0, "42", 1700005400},
        {"no type given", DebugToken,
         ok(R"({"data":{"is_valid":true,"app_id":"1234567890123456","user_id":"42"}})"), kApp, 0,
         "42", 0},
        {"not valid", DebugToken,
         ok(R"({"data":{"is_valid":false,"app_id":"1234567890123456","user_id":"42"}})"), kApp,
         7005, "", 0},
        {"is_valid as text", DebugToken,
         ok(R"({"data":{"is_valid":"true","app_id":"1234567890123456","user_id":"42"}})"), kApp,
         7005, "", 0},
        {"another app", DebugToken,
         ok(R"({"data":{"is_valid":true,"app_id":"99","user_id":"42"}})"), kApp, 7005, "", 0},
        {"a page token", DebugToken,
         ok(R"({"data":{"is_valid":true,"app_id":"1234567890123456","type":"PAGE","user_id":"42"}})"),
         kApp, 7005, "", 0},
        {"no data", DebugToken, ok(R"({"id":"42"})"), kApp, 7005, "", 0},
        {"an array", DebugToken, ok("[1]"), kApp, 7006, "", 0},
        {"not JSON", DebugToken, ok("<html>"), kApp, 7006, "", 0},
        {"app token refused", DebugToken, answered(KOVA::CRED_ERR_TOKEN_REFUSED, 400, "{}"), kApp,
         7005, "", 0},
        {"bad request", DebugToken, answered(KOVA::CRED_ERR_HTTP_CLIENT, 400, "{}"), kApp, 7005, "",
         0},
        {"rate limit", DebugToken, answered(KOVA::CRED_ERR_HTTP_CLIENT, 429, ""), kApp, 7006, "",
         0},
        {"request time-out", DebugToken, answered(KOVA::CRED_ERR_HTTP_CLIENT, 408, ""), kApp, 7006,
         "", 0},
        {"server error", DebugToken, answered(KOVA::CRED_ERR_HTTP_SERVER, 503, ""), kApp, 7006, "",
         0},
        {"time-out", DebugToken, answered(KOVA::CRED_ERR_TIMEOUT, 0, ""), kApp, 7006, "", 0},
        {"URL refused", DebugToken, urlRefused(), kApp, 7006, "", 0},
        // Without an app id to compare, nothing counts.
        {"no app id to compare", DebugToken, ok(valid), "", 7005, "", 0},

        {"aud matches, expires_in as text", TokenInfo,
         ok(R"({"aud":"c.apps.googleusercontent.com","sub":"7","expires_in":"3599"})"), kClient, 0,
         "7", kNow + 3599},
        {"azp matches, expires_in a number", TokenInfo,
         ok(R"({"aud":"x","azp":"c.apps.googleusercontent.com","sub":"7","expires_in":60})"),
         kClient, 0, "7", kNow + 60},
        {"no expires_in", TokenInfo, ok(R"({"aud":"c.apps.googleusercontent.com","sub":"7"})"),
         kClient, 0, "7", 0},
        {"expires_in not digits", TokenInfo,
         ok(R"({"aud":"c.apps.googleusercontent.com","sub":"7","expires_in":"-5"})"), kClient, 0,
         "7", 0},
        {"no client id set: any audience", TokenInfo, ok(R"({"aud":"x","sub":"7"})"), "", 0, "7",
         0},
        {"another client", TokenInfo, ok(R"({"aud":"x","azp":"y","sub":"7"})"), kClient, 7005, "",
         0},
        {"no sub", TokenInfo, ok(R"({"aud":"c.apps.googleusercontent.com","sub":""})"), kClient,
         7005, "", 0},
        {"invalid_token", TokenInfo,
         answered(KOVA::CRED_ERR_HTTP_CLIENT, 400, R"({"error":"invalid_token"})"), kClient, 7005,
         "", 0},
        {"not JSON", TokenInfo, ok("<html>"), kClient, 7006, "", 0},
        {"rate limit", TokenInfo, answered(KOVA::CRED_ERR_HTTP_CLIENT, 429, ""), kClient, 7006, "",
         0},
        {"server error", TokenInfo, answered(KOVA::CRED_ERR_HTTP_SERVER, 500, ""), kClient, 7006,
         "", 0},
        {"cut", TokenInfo, answered(KOVA::CRED_ERR_TRANSFER, 200, ""), kClient, 7006, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.check == DebugToken ? "debug_token: " : "tokeninfo: ") + c.what);
        // Only the tokeninfo decision needs the clock: "expires_in":"3599" becomes 1700000000 +
        // 3599 = 1700003599. Text and number are both accepted, while "-5" is not read as digits
        // and leaves the expiry at 0 without spoiling the link.
        const kova::Vouch v = c.check == DebugToken
                                  ? kova::decideDebugToken(c.exchange, c.issuedTo)
                                  : kova::decideTokenInfo(c.exchange, c.issuedTo, kNow);
        // The three fields are compared in the refused rows too, so a refusal that still carried
        // an id or an expiry would fail here.
        EXPECT_EQ(v.code, c.code);
        EXPECT_EQ(v.socialId, c.socialId);
        EXPECT_EQ(v.expiresAt, c.expiresAt);
    }
}

TEST(LifecycleDecisions, ExchangeAndRevocation) {
    // An empty token stands for an exchange that gave nothing to store. An error object beside an
    // access_token, or a 400 that carries one, counts as a failure; a missing expires_in does not,
    // and leaves the expiry at 0.
    struct ExchangeCase {
        Exchange exchange;
        const char* token;
        long long expiresAt;
    } const exchanges[] = {
        {ok(R"({"access_token":"EAAB-long","expires_in":5183944})"), "EAAB-long", kNow + 5183944},
        {ok(R"({"access_token":"EAAB-long"})"), "EAAB-long", 0},
        {ok(R"({"access_token":""})"), "", 0},
        {ok(R"({"error":{"code":1},"access_token":"x"})"), "", 0},
        {answered(KOVA::CRED_ERR_HTTP_CLIENT, 400, R"({"access_token":"x"})"), "", 0},
        {ok("oops"), "", 0},
    };
    for (const ExchangeCase& c : exchanges) {
        SCOPED_TRACE(c.exchange.body);
        // The lifetime is added to the clock passed in: 1700000000 + 5183944 = 1705183944.
        const kova::LongLived l = kova::decideExchange(c.exchange, kNow);
        EXPECT_EQ(l.accessToken, c.token);
        EXPECT_EQ(l.expiresAt, c.expiresAt);
    }

    // The error column holds plain numbers, so renumbering the CRED_ERR codes fails here. The same
    // numbers reach callers as revoke_error, for example 11 after a 503.
    struct RevokeCase {
        const char* what;
        Exchange exchange;
        bool google;
        bool revoked;
        int error;
    } const revocations[] = {
        {"2xx", ok("{}"), true, true, 0},
        {"facebook success", ok(R"({"success":true})"), false, true, 0},
        {"google grant gone",
         answered(KOVA::CRED_ERR_HTTP_CLIENT, 400, R"({"error":"invalid_token"})"), true, true, 0},
        {"google grant gone, in an answer cut short",
         answered(KOVA::CRED_ERR_TRANSFER, 400, R"({"error":"invalid_token"})"), true, false,
         KOVA::CRED_ERR_TRANSFER},
        {"facebook 400 is not gone",
         answered(KOVA::CRED_ERR_HTTP_CLIENT, 400, R"({"error":"invalid_token"})"), false, false,
         10},
        {"google other 400",
         answered(KOVA::CRED_ERR_HTTP_CLIENT, 400, R"({"error":"invalid_request"})"), true, false,
         10},
        {"refused", answered(KOVA::CRED_ERR_TOKEN_REFUSED, 400, "{}"), false, false, 14},
        {"server error", answered(KOVA::CRED_ERR_HTTP_SERVER, 503, ""), true, false, 11},
        {"not reached", answered(KOVA::CRED_ERR_CONNECT, 0, ""), true, false, 5},
        {"URL refused", urlRefused(), true, false, 1},
    };
    for (const RevokeCase& c : revocations) {
        SCOPED_TRACE(c.what);
        // The google flag changes how one and the same answer is read. A 400 with invalid_token
        // means the grant is gone for Google, so it counts as revoked with error 0; for Facebook
        // it stays a failure with error 10. A cut transfer is a failure even for Google, because
        // its body may be incomplete.
        const kova::Revocation r = kova::decideRevocation(c.exchange, c.google);
        EXPECT_EQ(r.revoked, c.revoked);
        EXPECT_EQ(r.error, c.error);
    }
}

// The factory asks each provider's table what it can do, never its name:
// only the registry's own social types have one.
TEST(ProviderLifecycle, CapabilitiesAreNamedPerProvider) {
    const kova::ProviderLifecycle* facebook = kova::lifecycleOf("Facebook");
    const kova::ProviderLifecycle* google = kova::lifecycleOf("Google");
    // Fatal checks, since the lines below dereference both pointers.
    ASSERT_NE(facebook, nullptr);
    ASSERT_NE(google, nullptr);
    EXPECT_FALSE(facebook->can.renewable);
    // The renew pointer and can.renewable must agree: a caller that trusts the flag would
    // otherwise call a null function.
    EXPECT_EQ(facebook->renew, nullptr);
    EXPECT_FALSE(facebook->can.invalidTokenRevocationIsDone);
    EXPECT_TRUE(google->can.renewable);
    EXPECT_NE(google->renew, nullptr);
    EXPECT_TRUE(google->can.invalidTokenRevocationIsDone);
    // The lookup is exact and case-sensitive, so "google" finds nothing although "Google" does.
    // Callers must be ready for the null.
    for (const char* other : {"google", "facebook", "", "Twitter"})
        EXPECT_EQ(kova::lifecycleOf(other), nullptr) << other;
}

} // namespace
