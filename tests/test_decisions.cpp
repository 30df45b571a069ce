// The decisions around each provider request, as tables: the component's
// number, the status and the body in; a result or a code out.

#include "decisions.h"
#include "friend_list.h"

#include "kova_credrequest.h"

#include "json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kova::Exchange;
using kova::Refresh;
using kova::RefreshNote;
using kova_test::json;
using kova_test::text;

Exchange answered(int error, long status, std::string body) {
    Exchange e;
    e.urlAccepted = true;
    e.error = error;
    e.status = status;
    e.body = std::move(body);
    return e;
}

Exchange urlRefused() {
    Exchange e;
    e.error = KOVA::CRED_ERR_INVALID_URL;
    return e;
}

TEST(RefreshDecision, RefusalOnlyOnAWholeDefiniteAnswer) {
    using namespace KOVA;
    struct Case {
        const char* what;
        Exchange exchange;
        Refresh outcome;
        RefreshNote note;
    } const cases[] = {
        {"renewed", answered(CRED_ERR_NONE, 200, R"({"access_token":"ya29.new"})"),
         Refresh::Renewed, RefreshNote::None},
        {"invalid_grant", answered(CRED_ERR_HTTP_CLIENT, 400, R"({"error":"invalid_grant"})"),
         Refresh::Refused, RefreshNote::None},
        {"4xx with an error object", answered(CRED_ERR_HTTP_CLIENT, 403, R"({"error":{"code":3}})"),
         Refresh::Refused, RefreshNote::None},
        {"4xx without a body", answered(CRED_ERR_HTTP_CLIENT, 400, ""), Refresh::Refused,
         RefreshNote::None},
        {"401 invalid_grant", answered(CRED_ERR_TOKEN_REFUSED, 401, R"({"error":"invalid_grant"})"),
         Refresh::Refused, RefreshNote::None},
        {"2xx holding error", answered(CRED_ERR_NONE, 200, R"({"error":"invalid_grant"})"),
         Refresh::Refused, RefreshNote::RefreshTokenRefused},
        {"2xx holding error beside a token",
         answered(CRED_ERR_NONE, 200, R"({"error":"x","access_token":"ya29.new"})"),
         Refresh::Refused, RefreshNote::RefreshTokenRefused},
        {"2xx OAuth object taken for a refused token",
         answered(CRED_ERR_TOKEN_REFUSED, 200, R"({"error":{"code":190}})"), Refresh::Refused,
         RefreshNote::None},

        // A status line is not an answer: the component's number says whether
        // the answer arrived whole.
        {"time-out after a 400 status line", answered(CRED_ERR_TIMEOUT, 400, ""), Refresh::Outage,
         RefreshNote::None},
        {"cut after a 400 status line", answered(CRED_ERR_TRANSFER, 400, ""), Refresh::Outage,
         RefreshNote::None},
        {"cut after a 401 status line", answered(CRED_ERR_TRANSFER, 401, ""), Refresh::Outage,
         RefreshNote::None},
        {"body over the cap after a 400", answered(CRED_ERR_TOO_LARGE, 400, ""), Refresh::Outage,
         RefreshNote::None},
        {"out of memory after a 400", answered(CRED_ERR_OUT_OF_MEMORY, 400, ""), Refresh::Outage,
         RefreshNote::None},
        {"no status line", answered(CRED_ERR_HTTP_CLIENT, 0, R"({"error":"invalid_grant"})"),
         Refresh::Outage, RefreshNote::None},
        {"endpoint out of reach", answered(CRED_ERR_CONNECT, 0, ""), Refresh::Outage,
         RefreshNote::None},
        {"TLS failure", answered(CRED_ERR_TLS, 0, ""), Refresh::Outage, RefreshNote::None},
        {"URL refused", urlRefused(), Refresh::Outage, RefreshNote::None},
        {"408", answered(CRED_ERR_HTTP_CLIENT, 408, R"({"error":"invalid_grant"})"),
         Refresh::Outage, RefreshNote::None},
        {"429", answered(CRED_ERR_HTTP_CLIENT, 429, R"({"error":"invalid_grant"})"),
         Refresh::Outage, RefreshNote::None},
        {"invalid_client", answered(CRED_ERR_TOKEN_REFUSED, 401, R"({"error":"invalid_client"})"),
         Refresh::Outage, RefreshNote::ClientRefused},
        {"unauthorized_client",
         answered(CRED_ERR_HTTP_CLIENT, 400, R"({"error":"unauthorized_client"})"), Refresh::Outage,
         RefreshNote::ClientRefused},
        {"unsupported_grant_type",
         answered(CRED_ERR_HTTP_CLIENT, 400, R"({"error":"unsupported_grant_type"})"),
         Refresh::Outage, RefreshNote::ClientRefused},
        {"5xx holding invalid_grant",
         answered(CRED_ERR_HTTP_SERVER, 503, R"({"error":"invalid_grant"})"), Refresh::Outage,
         RefreshNote::None},
        {"5xx OAuth object", answered(CRED_ERR_TOKEN_REFUSED, 500, R"({"error":{"code":190}})"),
         Refresh::Outage, RefreshNote::None},
        {"3xx", answered(CRED_ERR_HTTP_STATUS, 302, R"({"error":"invalid_grant"})"),
         Refresh::Outage, RefreshNote::None},
        {"2xx not JSON", answered(CRED_ERR_NONE, 200, "<html>"), Refresh::Outage,
         RefreshNote::ParseError},
        {"2xx not an object", answered(CRED_ERR_NONE, 200, R"(["ya29.x"])"), Refresh::Outage,
         RefreshNote::ParseError},
        {"2xx without a token", answered(CRED_ERR_NONE, 200, R"({"token_type":"Bearer"})"),
         Refresh::Outage, RefreshNote::NoAccessToken},
        {"2xx with an empty token", answered(CRED_ERR_NONE, 200, R"({"access_token":""})"),
         Refresh::Outage, RefreshNote::NoAccessToken},
        {"2xx with a token that is not text",
         answered(CRED_ERR_NONE, 200, R"({"access_token":[1]})"), Refresh::Outage,
         RefreshNote::NoAccessToken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kova::RefreshDecision d = kova::decideRefresh(c.exchange);
        EXPECT_EQ(static_cast<int>(d.outcome), static_cast<int>(c.outcome));
        EXPECT_EQ(static_cast<int>(d.note), static_cast<int>(c.note));
        EXPECT_EQ(d.accessToken, c.outcome == Refresh::Renewed ? "ya29.new" : "");
    }
}

TEST(ProbeDecision, RefusedOnlyOn14) {
    EXPECT_EQ(kova::probeOutcome(answered(0, 200, "<html>")), kova::Probe::Accepted);
    EXPECT_EQ(kova::probeOutcome(answered(KOVA::CRED_ERR_TOKEN_REFUSED, 400, "")),
              kova::Probe::Refused);
    EXPECT_EQ(kova::probeOutcome(answered(KOVA::CRED_ERR_HTTP_CLIENT, 400, "")),
              kova::Probe::Failed);
    EXPECT_EQ(kova::probeOutcome(answered(KOVA::CRED_ERR_TIMEOUT, 0, "")), kova::Probe::Failed);
    EXPECT_EQ(kova::probeOutcome(urlRefused()), kova::Probe::Failed);
}

kova::ProfileRead fixedProfile(const std::string& body) {
    kova::ProfileRead r;
    r.ok = body == "ok";
    r.id = "4";
    r.name = "Ann";
    r.picture = "https://p/x?sz=50";
    return r;
}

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
        fb["kept"] = 1;
        g["kept"] = 1;
        kova::facebookProfileOutcome(c.exchange, fixedProfile, "B", "9", fb);
        kova::googleProfileOutcome(c.exchange, fixedProfile, "9", g);
        EXPECT_EQ(text(fb), text(json(c.facebook)));
        EXPECT_EQ(text(g), text(json(c.google)));
    }
}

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

kova::ListRead fixedList(const std::string& body) {
    kova::ListRead r;
    if (body == "page" || body == "paged") {
        r.kind = kova::ListRead::Page;
        r.page.entries.append(json(R"({"id":"1"})"));
        r.page.total = 7;
        r.page.paged = body == "paged";
        r.page.nextToken = "n";
    } else if (body == "provider") {
        r.kind = kova::ListRead::ProviderAnswer;
        r.answer = json(R"({"error":{"code":3}})");
    }
    return r;
}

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
        result["kept"] = 1;
        EXPECT_EQ(kova::friendListOutcome(c.exchange, fixedList, result), c.ok);
        EXPECT_EQ(text(result), text(json(c.result)));
    }
}

} // namespace
