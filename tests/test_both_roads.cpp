// The settings are handed down from the exported entry points: one process
// runs both roads, each step on the settings it is given, whatever the
// process's own.

#include "lifecycle.h"
#include "settings.h"

#include "fake_routes.h"
#include "provider_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kova_test::tokenRecord;
using kova_test::route::kFacebookMe;
using kova_test::route::kPermissions;
using kova_test::route::kPlusMe;
using kova_test::route::kRevoke;
using kova_test::route::kTokenInfo;

class BothRoads : public kova_test::ProviderTest {
protected:
    void SetUp() override {
        kova_test::ProviderTest::SetUp();
        classic = kova::settings();
        classic.apiMode = kova::ApiMode::Classic;
        current = classic;
        current.apiMode = kova::ApiMode::Current;
    }

    static bool startsWith(const Json::Value& path, const std::string& prefix) {
        return path.asString().rfind(prefix, 0) == 0;
    }

    kova::Settings classic, current;
};

TEST_F(BothRoads, GoogleVouchAndRevocationFollowTheSettingsHandedIn) {
    const kova::ProviderLifecycle& google = *kova::lifecycleOf("Google");
    const Json::Value record =
        tokenRecord("both-roads", "Google", "ya29.valid", "1//refresh", "g-1");

    // Classic: the Google+ check vouches, the social id is the record's, and
    // nothing is revoked.
    const kova::LinkVouch old = google.vouch(record, classic);
    EXPECT_EQ(old.code, 0);
    EXPECT_EQ(old.socialId, "g-1");
    EXPECT_FALSE(google.revoke(record, classic).revoked);

    // Current: tokeninfo vouches with the provider's subject and an expiry,
    // and the grant is revoked.
    const kova::LinkVouch now = google.vouch(record, current);
    EXPECT_EQ(now.code, 0);
    EXPECT_FALSE(now.socialId.empty());
    EXPECT_NE(now.socialId, "g-1");
    EXPECT_GT(now.expiresAt, 0);
    EXPECT_TRUE(google.revoke(record, current).revoked);

    const Json::Value sent = requests();
    ASSERT_EQ(sent.size(), 3u) << kova_test::text(sent);
    EXPECT_EQ(sent[0]["path"], kPlusMe);
    EXPECT_EQ(sent[1]["path"], kTokenInfo);
    EXPECT_EQ(sent[2]["path"], kRevoke);
}

TEST_F(BothRoads, FacebookVouchAndRevocationFollowTheSettingsHandedIn) {
    const kova::ProviderLifecycle& facebook = *kova::lifecycleOf("Facebook");
    const Json::Value record = tokenRecord("both-roads", "Facebook", "EAAB-valid");

    EXPECT_EQ(facebook.vouch(record, classic).code, 0);
    EXPECT_FALSE(facebook.revoke(record, classic).revoked);
    const Json::Value classicSent = requests();
    ASSERT_EQ(classicSent.size(), 1u) << kova_test::text(classicSent);
    EXPECT_EQ(classicSent[0]["path"], kFacebookMe);

    kova_test::FakeProvider::clearRequests();
    EXPECT_EQ(facebook.vouch(record, current).code, 0);
    EXPECT_TRUE(facebook.revoke(record, current).revoked);
    const Json::Value currentSent = requests();
    ASSERT_GE(currentSent.size(), 2u) << kova_test::text(currentSent);
    // Every request of the current road goes to the versioned Graph paths.
    for (const Json::Value& request : currentSent)
        EXPECT_TRUE(startsWith(request["path"], "/facebook/v")) << kova_test::text(request);
    EXPECT_TRUE(startsWith(currentSent[currentSent.size() - 1]["path"], kPermissions));
}

} // namespace
