// The refresh after a refused Google token, through the factory, on the road
// the settings pick: this suite runs once on each road.

#include "provider_fixture.h"

#include <gtest/gtest.h>

namespace {

using kova_test::accountRequest;
using kova_test::FakeProvider;
using kova_test::json;
using kova_test::tokenRecord;
using Factory = KOVA::SocialAccountFactory;

const std::string kToken = "/google/o/oauth2/token";

class GoogleRefresh : public kova_test::ProviderTest {};

// Only a definite refusal of the refresh token ends in 7005, on which the
// factory deletes the record. A passing outage, a rate limit, a misconfigured
// client or an answer that never arrived whole ends in 7006 and keeps it.
TEST_F(GoogleRefresh, OnlyADefiniteRefusalDeletesTheRecord) {
    struct Case {
        const char* what;
        std::string refreshToken;
        int status; // 0: the endpoint's own behaviour
        Json::Value body;
        const char* afterHeaders; // "stall", "cut" or null for a whole answer
        int delayMs;
        _WEBAPI_SOCIAL_ERR error;
        std::vector<const char*> logged;
    } const cases[] = {
        {"invalid_grant",
         "1//revoked",
         0,
         {},
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_TOKEN_INVALID,
         {"process errorno: 10"}},
        {"no refresh token at all",
         "",
         0,
         {},
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_TOKEN_INVALID,
         {"process errorno: 10"}},
        {"4xx without an error member",
         "1//refresh",
         400,
         Json::Value("<html>bad</html>"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_TOKEN_INVALID,
         {"process errorno: 10"}},
        {"error member under a success status",
         "1//refresh",
         200,
         json(R"({"error":"invalid_grant"})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_TOKEN_INVALID,
         {"refresh token is invalid"}},
        {"OAuth error object under a success status",
         "1//refresh",
         200,
         json(R"({"error":{"code":190,"message":"revoked"}})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_TOKEN_INVALID,
         {"process errorno: 14"}},

        {"invalid_grant status line, then a stall past the timeout",
         "1//refresh",
         400,
         json(R"({"error":"invalid_grant"})"),
         "stall",
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 7"}},
        {"401 status line, then a stall",
         "1//refresh",
         401,
         json(R"({"error":"invalid_grant"})"),
         "stall",
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 7"}},
        {"invalid_grant status line, then a cut",
         "1//refresh",
         400,
         json(R"({"error":"invalid_grant","error_description":"Bad Request"})"),
         "cut",
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 9"}},
        {"request time-out (408)",
         "1//refresh",
         408,
         json(R"({"error":"invalid_grant"})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 10"}},
        {"rate limit (429)",
         "1//refresh",
         429,
         json(R"({"error":"rate_limit_exceeded"})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 10"}},
        {"client id or secret unset or rotated",
         "1//refresh",
         401,
         json(R"({"error":"invalid_client","error_description":"Unauthorized"})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 14", "token endpoint refused the client"}},
        {"unauthorized_client",
         "1//refresh",
         400,
         json(R"({"error":"unauthorized_client"})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 10", "token endpoint refused the client"}},
        {"unsupported_grant_type",
         "1//refresh",
         400,
         json(R"({"error":"unsupported_grant_type"})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 10", "token endpoint refused the client"}},
        {"server error",
         "1//refresh",
         503,
         Json::Value("busy"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 11"}},
        {"server error carrying an OAuth error object",
         "1//refresh",
         503,
         json(R"({"error":{"code":190,"message":"backend"}})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 14"}},
        {"slower than the timeout",
         "1//refresh",
         200,
         json(R"({"access_token":"ya29.late"})"),
         nullptr,
         4500,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"process errorno: 7"}},
        {"not JSON",
         "1//refresh",
         200,
         Json::Value("<html>"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"parse json error"}},
        {"JSON that is not an object",
         "1//refresh",
         200,
         json(R"(["ya29.x"])"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"parse json error"}},
        {"neither error nor token",
         "1//refresh",
         200,
         json(R"({"token_type":"Bearer"})"),
         nullptr,
         0,
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         {"refresh answer holds no access token"}},
    };
    KOVA::SocialAccountHelper store;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kova_test::clearLog();
        FakeProvider::clearRequests();
        const std::string uid = "g-refresh-" + std::to_string(n++);
        ASSERT_TRUE(store.saveToken(tokenRecord(uid, "Google", "ya29.expired", c.refreshToken)));
        if (c.status != 0) {
            Json::Value answer;
            answer["path"] = kToken;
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

        const Json::Value sent = FakeProvider::requests();
        ASSERT_EQ(sent.size(), 2u); // the probe and the refresh
        EXPECT_EQ(sent[1]["path"], kToken);
        EXPECT_EQ(sent[1]["form"]["refresh_token"].asString(), c.refreshToken);

        Json::Value stored;
        const bool kept = store.getToken(accountRequest(uid, "Google"), stored);
        if (c.error == WEBAPI_SOCIAL_ERR_TOKEN_INVALID) {
            EXPECT_FALSE(kept);
        } else {
            EXPECT_TRUE(kept);
            EXPECT_EQ(stored["access_token"], "ya29.expired"); // nothing stored
            EXPECT_EQ(stored["refresh_token"].asString(), c.refreshToken);
        }
        expectNotLogged({"ya29.expired", c.refreshToken});
    }
}

TEST_F(GoogleRefresh, RenewedTokenIsStoredAndUsed) {
    KOVA::SocialAccountHelper store;
    ASSERT_TRUE(store.saveToken(tokenRecord("g-renewed", "Google", "ya29.expired", "1//refresh")));
    std::unique_ptr<KOVA::SocialAccount> account(
        Factory::createSocialAccount(accountRequest("g-renewed", "Google")));
    ASSERT_TRUE(account);
    const std::string renewed = account->_accessToken;
    EXPECT_EQ(renewed.rfind("ya29.renewed-", 0), 0u) << renewed;
    Json::Value stored;
    ASSERT_TRUE(store.getToken(accountRequest("g-renewed", "Google"), stored));
    EXPECT_EQ(stored["access_token"].asString(), renewed);
    EXPECT_EQ(stored["refresh_token"], "1//refresh");
    Json::Value profile;
    EXPECT_TRUE(account->getUserInfo("64", profile)) << kova_test::text(profile);
    expectNotLogged({"ya29.expired", "1//refresh", renewed});
    EXPECT_TRUE(kova_test::logLines().empty()) << kova_test::logText();
}

} // namespace
