// The refresh after a refused Google token, through the factory, on the road
// the settings pick: this suite runs once on each road.

#include "fake_routes.h"
#include "provider_fixture.h"
#include "settings.h"

#include <gtest/gtest.h>

namespace {

using kova_test::Account;
using kova_test::accountRequest;
using kova_test::FakeProvider;
using kova_test::json;
using kova_test::tokenRecord;
using kova_test::route::kGoogleToken;
using Factory = KOVA::SocialAccountFactory;

// An empty subclass, so that these tests have a suite name of their own and can be selected for a
// run with given settings.
class GoogleRefresh : public kova_test::ProviderTest {};

// Only the endpoint's invalid_grant ends in 7005, on which the factory
// deletes the record. A passing outage, a rate limit, a misconfigured client
// or an answer that never arrived whole ends in 7006 and keeps it.
TEST_F(GoogleRefresh, OnlyInvalidGrantDeletesTheRecord) {
    struct Case {
        const char* what;
        int status; // 0: the endpoint's own behaviour
        Json::Value body;
        const char* afterHeaders; // "stall", "cut" or null for a whole answer
        int delayMs;
        _WEBAPI_SOCIAL_ERR error;
        std::vector<const char*> logged;
    } const cases[] = {
        {"invalid_grant",
         0,
         {},
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_TOKEN_INVALID,
         {"process errorno: 10"}},
        {"invalid_grant under a success status",
         200,
         json(R"({"error":"invalid_grant"})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_TOKEN_INVALID,
         {"refresh token is invalid"}},

        {"rate limit as a 403 HTML page",
         403,
         Json::Value("<html><title>Rate limit exceeded</title></html>"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 10"}},
        {"4xx without a JSON body",
         400,
         Json::Value("<html>bad</html>"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 10"}},
        {"temporarily_unavailable",
         400,
         json(R"({"error":"temporarily_unavailable"})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 10"}},
        {"server_error",
         400,
         json(R"({"error":"server_error"})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 10"}},
        {"internal_failure",
         400,
         json(R"({"error":"internal_failure","error_description":"Backend Error"})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 10"}},
        {"invalid_scope",
         400,
         json(R"({"error":"invalid_scope"})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 10"}},
        {"an error that is not text",
         400,
         json(R"({"error":{"code":400,"status":"INVALID"}})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 10"}},
        {"a null error",
         400,
         json(R"({"error":null})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 10"}},
        {"another error under a success status",
         200,
         json(R"({"error":"server_error"})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"refresh token is invalid"}},
        {"OAuth error object under a success status",
         200,
         json(R"({"error":{"code":190,"message":"revoked"}})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 14"}},

        {"invalid_request: the client id or secret is unset",
         400,
         json(R"({"error":"invalid_request",)"
              R"("error_description":"Could not determine client ID from request."})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 10", "token endpoint refused the client"}},
        {"invalid_client: the client id or secret is wrong",
         401,
         json(R"({"error":"invalid_client","error_description":"Unauthorized"})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 14", "token endpoint refused the client"}},
        {"deleted_client",
         401,
         json(R"({"error":"deleted_client","error_description":"The OAuth client was deleted."})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 14", "token endpoint refused the client"}},
        {"unauthorized_client",
         400,
         json(R"({"error":"unauthorized_client"})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 10", "token endpoint refused the client"}},
        {"unsupported_grant_type",
         400,
         json(R"({"error":"unsupported_grant_type"})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 10", "token endpoint refused the client"}},

        {"invalid_grant status line, then a stall past the timeout",
         400,
         json(R"({"error":"invalid_grant"})"),
         "stall",
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 7"}},
        {"401 status line, then a stall",
         401,
         json(R"({"error":"invalid_grant"})"),
         "stall",
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 7"}},
        {"invalid_grant status line, then a cut",
         400,
         json(R"({"error":"invalid_grant","error_description":"Bad Request"})"),
         "cut",
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 9"}},
        {"request time-out (408)",
         408,
         json(R"({"error":"invalid_grant"})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 10"}},
        {"rate limit (429)",
         429,
         json(R"({"error":"rate_limit_exceeded"})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 10"}},
        {"server error",
         503,
         Json::Value("busy"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 11"}},
        {"server error carrying an OAuth error object",
         503,
         json(R"({"error":{"code":190,"message":"backend"}})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 14"}},
        {"slower than the timeout",
         200,
         json(R"({"access_token":"ya29.late"})"),
         nullptr,
         4500,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 7"}},
        {"not JSON",
         200,
         Json::Value("<html>"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"parse json error"}},
        {"JSON that is not an object",
         200,
         json(R"(["ya29.x"])"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"parse json error"}},
        {"neither error nor token",
         200,
         json(R"({"token_type":"Bearer"})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"refresh answer holds no access token"}},
    };
    const std::string refreshToken = "1//refresh-secret";
    KOVA::SocialAccountHelper store;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kova_test::clearLog();
        FakeProvider::clearRequests();
        const std::string uid = "g-refresh-" + std::to_string(n++);
        // The endpoint's own invalid_grant is for a revoked refresh token.
        const std::string stored = c.status == 0 ? "1//revoked" : refreshToken;
        ASSERT_TRUE(store.saveToken(tokenRecord(uid, "Google", "ya29.expired", stored)));
        if (c.status != 0) {
            Json::Value answer;
            answer["path"] = kGoogleToken;
            answer["status"] = c.status;
            answer["body"] = c.body;
            answer["delay_ms"] = c.delayMs;
            if (c.afterHeaders != nullptr) {
                answer["after_headers"] = c.afterHeaders;
                answer["stall_ms"] = 4500; // the run's timeout is 3 s
            }
            FakeProvider::script(answer);
        }
        // known code: 7003
        ASSERT_EQ(Factory::createSocialAccount(accountRequest("nobody", "Google")), nullptr);
        EXPECT_EQ(Factory::createSocialAccount(accountRequest(uid, "Google")), nullptr);
        EXPECT_EQ(Factory::getError(), c.error);
        for (const char* line : c.logged)
            EXPECT_TRUE(kova_test::logContains(line)) << line << " in " << kova_test::logText();
        // The client's faults, and only they, name the client (their second line).
        const bool clientLine = kova_test::logContains("token endpoint refused the client");
        EXPECT_EQ(clientLine, c.logged.size() == 2) << kova_test::logText();

        const Json::Value sent = FakeProvider::requests();
        ASSERT_EQ(sent.size(), 2u); // the probe and the refresh
        EXPECT_EQ(sent[1]["path"], kGoogleToken);
        EXPECT_EQ(sent[1]["form"]["refresh_token"].asString(), stored);

        Json::Value record;
        const bool kept = store.getToken(accountRequest(uid, "Google"), record);
        if (c.error == WEBAPI_SOCIAL_ERR_TOKEN_INVALID) {
            EXPECT_FALSE(kept);
        } else {
            EXPECT_TRUE(kept);
            EXPECT_EQ(record["access_token"], "ya29.expired"); // nothing stored
            EXPECT_EQ(record["refresh_token"].asString(), stored);
        }
        expectNotLogged({"ya29.expired", stored});
    }
}

// A record without a refresh token: nothing can renew its access token, so
// nothing is sent and the refusal is definite.
TEST_F(GoogleRefresh, WithoutARefreshTokenNothingIsSent) {
    KOVA::SocialAccountHelper store;
    ASSERT_TRUE(store.saveToken(tokenRecord("g-no-refresh", "Google", "ya29.expired", "")));
    EXPECT_EQ(Factory::createSocialAccount(accountRequest("g-no-refresh", "Google")), nullptr);
    EXPECT_EQ(Factory::getError(), WEBAPI_SOCIAL_ERR_TOKEN_INVALID);
    Json::Value record;
    EXPECT_FALSE(store.getToken(accountRequest("g-no-refresh", "Google"), record));
    Json::Value sent = FakeProvider::requests();
    ASSERT_EQ(sent.size(), 1u); // the probe only
    EXPECT_NE(sent[0]["path"], kGoogleToken);

    // Called directly: false, nothing sent, nothing of the account changed.
    FakeProvider::clearRequests();
    auto account = kova_test::makeAccount("Google", "ya29.expired", "", "g-direct");
    account->setError(WEBAPI_SOCIAL_ERR_NO_TOKEN);
    std::string token = "unchanged";
    EXPECT_FALSE(dynamic_cast<KOVA::Google&>(*account).refreshToken("", token));
    EXPECT_EQ(token, "unchanged");
    EXPECT_EQ(account->getError(), WEBAPI_SOCIAL_ERR_NO_TOKEN);
    EXPECT_EQ(FakeProvider::requests().size(), 0u);
    EXPECT_TRUE(kova_test::logLines().empty()) << kova_test::logText();
}

TEST_F(GoogleRefresh, RenewedTokenIsStoredAndUsed) {
    KOVA::SocialAccountHelper store;
    ASSERT_TRUE(store.saveToken(tokenRecord("g-renewed", "Google", "ya29.expired", "1//refresh")));
    // The factory hands back a raw pointer that the caller owns; the smart pointer frees it even
    // when an assertion leaves the test early.
    std::unique_ptr<KOVA::SocialAccount> account(
        Factory::createSocialAccount(accountRequest("g-renewed", "Google")));
    ASSERT_TRUE(account);
    const std::string renewed = account->_accessToken;
    EXPECT_EQ(renewed.rfind("ya29.renewed-", 0), 0u) << renewed;
    EXPECT_EQ(account->_refreshToken, "1//refresh"); // the answer carried none
    Json::Value stored;
    ASSERT_TRUE(store.getToken(accountRequest("g-renewed", "Google"), stored));
    // The stored token must equal the one in the account. If only the account had it, the next
    // load would start from the expired token and refresh again.
    EXPECT_EQ(stored["access_token"].asString(), renewed);
    EXPECT_EQ(stored["refresh_token"], "1//refresh");
    Json::Value profile;
    // A real call with the renewed token: the provider accepts it, which a comparison of prefixes
    // alone would not prove.
    EXPECT_TRUE(account->getUserInfo("64", profile)) << kova_test::text(profile);
    expectNotLogged({"ya29.expired", "1//refresh", renewed});
    EXPECT_TRUE(kova_test::logLines().empty()) << kova_test::logText();
}

// Google may hand out a new refresh token with a renewal; the old one may be
// revoked from then on, so it replaces the stored one and the account's.
TEST_F(GoogleRefresh, RotatedRefreshTokenReplacesTheStoredOne) {
    KOVA::SocialAccountHelper store;
    // The fake answers this refresh token with a new one beginning "1//rotated-", next to the new
    // access token.
    ASSERT_TRUE(store.saveToken(tokenRecord("g-rotate", "Google", "ya29.expired", "1//rotate-me")));
    Account account(Factory::createSocialAccount(accountRequest("g-rotate", "Google")));
    ASSERT_TRUE(account);
    // Copied out, since it is compared with the store and with the second account further down.
    const std::string rotated = account->_refreshToken;
    EXPECT_EQ(rotated.rfind("1//rotated-", 0), 0u) << rotated;
    Json::Value record;
    ASSERT_TRUE(store.getToken(accountRequest("g-rotate", "Google"), record));
    // Both tokens come from the same answer and have to be stored together. A record with the new
    // access token but the old refresh token would work until the next refusal and then could not
    // be renewed.
    EXPECT_EQ(record["access_token"].asString(), account->_accessToken);
    EXPECT_EQ(record["refresh_token"].asString(), rotated);

    // The next refusal is renewed with the rotated token, read from the store.
    Json::Value refused = accountRequest("g-rotate", "Google");
    // Only the access token is given. The update must leave the stored refresh token alone, which
    // the second refresh confirms by sending the rotated one.
    refused["access_token"] = "ya29.expired-again";
    ASSERT_TRUE(store.updateToken(refused));
    // Cleared so that index 1 below is the second refresh and not the first.
    FakeProvider::clearRequests();
    // The first account is still alive, but this one is loaded from the store and takes nothing
    // from it.
    Account again(Factory::createSocialAccount(accountRequest("g-rotate", "Google")));
    ASSERT_TRUE(again);
    const Json::Value sent = FakeProvider::requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["form"]["refresh_token"].asString(), rotated);
    ASSERT_TRUE(store.getToken(accountRequest("g-rotate", "Google"), record));
    EXPECT_EQ(record["refresh_token"].asString(), again->_refreshToken);
    // The second renewal rotates again, so replacing the token works for one that was itself
    // handed out by a renewal, not just for the first.
    EXPECT_NE(again->_refreshToken, rotated);
    // Covers both generations of tokens, the replaced as well as the current ones.
    expectNotLogged({"ya29.expired", "1//rotate-me", rotated, again->_refreshToken,
                     account->_accessToken, again->_accessToken});
    EXPECT_TRUE(kova_test::logLines().empty()) << kova_test::logText();
}

// Only a non-empty text is a new refresh token; anything else keeps the
// stored one.
TEST_F(GoogleRefresh, RenewalWithoutANewRefreshTokenKeepsTheStoredOne) {
    const char* const bodies[] = {
        R"({"access_token":"ya29.fresh","expires_in":3599})",
        R"({"access_token":"ya29.fresh","refresh_token":""})",
        R"({"access_token":"ya29.fresh","refresh_token":null})",
        R"({"access_token":"ya29.fresh","refresh_token":["1//in-an-array"]})",
    };
    KOVA::SocialAccountHelper store;
    int n = 0;
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        const std::string uid = "g-keep-" + std::to_string(n++);
        ASSERT_TRUE(store.saveToken(tokenRecord(uid, "Google", "ya29.expired", "1//kept")));
        FakeProvider::script(kGoogleToken, 200, json(body));
        Account account(Factory::createSocialAccount(accountRequest(uid, "Google")));
        ASSERT_TRUE(account);
        EXPECT_EQ(account->_accessToken, "ya29.fresh");
        EXPECT_EQ(account->_refreshToken, "1//kept");
        Json::Value record;
        ASSERT_TRUE(store.getToken(accountRequest(uid, "Google"), record));
        EXPECT_EQ(record["access_token"], "ya29.fresh");
        EXPECT_EQ(record["refresh_token"], "1//kept");
    }
}

// Run with the client id and secret unset, as a fresh installation has them:
// Google answers every refresh with invalid_request, and no user may lose the
// link over it.
class UnsetGoogleClient : public kova_test::ProviderTest {
protected:
    // The base set-up runs first, then the settings are checked. A failed assertion here makes
    // GoogleTest skip the test body, so a run with a configured client stops with a clear message
    // instead of testing another situation.
    void SetUp() override {
        ProviderTest::SetUp();
        ASSERT_TRUE(kova::settings().googleClientId.empty()) << "run with the client id unset";
        ASSERT_TRUE(kova::settings().googleClientSecret.empty());
    }
};

TEST_F(UnsetGoogleClient, EveryUsersRecordStays) {
    KOVA::SocialAccountHelper store;
    const std::vector<std::string> users = {"unset-a", "unset-b", "unset-c"};
    for (const std::string& uid : users)
        ASSERT_TRUE(store.saveToken(tokenRecord(uid, "Google", "ya29.expired", "1//" + uid)));
    for (const std::string& uid : users) {
        SCOPED_TRACE(uid);
        EXPECT_EQ(Factory::createSocialAccount(accountRequest(uid, "Google")), nullptr);
        EXPECT_EQ(Factory::getError(), WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
        Json::Value record;
        ASSERT_TRUE(store.getToken(accountRequest(uid, "Google"), record));
        EXPECT_EQ(record["access_token"], "ya29.expired");
        EXPECT_EQ(record["refresh_token"].asString(), "1//" + uid);
    }
    const Json::Value sent = FakeProvider::requests();
    ASSERT_EQ(sent.size(), 2 * users.size());
    EXPECT_EQ(sent[1]["path"], kGoogleToken);
    EXPECT_EQ(sent[1]["form"]["client_id"], "");
    EXPECT_TRUE(kova_test::logContains("token endpoint refused the client"))
        << kova_test::logText();
    expectNotLogged({"ya29.expired", "1//unset-a", "1//unset-b", "1//unset-c"});
}

} // namespace
