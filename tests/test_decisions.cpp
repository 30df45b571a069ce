// The decisions around each provider request, as tables: the component's
// number, the status and the body in; a result or a code out.

#include "answers/friend_list.h"
#include "decisions.h"

#include "kova_credrequest.h"

#include "json_text.h"

#include "exchanges.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kova::Exchange;
using kova::Refresh;
using kova::RefreshNote;
using kova_test::answered;
using kova_test::json;
using kova_test::text;

// Gives an exchange that sets only the error number, so the status and body keep whatever Exchange
// starts with. The refresh, probe, profile and friend list tests share it as the case where the
// URL itself was turned down.
Exchange urlRefused() {
    Exchange e;
    e.error = KOVA::CRED_ERR_INVALID_URL;
    return e;
}

TEST(RefreshDecision, RefusalOnlyOnInvalidGrantInAWholeAnswer) {
    using namespace KOVA;
    constexpr bool client = true; // logs "token endpoint refused the client"
    struct Case {
        const char* what;
        Exchange exchange;
        Refresh outcome;
        RefreshNote note;
        bool clientRefused;
    } const cases[] = {
        {"renewed", answered(CRED_ERR_NONE, 200, R"({"access_token":"ya29.new"})"),
         Refresh::Renewed, RefreshNote::None, false},

        // The one refusal of the refresh token, under any status that carries
        // the endpoint's verdict.
        {"400 invalid_grant", answered(CRED_ERR_HTTP_CLIENT, 400, R"({"error":"invalid_grant"})"),
         Refresh::Refused, RefreshNote::None, false},
        {"401 invalid_grant", answered(CRED_ERR_TOKEN_REFUSED, 401, R"({"error":"invalid_grant"})"),
         Refresh::Refused, RefreshNote::None, false},
        {"2xx holding invalid_grant", answered(CRED_ERR_NONE, 200, R"({"error":"invalid_grant"})"),
         Refresh::Refused, RefreshNote::RefreshTokenRefused, false},
        {"2xx holding invalid_grant beside a token",
         answered(CRED_ERR_NONE, 200, R"({"error":"invalid_grant","access_token":"ya29.new"})"),
         Refresh::Refused, RefreshNote::RefreshTokenRefused, false},

        // Every other error answer keeps the record.
        {"403 HTML rate-limit page", answered(CRED_ERR_HTTP_CLIENT, 403, "<html>Rate limit</html>"),
         Refresh::Outage, RefreshNote::None, false},
        {"4xx without a body", answered(CRED_ERR_HTTP_CLIENT, 400, ""), Refresh::Outage,
         RefreshNote::None, false},
        {"4xx JSON that is not an object",
         answered(CRED_ERR_HTTP_CLIENT, 400, R"(["invalid_grant"])"), Refresh::Outage,
         RefreshNote::None, false},
        {"temporarily_unavailable",
         answered(CRED_ERR_HTTP_CLIENT, 400, R"({"error":"temporarily_unavailable"})"),
         Refresh::Outage, RefreshNote::None, false},
        {"server_error", answered(CRED_ERR_HTTP_CLIENT, 400, R"({"error":"server_error"})"),
         Refresh::Outage, RefreshNote::None, false},
        {"internal_failure", answered(CRED_ERR_HTTP_CLIENT, 400, R"({"error":"internal_failure"})"),
         Refresh::Outage, RefreshNote::None, false},
        {"invalid_scope", answered(CRED_ERR_HTTP_CLIENT, 400, R"({"error":"invalid_scope"})"),
         Refresh::Outage, RefreshNote::None, false},
        {"error null", answered(CRED_ERR_HTTP_CLIENT, 400, R"({"error":null})"), Refresh::Outage,
         RefreshNote::None, false},
        {"error object", answered(CRED_ERR_HTTP_CLIENT, 403, R"({"error":{"code":3}})"),
         Refresh::Outage, RefreshNote::None, false},
        {"error array holding invalid_grant",
         answered(CRED_ERR_HTTP_CLIENT, 400, R"({"error":["invalid_grant"]})"), Refresh::Outage,
         RefreshNote::None, false},
        {"error text of another case",
         answered(CRED_ERR_HTTP_CLIENT, 400, R"({"error":"INVALID_GRANT"})"), Refresh::Outage,
         RefreshNote::None, false},
        {"2xx holding another error", answered(CRED_ERR_NONE, 200, R"({"error":"server_error"})"),
         Refresh::Outage, RefreshNote::RefreshTokenRefused, false},
        {"2xx OAuth object taken for a refused token",
         answered(CRED_ERR_TOKEN_REFUSED, 200, R"({"error":{"code":190}})"), Refresh::Outage,
         RefreshNote::None, false},

        // The client's own faults: the operator's to mend, the users' to keep.
        {"invalid_request (client id or secret unset)",
         answered(CRED_ERR_HTTP_CLIENT, 400, R"({"error":"invalid_request"})"), Refresh::Outage,
         RefreshNote::None, client},
        {"invalid_client", answered(CRED_ERR_TOKEN_REFUSED, 401, R"({"error":"invalid_client"})"),
         Refresh::Outage, RefreshNote::None, client},
        {"deleted_client", answered(CRED_ERR_TOKEN_REFUSED, 401, R"({"error":"deleted_client"})"),
         Refresh::Outage, RefreshNote::None, client},
        {"unauthorized_client",
         answered(CRED_ERR_HTTP_CLIENT, 400, R"({"error":"unauthorized_client"})"), Refresh::Outage,
         RefreshNote::None, client},
        {"unsupported_grant_type",
         answered(CRED_ERR_HTTP_CLIENT, 400, R"({"error":"unsupported_grant_type"})"),
         Refresh::Outage, RefreshNote::None, client},
        {"2xx holding invalid_request",
         answered(CRED_ERR_NONE, 200, R"({"error":"invalid_request"})"), Refresh::Outage,
         RefreshNote::RefreshTokenRefused, client},

        // A status line is not an answer: the component's number says whether
        // the answer arrived whole.
        {"time-out after a 400 status line", answered(CRED_ERR_TIMEOUT, 400, ""), Refresh::Outage,
         RefreshNote::None, false},
        {"cut after a 400 status line", answered(CRED_ERR_TRANSFER, 400, ""), Refresh::Outage,
         RefreshNote::None, false},
        {"cut after a 401 status line", answered(CRED_ERR_TRANSFER, 401, ""), Refresh::Outage,
         RefreshNote::None, false},
        {"body over the cap after a 400", answered(CRED_ERR_TOO_LARGE, 400, ""), Refresh::Outage,
         RefreshNote::None, false},
        {"out of memory after a 400", answered(CRED_ERR_OUT_OF_MEMORY, 400, ""), Refresh::Outage,
         RefreshNote::None, false},
        // ... even where the part that came says invalid_grant: the rest
        // could have said anything.
        {"cut after a 400 and a body saying invalid_grant",
         answered(CRED_ERR_TRANSFER, 400, R"({"error":"invalid_grant"})"), Refresh::Outage,
         RefreshNote::None, false},
        {"time-out after a 401 and a body saying invalid_grant",
         answered(CRED_ERR_TIMEOUT, 401, R"({"error":"invalid_grant"})"), Refresh::Outage,
         RefreshNote::None, false},
        {"over the cap after a 400 and a body saying invalid_grant",
         answered(CRED_ERR_TOO_LARGE, 400, R"({"error":"invalid_grant"})"), Refresh::Outage,
         RefreshNote::None, false},
        {"no status line", answered(CRED_ERR_HTTP_CLIENT, 0, R"({"error":"invalid_grant"})"),
         Refresh::Outage, RefreshNote::None, false},
        {"endpoint out of reach", answered(CRED_ERR_CONNECT, 0, ""), Refresh::Outage,
         RefreshNote::None, false},
        {"TLS failure", answered(CRED_ERR_TLS, 0, ""), Refresh::Outage, RefreshNote::None, false},
        {"URL refused", urlRefused(), Refresh::Outage, RefreshNote::None, false},

        // Statuses that say nothing of the refresh token, whatever the body.
        {"408", answered(CRED_ERR_HTTP_CLIENT, 408, R"({"error":"invalid_grant"})"),
         Refresh::Outage, RefreshNote::None, false},
        {"429", answered(CRED_ERR_HTTP_CLIENT, 429, R"({"error":"invalid_grant"})"),
         Refresh::Outage, RefreshNote::None, false},
        {"5xx holding invalid_grant",
         answered(CRED_ERR_HTTP_SERVER, 503, R"({"error":"invalid_grant"})"), Refresh::Outage,
         RefreshNote::None, false},
        {"5xx holding invalid_client",
         answered(CRED_ERR_HTTP_SERVER, 500, R"({"error":"invalid_client"})"), Refresh::Outage,
         RefreshNote::None, false},
        {"5xx OAuth object", answered(CRED_ERR_TOKEN_REFUSED, 500, R"({"error":{"code":190}})"),
         Refresh::Outage, RefreshNote::None, false},
        {"3xx", answered(CRED_ERR_HTTP_STATUS, 302, R"({"error":"invalid_grant"})"),
         Refresh::Outage, RefreshNote::None, false},

        // Success statuses that renew nothing.
        {"2xx not JSON", answered(CRED_ERR_NONE, 200, "<html>"), Refresh::Outage,
         RefreshNote::ParseError, false},
        {"2xx not an object", answered(CRED_ERR_NONE, 200, R"(["ya29.x"])"), Refresh::Outage,
         RefreshNote::ParseError, false},
        {"2xx without a token", answered(CRED_ERR_NONE, 200, R"({"token_type":"Bearer"})"),
         Refresh::Outage, RefreshNote::NoAccessToken, false},
        {"2xx with an empty token", answered(CRED_ERR_NONE, 200, R"({"access_token":""})"),
         Refresh::Outage, RefreshNote::NoAccessToken, false},
        {"2xx with a token that is not text",
         answered(CRED_ERR_NONE, 200, R"({"access_token":[1]})"), Refresh::Outage,
         RefreshNote::NoAccessToken, false},
        {"2xx with only a refresh token",
         answered(CRED_ERR_NONE, 200, R"({"refresh_token":"1//new"})"), Refresh::Outage,
         RefreshNote::NoAccessToken, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kova::RefreshDecision d = kova::decideRefresh(c.exchange, 0);
        EXPECT_EQ(static_cast<int>(d.outcome), static_cast<int>(c.outcome));
        EXPECT_EQ(static_cast<int>(d.note), static_cast<int>(c.note));
        EXPECT_EQ(d.clientRefused, c.clientRefused);
        EXPECT_EQ(d.accessToken, c.outcome == Refresh::Renewed ? "ya29.new" : "");
        EXPECT_EQ(d.refreshToken, "");
    }
}

// A renewal hands on a rotated refresh token; nothing else counts as one.
TEST(RefreshDecision, RotatedRefreshTokenComesWithTheRenewal) {
    struct Case {
        const char* body;
        const char* refreshToken;
    } const cases[] = {
        {R"({"access_token":"ya29.new","refresh_token":"1//rotated"})", "1//rotated"},
        {R"({"access_token":"ya29.new"})", ""},
        {R"({"access_token":"ya29.new","refresh_token":""})", ""},
        {R"({"access_token":"ya29.new","refresh_token":null})", ""},
        {R"({"access_token":"ya29.new","refresh_token":{"value":"1//x"}})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const kova::RefreshDecision d =
            kova::decideRefresh(answered(KOVA::CRED_ERR_NONE, 200, c.body), 0);
        EXPECT_EQ(static_cast<int>(d.outcome), static_cast<int>(Refresh::Renewed));
        EXPECT_EQ(d.accessToken, "ya29.new");
        EXPECT_EQ(d.refreshToken, c.refreshToken);
    }
}

// The renewed token's expiry is counted from the `now` handed in, as every
// other expiry the library keeps.
TEST(RefreshDecision, ExpiryCountsFromTheNowHandedIn) {
    constexpr long long kNow = 1700000000;
    struct Case {
        const char* body;
        long long expiresAt;
    } const cases[] = {
        {R"({"access_token":"ya29.new","expires_in":3599})", kNow + 3599},
        {R"({"access_token":"ya29.new","expires_in":"3599"})", kNow + 3599},
        {R"({"access_token":"ya29.new"})", 0},
        {R"({"access_token":"ya29.new","expires_in":0})", 0},
        {R"({"access_token":"ya29.new","expires_in":-5})", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const kova::RefreshDecision d =
            kova::decideRefresh(answered(KOVA::CRED_ERR_NONE, 200, c.body), kNow);
        EXPECT_EQ(static_cast<int>(d.outcome), static_cast<int>(Refresh::Renewed));
        EXPECT_EQ(d.expiresAt, c.expiresAt);
    }
    EXPECT_EQ(kova::expiryFrom(60, kNow), kNow + 60);
    EXPECT_EQ(kova::expiryFrom(0, kNow), 0);
}

// The probe goes by the component's number. The 200 answer with an HTML body is Accepted, so a
// success needs no readable body, and only CRED_ERR_TOKEN_REFUSED gives Refused. Anything else is
// Failed, which says nothing about the token.
TEST(ProbeDecision, RefusedOnlyOn14) {
    EXPECT_EQ(kova::probeOutcome(answered(0, 200, "<html>")), kova::Probe::Accepted);
    // This check and the next use the same status, 400, and the same empty body. Only the
    // component's number differs, and it alone turns Failed into Refused.
    EXPECT_EQ(kova::probeOutcome(answered(KOVA::CRED_ERR_TOKEN_REFUSED, 400, "")),
              kova::Probe::Refused);
    EXPECT_EQ(kova::probeOutcome(answered(KOVA::CRED_ERR_HTTP_CLIENT, 400, "")),
              kova::Probe::Failed);
    EXPECT_EQ(kova::probeOutcome(answered(KOVA::CRED_ERR_TIMEOUT, 0, "")), kova::Probe::Failed);
    EXPECT_EQ(kova::probeOutcome(urlRefused()), kova::Probe::Failed);
}

// Takes the place of a provider's body reader, so the profile test covers the mapping of failures
// and not the parsing. The id, name and picture are filled in even when ok is false, so a decision
// that copied them without looking at ok would show them in the result.
kova::ProfileRead fixedProfile(const std::string& body) {
    kova::ProfileRead r;
    r.ok = body == "ok";
    r.id = "4";
    r.name = "Ann";
    // Only the Google side uses this address, where size "9" turns "sz=50" into "sz=9". The
    // Facebook side builds its own from the base "B" and the id "4", giving
    // "B4/picture?width=9&height=9".
    r.picture = "https://p/x?sz=50";
    return r;
}

// Puts the same exchange through both providers to pin where they differ. A refused token is 7000
// for Facebook and 7005 for Google, and an unreadable body after a success is 0 for Facebook and
// 7000 for Google. A refused URL is 1 for both. Merging the two mappings would change numbers that
// callers see.
TEST(ProfileDecision, EachProviderMapsFailuresItsOwnWay) {
    struct Case {
        const char* what;
        Exchange exchange;
        const char* facebook;
        const char* google;
    } const cases[] = {
        {"answer", answered(0, 200, "ok"),
         R"({"kept":1,"id":"4","name":"Ann","pic":"B4/picture?width=9&height=9"})",
         R"({"kept":1,"id":"4","name":"Ann","pic":"https://p/x?sz=9"})"},
        {"URL refused", urlRefused(), R"({"kept":1,"error":1})", R"({"kept":1,"error":1})"},
        {"refused token", answered(KOVA::CRED_ERR_TOKEN_REFUSED, 401, ""),
         R"({"kept":1,"error":7000})", R"({"kept":1,"error":7005})"},
        {"other failure", answered(KOVA::CRED_ERR_HTTP_SERVER, 500, ""),
         R"({"kept":1,"error":7000})", R"({"kept":1,"error":7000})"},
        {"no profile in the body", answered(0, 200, "garbage"), R"({"kept":1,"error":0})",
         R"({"kept":1,"error":7000})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json::Value fb, g;
        // A member set beforehand must survive success and failure alike: the outcome functions
        // add to the caller's object and do not replace it.
        fb["kept"] = 1;
        g["kept"] = 1;
        kova::facebookProfileOutcome(c.exchange, fixedProfile, "B", "9", fb);
        kova::googleProfileOutcome(c.exchange, fixedProfile, "9", g);
        // The expected literal is parsed and written out through the same text() as the result, so
        // its spacing and the order of its members do not count.
        EXPECT_EQ(text(fb), text(json(c.facebook)));
        EXPECT_EQ(text(g), text(json(c.google)));
    }
}

// The last question mark and what follows it give way to "?sz=" and the size. So "x.jpg?a=1&sz=50"
// loses "a=1" as well, while "x?y=1?sz=50" keeps "?y=1". An address without a query gets one
// added, an empty size is written as it is, and an empty address stays empty, so that no bare
// "?sz=64" comes out.
TEST(ProfileDecision, SizedPicture) {
    struct Case {
        const char* url;
        const char* size;
        const char* pic;
    } const cases[] = {
        {"https://p/x.jpg?sz=50", "200", "https://p/x.jpg?sz=200"},
        {"https://p/x.jpg?a=1&sz=50", "64", "https://p/x.jpg?sz=64"},
        {"https://p/x?y=1?sz=50", "64", "https://p/x?y=1?sz=64"},
        {"https://p/x?sz=50", "", "https://p/x?sz="},
        {"https://lh3.example/a/ann=s100", "64", "https://lh3.example/a/ann=s100?sz=64"},
        {"", "64", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kova::sizedPicture(c.url, c.size), c.pic) << c.url;
}

// Takes the place of a provider's list reader and picks its answer by the body's text. For any
// other body, such as "garbage", the kind stays at its default, which the outcome must report as
// 7000.
kova::ListRead fixedList(const std::string& body) {
    kova::ListRead r;
    if (body == "page" || body == "paged") {
        r.kind = kova::ListRead::Page;
        r.page.entries.append(json(R"({"id":"1"})"));
        // Differs on purpose from the single entry above, so the result shows that the total is
        // taken from the page and not counted from its entries.
        r.page.total = 7;
        r.page.paged = body == "paged";
        // Set even when the page is not paged. The "page" row expects no next_token, which proves
        // that the paged flag decides and not whether a token is there.
        r.page.nextToken = "n";
    } else if (body == "provider") {
        r.kind = kova::ListRead::ProviderAnswer;
        r.answer = json(R"({"error":{"code":3}})");
    }
    return r;
}

// Here the component's own number goes through to the result, as 14 for a refused token and 11 for
// a server error, where the profile mapping gives 7000 or 7005. The 401 and 503 rows carry the
// body "page", which the reader would accept, so they also show that a failed exchange is not read
// as a list.
TEST(FriendListDecision, OneFailureMappingForEveryRoad) {
    struct Case {
        const char* what;
        Exchange exchange;
        bool ok;
        const char* result;
    } const cases[] = {
        {"page", answered(0, 200, "page"), true, R"({"kept":1,"data":[{"id":"1"}],"total":7})"},
        {"paged", answered(0, 200, "paged"), true,
         R"({"kept":1,"data":[{"id":"1"}],"next_token":"n","total":7})"},
        {"URL refused", urlRefused(), false, R"({"kept":1,"error":1})"},
        {"refused token: its own number", answered(KOVA::CRED_ERR_TOKEN_REFUSED, 401, "page"),
         false, R"({"kept":1,"error":14})"},
        {"server error", answered(KOVA::CRED_ERR_HTTP_SERVER, 503, "page"), false,
         R"({"kept":1,"error":11})"},
        {"not JSON", answered(0, 200, "garbage"), false, R"({"kept":1,"error":7000})"},
        {"the provider's answer", answered(0, 200, "provider"), false, R"({"error":{"code":3}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json::Value result;
        // Stays in the result for pages and for numbered errors. Only the provider's own answer
        // replaces the whole object, so that row expects no "kept".
        result["kept"] = 1;
        EXPECT_EQ(kova::friendListOutcome(c.exchange, fixedList, result), c.ok);
        EXPECT_EQ(text(result), text(json(c.result)));
    }
}

} // namespace
