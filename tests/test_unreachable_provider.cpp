// Run with the Facebook API and the Google token endpoint on a port where
// nothing listens: a provider out of reach fails the request and never
// costs a user the stored record.

#include "provider_fixture.h"
#include "settings.h"

#include <gtest/gtest.h>

namespace {

using kova_test::Account;
using kova_test::accountRequest;
using kova_test::makeAccount;
using kova_test::tokenRecord;
using Factory = KOVA::SocialAccountFactory;

// Each test goes through the provider code twice over: the returned value shows that the request
// failed, and the error code or log shows that the connection was the cause. Tests that store a
// record read it back afterwards.
class UnreachableProvider : public kova_test::ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        // A fatal failure in SetUp makes gtest skip the test body, so no request is sent when the
        // process was started with other URLs.
        ASSERT_EQ(kova::settings().facebookApiUrl,
                  kova_test::FakeProvider::closedUrl() + "/facebook/")
            << "run with the unreachable URLs";
    }
};

TEST_F(UnreachableProvider, FacebookRequestsFail) {
    auto account = makeAccount("Facebook", "EAAB-valid");
    EXPECT_FALSE(account->isTokenValid());
    EXPECT_EQ(account->getError(), WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
    Json::Value profile, friends;
    EXPECT_FALSE(account->getUserInfo("50", profile));
    // The same outage is reported with different codes: 7000 for a profile, 5 for the friend list.
    EXPECT_JSON_EQ(profile, kova_test::json(R"({"error":7000})"));
    EXPECT_FALSE(account->getFriendList(friends));
    EXPECT_JSON_EQ(friends, kova_test::json(R"({"error":5})")); // CRED_ERR_CONNECT

    KOVA::SocialAccountHelper store;
    ASSERT_TRUE(store.saveToken(tokenRecord("u-facebook", "Facebook", "EAAB-valid")));
    EXPECT_EQ(Factory::createSocialAccount(accountRequest("u-facebook", "Facebook")), nullptr);
    EXPECT_EQ(Factory::getError(), WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
    Json::Value record;
    // Read back after the failed creation, since a failed token check must not delete the record.
    EXPECT_TRUE(store.getToken(accountRequest("u-facebook", "Facebook"), record));
}

TEST_F(UnreachableProvider, GoogleTokenEndpointOutOfReachKeepsTheRecord) {
    KOVA::SocialAccountHelper store;
    ASSERT_TRUE(store.saveToken(tokenRecord("u-google", "Google", "ya29.expired", "1//refresh")));
    Account account(Factory::createSocialAccount(accountRequest("u-google", "Google")));
    EXPECT_EQ(account, nullptr);
    EXPECT_EQ(Factory::getError(), WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
    // The 5 is the connect error also seen in the friend list above.
    EXPECT_TRUE(kova_test::logContains("process errorno: 5")) << kova_test::logText();
    Json::Value record;
    ASSERT_TRUE(store.getToken(accountRequest("u-google", "Google"), record));
    // The old access token must survive a refresh that yielded no new one.
    EXPECT_EQ(record["access_token"], "ya29.expired");
    expectNotLogged({"ya29.expired", "1//refresh"});
}

} // namespace
