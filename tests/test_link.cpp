// Linking and unlinking against the fake provider: what each provider is
// asked before anything is stored, what is stored, the failures, and the
// revocation after an unlink. Suites run on the current road unless named
// ClassicRoad* or *WithoutAppId* (tests/CMakeLists.txt).

#include "fake_routes.h"
#include "lifecycle_support.h"
#include "platform/hmac.h"
#include "settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kova_test::accountRequest;
using kova_test::FakeProvider;
using kova_test::json;
using kova_test::now;
using kova_test::requestLines;
using kova_test::stateExpiry;
using kova_test::storedRecord;
using kova_test::tokenRecord;
using kova_test::route::kDebugToken;
using kova_test::route::kExchange;
using kova_test::route::kPermissions;
using kova_test::route::kRevoke;
using kova_test::route::kTokenInfo;
using Factory = KOVA::SocialAccountFactory;
using Lines = std::vector<std::string>;

const std::string kAppId = "1234567890123456";
const std::string kAppSecret = "fake-facebook-app-secret";
constexpr long long kLongLived = 5183944; // the fake's exchanged lifetime
constexpr long long kGoogleLife = 3599;

Json::Value linkRecord(const std::string& uid, const std::string& type, const std::string& access,
                       const std::string& refresh = "") {
    Json::Value r(Json::objectValue);
    r["uid"] = uid;
    r["social_type"] = type;
    r["access_token"] = access;
    if (!refresh.empty()) r["refresh_token"] = refresh;
    return r;
}

// No Google token in any URL of the requests the fake saw.
void expectNoTokenInUrls(const std::vector<std::string>& tokens) {
    for (const Json::Value& r : FakeProvider::requests()) {
        for (const std::string& token : tokens) {
            EXPECT_EQ(r["query"].asString().find(token), std::string::npos)
                << r["query"].asString();
            EXPECT_EQ(r["path"].asString().find(token), std::string::npos) << r["path"].asString();
        }
    }
}

class Link : public kova_test::ProviderTest {
protected:
    void SetUp() override {
        kova_test::ProviderTest::SetUp();
        ASSERT_EQ(kova::settings().apiMode, kova::ApiMode::Current);
    }
};

TEST_F(Link, FacebookAsksDebugTokenThenExchanges) {
    Json::Value result;
    const long long before = now();
    ASSERT_TRUE(Factory::linkSocialAccount(linkRecord("fb-link", "Facebook", "EAAB-short"), result))
        << kova_test::text(result);
    EXPECT_EQ(result["social_id"], "100004321");
    EXPECT_EQ(result["long_lived"], true);
    EXPECT_GE(result["expires_at"].asInt64(), before + kLongLived);
    EXPECT_LE(result["expires_at"].asInt64(), now() + kLongLived);

    const Json::Value sent = FakeProvider::requests();
    ASSERT_EQ(sent.size(), 2u);
    const std::string appToken = kAppId + "|" + kAppSecret;
    EXPECT_EQ(sent[0]["method"], "GET");
    EXPECT_EQ(sent[0]["path"], kDebugToken);
    EXPECT_EQ(sent[0]["query"],
              "input_token=EAAB-short&access_token=" + kAppId + "%7C" + kAppSecret +
                  "&appsecret_proof=" + kova::hmacSha256Hex(kAppSecret, appToken));
    EXPECT_EQ(sent[1]["method"], "GET");
    EXPECT_EQ(sent[1]["path"], kExchange);
    // The exchange carries no access token, so no proof.
    EXPECT_EQ(sent[1]["query"], "grant_type=fb_exchange_token&client_id=" + kAppId +
                                    "&client_secret=" + kAppSecret +
                                    "&fb_exchange_token=EAAB-short");

    const Json::Value record = storedRecord("fb-link", "Facebook");
    const std::string stored = record["access_token"].asString();
    EXPECT_EQ(stored.rfind("EAAB-long-lived-", 0), 0u) << stored;
    EXPECT_EQ(record["social_id"], "100004321");
    EXPECT_EQ(stateExpiry("fb-link", "Facebook", stored), result["expires_at"].asInt64());
    Json::Value listed;
    Json::Value request;
    request["uid"] = "fb-link";
    request["with_state"] = true;
    ASSERT_TRUE(KOVA::SocialAccountHelper().listTokens(request, listed));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["long_lived"], true);
    EXPECT_EQ(listed[0]["expires_at"], result["expires_at"]);
    expectNotLogged({"EAAB-short", stored, kAppSecret});
}

// Nothing is stored unless debug_token vouches for the token; an exchange
// that fails stores the token with debug_token's expiry.
TEST_F(Link, FacebookVerdicts) {
    struct Case {
        const char* what;
        const char* token;
        std::string path;
        int status;
        Json::Value body;
        int error; // 0: linked, not long-lived
        Lines requests;
    } const cases[] = {
        {"refused token", "EAAB-expired", "", 0, {}, 7005, {"GET " + kDebugToken}},
        {"another app's token", "EAAB-otherapp", "", 0, {}, 7005, {"GET " + kDebugToken}},
        {"a page token", "EAAB-page", "", 0, {}, 7005, {"GET " + kDebugToken}},
        {"no user id",
         "EAAB-x",
         kDebugToken,
         200,
         json(R"({"data":{"is_valid":true,"app_id":"1234567890123456","type":"USER"}})"),
         7005,
         {"GET " + kDebugToken}},
        {"debug_token down",
         "EAAB-x",
         kDebugToken,
         503,
         Json::Value("busy"),
         7006,
         {"GET " + kDebugToken}},
        {"debug_token rate limited",
         "EAAB-x",
         kDebugToken,
         429,
         json(R"({"error":{"code":4}})"),
         7006,
         {"GET " + kDebugToken}},
        {"debug_token not JSON",
         "EAAB-x",
         kDebugToken,
         200,
         Json::Value("<html>"),
         7006,
         {"GET " + kDebugToken}},
        {"exchange fails: the token itself, debug_token's expiry",
         "EAAB-kept",
         kExchange,
         500,
         Json::Value("oops"),
         0,
         {"GET " + kDebugToken, "GET " + kExchange}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string uid = "fb-verdict-" + std::to_string(++n);
        FakeProvider::clearRequests();
        kova_test::clearThrottles(); // a rate limit of one case is not the next one's
        FakeProvider::clearScript();
        if (!c.path.empty()) FakeProvider::script(c.path, c.status, c.body);
        Json::Value result;
        result["caller's"] = 1;
        const bool linked =
            Factory::linkSocialAccount(linkRecord(uid, "Facebook", c.token), result);
        EXPECT_EQ(requestLines(), c.requests);
        if (c.error != 0) {
            EXPECT_FALSE(linked);
            EXPECT_JSON_EQ(result, json(R"({"error":)" + std::to_string(c.error) + "}"));
            EXPECT_EQ(Factory::getError(), c.error);
            EXPECT_TRUE(storedRecord(uid, "Facebook").isNull());
            continue;
        }
        ASSERT_TRUE(linked) << kova_test::text(result);
        EXPECT_EQ(result["long_lived"], false);
        EXPECT_GE(result["expires_at"].asInt64(), now() + 5000); // the fake's short-lived life
        EXPECT_EQ(storedRecord(uid, "Facebook")["access_token"], c.token);
    }
}

TEST_F(Link, GoogleAsksTokenInfoByPost) {
    Json::Value result;
    const long long before = now();
    ASSERT_TRUE(Factory::linkSocialAccount(
        linkRecord("g-link", "Google", "ya29.linked", "1//first"), result))
        << kova_test::text(result);
    EXPECT_EQ(result["social_id"], "108234567890123456789");
    EXPECT_EQ(result["long_lived"], false);
    EXPECT_GE(result["expires_at"].asInt64(), before + kGoogleLife);
    const Json::Value sent = FakeProvider::requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "POST");
    EXPECT_EQ(sent[0]["path"], kTokenInfo);
    EXPECT_EQ(sent[0]["query"], "");
    EXPECT_JSON_EQ(sent[0]["form"], json(R"({"access_token":"ya29.linked"})"));
    const Json::Value record = storedRecord("g-link", "Google");
    EXPECT_EQ(record["refresh_token"], "1//first");
    EXPECT_EQ(record["social_id"], "108234567890123456789");

    // A re-link replaces the pair's record; without a refresh token it keeps
    // the stored one, with one it replaces it.
    ASSERT_TRUE(Factory::linkSocialAccount(linkRecord("g-link", "Google", "ya29.again"), result));
    EXPECT_EQ(storedRecord("g-link", "Google")["access_token"], "ya29.again");
    EXPECT_EQ(storedRecord("g-link", "Google")["refresh_token"], "1//first");
    EXPECT_GT(stateExpiry("g-link", "Google", "ya29.again"), 0);
    ASSERT_TRUE(Factory::linkSocialAccount(
        linkRecord("g-link", "Google", "ya29.third", "1//second"), result));
    EXPECT_EQ(storedRecord("g-link", "Google")["refresh_token"], "1//second");
    EXPECT_EQ(
        kova_test::sqlValue("SELECT count(*) AS v FROM socialAccountInfo WHERE uid='g-link';"),
        "1");
    expectNoTokenInUrls({"ya29.linked", "ya29.again", "ya29.third", "1//first", "1//second"});
    expectNotLogged({"ya29.linked", "ya29.again", "1//first"});
}

TEST_F(Link, GoogleVerdictsAndBadInput) {
    struct Case {
        const char* what;
        Json::Value record;
        int status; // 0: the fake's own answer
        Json::Value body;
        int error;
        bool asked;
    } const cases[] = {
        {"refused token", linkRecord("g-v", "Google", "ya29.expired"), 0, {}, 7005, true},
        {"another client's token", linkRecord("g-v", "Google", "ya29.otherapp"), 0, {}, 7005, true},
        {"no subject", linkRecord("g-v", "Google", "ya29.x"), 200,
         json(R"({"aud":"123456789012-fakeclientid.apps.googleusercontent.com"})"), 7005, true},
        {"tokeninfo down", linkRecord("g-v", "Google", "ya29.x"), 502, Json::Value("bad"), 7006,
         true},
        {"rate limited", linkRecord("g-v", "Google", "ya29.x"), 429, Json::Value("slow"), 7006,
         true},
        {"not JSON", linkRecord("g-v", "Google", "ya29.x"), 200, Json::Value("<html>"), 7006, true},
        {"unregistered type", linkRecord("g-v", "Twitter", "t"), 0, {}, 7007, false},
        {"type in another case", linkRecord("g-v", "google", "ya29.x"), 0, {}, 7007, false},
        {"empty uid", linkRecord("", "Google", "ya29.x"), 0, {}, 7000, false},
        {"empty token", linkRecord("g-v", "Google", ""), 0, {}, 7000, false},
        {"uid an array",
         json(R"({"uid":[1],"social_type":"Google","access_token":"ya29.x"})"),
         0,
         {},
         7000,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeProvider::clearRequests();
        kova_test::clearThrottles(); // a rate limit of one case is not the next one's
        FakeProvider::clearScript();
        if (c.status != 0) FakeProvider::script(kTokenInfo, c.status, c.body);
        Json::Value result;
        EXPECT_FALSE(Factory::linkSocialAccount(c.record, result));
        EXPECT_JSON_EQ(result, json(R"({"error":)" + std::to_string(c.error) + "}"));
        EXPECT_EQ(Factory::getError(), c.error);
        EXPECT_EQ(requestLines().size(), c.asked ? 1u : 0u);
        EXPECT_TRUE(storedRecord("g-v", "Google").isNull());
    }
}

// A store that fails mid-way keeps the record it had: the re-link's update
// runs, a trigger then rolls the transaction back.
TEST_F(Link, StoreFailureLeavesTheRecordAsItWas) {
    Json::Value result;
    ASSERT_TRUE(
        Factory::linkSocialAccount(linkRecord("g-fail", "Google", "ya29.kept", "1//k"), result));
    const long long expiry = stateExpiry("g-fail", "Google", "ya29.kept");
    ASSERT_TRUE(kova_test::runSql(
        "CREATE TRIGGER fail_relink AFTER UPDATE ON socialAccountInfo WHEN NEW.uid = 'g-fail' "
        "BEGIN SELECT RAISE(ROLLBACK, 'refused by the test'); END;"));
    EXPECT_FALSE(Factory::linkSocialAccount(linkRecord("g-fail", "Google", "ya29.new"), result));
    EXPECT_JSON_EQ(result, json(R"({"error":7000})"));
    ASSERT_TRUE(kova_test::runSql("DROP TRIGGER fail_relink;"));
    EXPECT_EQ(storedRecord("g-fail", "Google")["access_token"], "ya29.kept");
    EXPECT_EQ(stateExpiry("g-fail", "Google", "ya29.kept"), expiry);
    EXPECT_TRUE(kova_test::logContains("Failed to exec [UPDATE socialAccountInfo"));
    expectNotLogged({"ya29.new", "ya29.kept", "1//k"});
}

TEST_F(Link, UnlinkDeletesThenRevokes) {
    struct Case {
        const char* what;
        const char* type;
        const char* access;
        const char* refresh;
        int status; // 0: the fake's own answer
        Json::Value body;
        const char* expected;
        std::string request; // method and path of the revocation
    } const cases[] = {
        {"google: the refresh token",
         "Google",
         "ya29.u",
         "1//u",
         0,
         {},
         R"({"revoked":true,"revoke_error":0})",
         "POST " + kRevoke},
        {"google without refresh token: the access token",
         "Google",
         "ya29.u2",
         "",
         0,
         {},
         R"({"revoked":true,"revoke_error":0})",
         "POST " + kRevoke},
        {"google grant gone already", "Google", "ya29.u3", "1//u3", 400,
         json(R"({"error":"invalid_token"})"), R"({"revoked":true,"revoke_error":0})",
         "POST " + kRevoke},
        {"google revoke down: still unlinked", "Google", "ya29.u4", "1//u4", 503,
         Json::Value("busy"), R"({"revoked":false,"revoke_error":11})", "POST " + kRevoke},
        {"facebook",
         "Facebook",
         "EAAB-u",
         "",
         0,
         {},
         R"({"revoked":true,"revoke_error":0})",
         "DELETE " + kPermissions},
        {"facebook token refused",
         "Facebook",
         "EAAB-expired-u",
         "",
         0,
         {},
         R"({"revoked":false,"revoke_error":14})",
         "DELETE " + kPermissions},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string uid = "unlink-" + std::to_string(++n);
        KOVA::SocialAccountHelper store;
        ASSERT_TRUE(store.saveToken(tokenRecord(uid, c.type, c.access, c.refresh, "7")));
        kova_test::plantState(uid, c.type, c.access, now() + 3600);
        FakeProvider::clearRequests();
        FakeProvider::clearScript();
        if (c.status != 0)
            FakeProvider::script(std::string(c.type) == "Google" ? kRevoke : kPermissions, c.status,
                                 c.body);
        Json::Value result;
        ASSERT_TRUE(Factory::unlinkSocialAccount(accountRequest(uid, c.type), result));
        EXPECT_JSON_EQ(result, json(c.expected));
        EXPECT_EQ(requestLines(), Lines{c.request});
        EXPECT_TRUE(storedRecord(uid, c.type).isNull());
        EXPECT_EQ(stateExpiry(uid, c.type, c.access), -1);
        const Json::Value sent = FakeProvider::requests();
        ASSERT_EQ(sent.size(), 1u);
        if (std::string(c.type) == "Google") {
            EXPECT_EQ(sent[0]["query"], "");
            EXPECT_EQ(sent[0]["form"]["token"], *c.refresh != '\0' ? c.refresh : c.access);
        } else {
            EXPECT_EQ(sent[0]["query"],
                      std::string("access_token=") + c.access +
                          "&appsecret_proof=" + kova::hmacSha256Hex(kAppSecret, c.access));
        }
        expectNotLogged({c.access, c.refresh});
    }

    // Nothing to unlink, or no such provider: false, nothing sent.
    FakeProvider::clearRequests();
    for (const auto& c : {std::make_pair("Google", 7003), std::make_pair("Myspace", 7007)}) {
        Json::Value result;
        EXPECT_FALSE(Factory::unlinkSocialAccount(accountRequest("unlink-none", c.first), result));
        EXPECT_JSON_EQ(result, json(R"({"error":)" + std::to_string(c.second) + "}"));
        EXPECT_EQ(Factory::getError(), c.second);
    }
    EXPECT_EQ(requestLines().size(), 0u);
}

// An unlink whose delete fails, or changes no row (a re-link in between
// would have replaced the record), revokes nothing: the grant at the
// provider is the one the record still stands for. Triggers stand in for
// the failing store and for the record that changed meanwhile.
TEST_F(Link, UnlinkThatDeletesNothingRevokesNothing) {
    struct Case {
        const char* what;
        const char* type;
        const char* access;
        const char* refresh;
        const char* trigger; // what the delete of this pair meets
    } const cases[] = {
        {"google, the delete fails", "Google", "ya29.k1", "1//k1",
         "SELECT RAISE(ROLLBACK, 'refused by the test')"},
        {"google, the delete changes no row", "Google", "ya29.k2", "1//k2", "SELECT RAISE(IGNORE)"},
        {"facebook, the delete fails", "Facebook", "EAAB-k3", "",
         "SELECT RAISE(ROLLBACK, 'refused by the test')"},
        {"facebook, the delete changes no row", "Facebook", "EAAB-k4", "", "SELECT RAISE(IGNORE)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string uid = "unlink-kept-" + std::to_string(++n);
        KOVA::SocialAccountHelper store;
        ASSERT_TRUE(store.saveToken(tokenRecord(uid, c.type, c.access, c.refresh, "7")));
        ASSERT_TRUE(kova_test::runSql("CREATE TRIGGER keep_record BEFORE DELETE ON "
                                      "socialAccountInfo WHEN OLD.uid = '" +
                                      uid + "' BEGIN " + c.trigger + "; END;"));
        FakeProvider::clearRequests();
        Json::Value result;
        const bool unlinked = Factory::unlinkSocialAccount(accountRequest(uid, c.type), result);
        ASSERT_TRUE(kova_test::runSql("DROP TRIGGER keep_record;"));
        // Its code is the store failure's; which one is the codes' own case.
        EXPECT_FALSE(unlinked) << kova_test::text(result);
        EXPECT_NE(result.get("error", 0).asInt(), 0) << kova_test::text(result);
        EXPECT_EQ(requestLines(), Lines{}) << "a grant was revoked";
        EXPECT_EQ(storedRecord(uid, c.type)["access_token"], c.access);
        expectNotLogged({c.access, c.refresh});
        ASSERT_TRUE(store.deleteToken(accountRequest(uid, c.type)));
    }
}

// ---------------------------------------------------------------- other roads

class FacebookWithoutAppId : public Link {};

// Without an app id there is no debug_token: the road's check names the user.
TEST_F(FacebookWithoutAppId, LinksThroughTheCheck) {
    ASSERT_EQ(kova::settings().facebookAppId, "");
    Json::Value result;
    ASSERT_TRUE(
        Factory::linkSocialAccount(linkRecord("fb-noapp", "Facebook", "EAAB-plain"), result));
    EXPECT_JSON_EQ(result, json(R"({"social_id":"100004321","expires_at":0,"long_lived":false})"));
    EXPECT_EQ(requestLines(), Lines{"GET /facebook/v26.0/me"});
    EXPECT_EQ(storedRecord("fb-noapp", "Facebook")["access_token"], "EAAB-plain");
    EXPECT_FALSE(
        Factory::linkSocialAccount(linkRecord("fb-noapp2", "Facebook", "EAAB-expired"), result));
    EXPECT_JSON_EQ(result, json(R"({"error":7005})"));
}

class ClassicRoadLink : public kova_test::ProviderTest {
protected:
    void SetUp() override {
        kova_test::ProviderTest::SetUp();
        ASSERT_EQ(kova::settings().apiMode, kova::ApiMode::Classic);
    }
};

TEST_F(ClassicRoadLink, LinksThroughTheChecksAndRevokesNothing) {
    Json::Value result;
    ASSERT_TRUE(
        Factory::linkSocialAccount(linkRecord("classic-fb", "Facebook", "EAAB-classic"), result));
    EXPECT_JSON_EQ(result, json(R"({"social_id":"100004321","expires_at":0,"long_lived":false})"));
    Json::Value google = linkRecord("classic-g", "Google", "ya29.classic", "1//c");
    google["social_id"] = "from-the-record";
    ASSERT_TRUE(Factory::linkSocialAccount(google, result));
    EXPECT_JSON_EQ(result,
                   json(R"({"social_id":"from-the-record","expires_at":0,"long_lived":false})"));
    EXPECT_EQ(requestLines(), (Lines{"GET /facebook/me", "GET /google/plus/v1/people/me"}));
    EXPECT_FALSE(
        Factory::linkSocialAccount(linkRecord("classic-x", "Facebook", "EAAB-expired"), result));
    EXPECT_JSON_EQ(result, json(R"({"error":7005})"));

    FakeProvider::clearRequests();
    for (const char* type : {"Facebook", "Google"}) {
        const std::string uid = std::string(type) == "Google" ? "classic-g" : "classic-fb";
        ASSERT_TRUE(Factory::unlinkSocialAccount(accountRequest(uid, type), result));
        EXPECT_JSON_EQ(result, json(R"({"revoked":false,"revoke_error":0})"));
        EXPECT_TRUE(storedRecord(uid, type).isNull());
    }
    EXPECT_EQ(requestLines().size(), 0u);
}

} // namespace
