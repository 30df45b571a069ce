// Faults: providers that fail (5xx, an answer cut in the middle, a provider
// that dies between the token check and the refresh) and a store that cannot
// work (not a database, no schema script, a directory that cannot be
// written). Each ends in its documented failure and no stored record changes.

#include "kovasocialaccount.h"

#include "child_process.h"
#include "fault_server.h"
#include "provider_fixture.h"
#include "reliability_util.h"
#include "syslog_capture.h"
#include "test_root.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using kova_test::accountRequest;
using kova_test::cutAnswer;
using kova_test::expectInChild;
using kova_test::FaultServer;
using kova_test::figure;
using kova_test::httpAnswer;
using kova_test::RawAnswer;
using kova_test::sqliteTool;
using kova_test::tokenRecord;

namespace {

const char* const kRefused = R"({"error":{"code":401,"message":"Invalid Credentials"}})";

// The providers' settings pointed at `server`; only in a child whose first
// use of the settings is still ahead.
void useProvider(const FaultServer& server) {
    setenv("KOVA_SOCIAL_FACEBOOK_API_URL", (server.url() + "/fb/").c_str(), 1);
    setenv("KOVA_SOCIAL_GOOGLE_API_URL", (server.url() + "/g/").c_str(), 1);
    setenv("KOVA_SOCIAL_GOOGLE_TOKEN_URL", (server.url() + "/token").c_str(), 1);
    setenv("KOVA_SOCIAL_TIMEOUT_SECONDS", "5", 1);
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override { kova_test::removeDatabase(); }
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Both providers' records, as the store holds them.
std::string storedRows() {
    return sqliteTool("SELECT * FROM socialAccountInfo ORDER BY uid, social_type;");
}

} // namespace

TEST_F(Faults, ProviderFailuresKeepEveryRecord) {
    // What the provider does on each request, and the factory's code.
    struct Case {
        const char* what;
        std::function<RawAnswer(const std::string&)> answer;
        const char* type;
        _WEBAPI_SOCIAL_ERR error;
    };
    auto status = [](int code) {
        return [code](const std::string&) { return httpAnswer(code, R"({"error":"busy"})"); };
    };
    // The token check refused, then the refresh answered with `refresh`.
    auto refusedThen = [](std::function<RawAnswer()> refresh) {
        return [refresh](const std::string& path) {
            return path == "/token" ? refresh() : httpAnswer(401, kRefused);
        };
    };
    const Case cases[] = {
        {"Facebook 500", status(500), "Facebook", WEBAPI_SOCIAL_ERR_REQUEST_FAILED},
        {"Facebook 502", status(502), "Facebook", WEBAPI_SOCIAL_ERR_REQUEST_FAILED},
        {"Facebook 503", status(503), "Facebook", WEBAPI_SOCIAL_ERR_REQUEST_FAILED},
        {"Facebook cut mid-answer", [](const std::string&) { return cutAnswer(200); }, "Facebook",
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED},
        {"Google 500", status(500), "Google", WEBAPI_SOCIAL_ERR_REQUEST_FAILED},
        {"Google 502", status(502), "Google", WEBAPI_SOCIAL_ERR_REQUEST_FAILED},
        {"Google 503", status(503), "Google", WEBAPI_SOCIAL_ERR_REQUEST_FAILED},
        {"Google cut mid-answer", [](const std::string&) { return cutAnswer(200); }, "Google",
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED},
        {"token endpoint 500", refusedThen([] { return httpAnswer(500, "{}"); }), "Google",
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED},
        {"token endpoint 502", refusedThen([] { return httpAnswer(502, "{}"); }), "Google",
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED},
        {"token endpoint 503 with invalid_grant",
         refusedThen([] { return httpAnswer(503, R"({"error":"invalid_grant"})"); }), "Google",
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED},
        {"token endpoint cut after a 400 status line", refusedThen([] { return cutAnswer(400); }),
         "Google", WEBAPI_SOCIAL_ERR_REQUEST_FAILED},
        {"token endpoint cut mid-answer", refusedThen([] { return cutAnswer(200); }), "Google",
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED},
        // The probe's refusal is the provider's last answer: it is gone by the refresh.
        {"provider dies between the probe and the refresh",
         [](const std::string&) {
             RawAnswer a = httpAnswer(401, kRefused);
             a.dieAfter = true;
             return a;
         },
         "Google", WEBAPI_SOCIAL_ERR_REQUEST_FAILED},
    };
    int faults = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kova_test::removeDatabase();
        FaultServer server(c.answer);
        expectInChild([&] {
            useProvider(server);
            KOVA::SocialAccountHelper store;
            // Other users' records, and the one whose check meets the fault.
            ASSERT_TRUE(store.saveToken(tokenRecord("bystander", "Facebook", "EAAB-bystander")));
            ASSERT_TRUE(store.saveToken(
                tokenRecord("bystander", "Google", "ya29.bystander", "1//bystander")));
            ASSERT_TRUE(store.saveToken(
                tokenRecord("victim", c.type, c.type[0] == 'G' ? "ya29.victim" : "EAAB-victim",
                            c.type[0] == 'G' ? "1//victim" : "")));
            const std::string before = storedRows();
            std::unique_ptr<KOVA::SocialAccount> account(
                KOVA::SocialAccountFactory::createSocialAccount(accountRequest("victim", c.type)));
            EXPECT_EQ(account, nullptr);
            EXPECT_EQ(KOVA::SocialAccountFactory::getError(), c.error);
            EXPECT_EQ(storedRows(), before);

            // The account's other calls fail with their own codes, and change nothing.
            std::unique_ptr<KOVA::SocialAccount> direct(
                KOVA::SocialAccountManager::getInstance(c.type));
            Json::Value record;
            ASSERT_TRUE(store.getToken(accountRequest("victim", c.type), record));
            direct->init(record);
            Json::Value profile, friends;
            EXPECT_FALSE(direct->getUserInfo("50", profile));
            EXPECT_TRUE(profile["error"].isIntegral()) << kova_test::text(profile);
            direct->getFriendList(friends);
            EXPECT_TRUE(friends.isObject()) << kova_test::text(friends);
            EXPECT_EQ(storedRows(), before);
            EXPECT_FALSE(kova_test::logContains("victim")) << kova_test::logText();
        });
        ++faults;
    }
    figure(std::to_string(faults) + " provider faults injected (5xx, cut answers, a provider " +
           "that died), 0 records changed");
}

TEST_F(Faults, DatabaseThatIsNotADatabase) {
    const std::string garbage(8192, 'x');
    std::ofstream(kova_test::databasePath(), std::ios::binary) << garbage;
    expectInChild([&] {
        KOVA::SocialAccountHelper store;
        Json::Value record;
        EXPECT_FALSE(store.getToken(accountRequest("admin", "Facebook"), record));
        EXPECT_FALSE(store.saveToken(tokenRecord("admin", "Facebook", "EAAB-new")));
        EXPECT_FALSE(store.updateToken(tokenRecord("admin", "Facebook", "EAAB-new")));
        EXPECT_FALSE(store.deleteToken(accountRequest("admin", "Facebook")));
        EXPECT_EQ(
            KOVA::SocialAccountFactory::createSocialAccount(accountRequest("admin", "Facebook")),
            nullptr);
        // A store to mend, not a link to make again.
        EXPECT_EQ(KOVA::SocialAccountFactory::getError(), WEBAPI_SOCIAL_ERR_STORE_FAILED);
        EXPECT_TRUE(kova_test::logContains("not a database")) << kova_test::logText();
        EXPECT_FALSE(kova_test::logContains("EAAB-new")) << kova_test::logText();
    });
    EXPECT_EQ(readFile(kova_test::databasePath()), garbage); // left as it was
    figure("5 store calls on a file that is not a database: all failed, the file unchanged");
}

TEST_F(Faults, SchemaScriptMissing) {
    const std::string schema = kova_test::schemaPath(), aside = schema + ".aside";
    ASSERT_EQ(rename(schema.c_str(), aside.c_str()), 0);
    expectInChild([] {
        KOVA::SocialAccountHelper store;
        EXPECT_FALSE(store.saveToken(tokenRecord("admin", "Facebook", "EAAB-new")));
        EXPECT_TRUE(kova_test::logContains("Failed to create DB")) << kova_test::logText();
    });
    ASSERT_EQ(rename(aside.c_str(), schema.c_str()), 0);
    // No half-made database stays behind to be taken for a real one.
    EXPECT_NE(access(kova_test::databasePath().c_str(), F_OK), 0);
    expectInChild([] {
        KOVA::SocialAccountHelper store;
        EXPECT_TRUE(store.saveToken(tokenRecord("admin", "Facebook", "EAAB-new")))
            << kova_test::logText();
    });
}

namespace {

// Makes `dir` read-only for this process alone, root included: a private
// mount namespace with `dir` bound onto itself read-only.
void readOnlyHere(const std::string& dir) {
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << "needs root";
    ASSERT_EQ(mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(mount(dir.c_str(), dir.c_str(), "none", MS_BIND, nullptr), 0);
    ASSERT_EQ(mount("none", dir.c_str(), "none", MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
}

} // namespace

TEST_F(Faults, DirectoryNotWritable) {
    // An existing database: reads work, every write fails, nothing changes.
    expectInChild([] {
        KOVA::SocialAccountHelper store;
        ASSERT_TRUE(store.saveToken(tokenRecord("admin", "Facebook", "EAAB-old")));
    });
    const std::string before = storedRows();
    expectInChild([] {
        readOnlyHere(kova_test::databaseDir());
        KOVA::SocialAccountHelper store;
        Json::Value record;
        ASSERT_TRUE(store.getToken(accountRequest("admin", "Facebook"), record))
            << kova_test::logText();
        EXPECT_EQ(record["access_token"], "EAAB-old");
        EXPECT_FALSE(store.saveToken(tokenRecord("other", "Facebook", "EAAB-new")));
        EXPECT_FALSE(store.updateToken(tokenRecord("admin", "Facebook", "EAAB-new")));
        EXPECT_FALSE(store.deleteToken(accountRequest("admin", "Facebook")));
        EXPECT_FALSE(kova_test::logContains("EAAB-new")) << kova_test::logText();
    });
    EXPECT_EQ(storedRows(), before);

    // No database yet: creation fails and says so.
    kova_test::removeDatabase();
    expectInChild([] {
        readOnlyHere(kova_test::databaseDir());
        KOVA::SocialAccountHelper store;
        EXPECT_FALSE(store.saveToken(tokenRecord("admin", "Facebook", "EAAB-new")));
        EXPECT_TRUE(kova_test::logContains("Failed to create DB")) << kova_test::logText();
    });
    EXPECT_NE(access(kova_test::databasePath().c_str(), F_OK), 0);
    figure("a directory that cannot be written, with and without a database: reads work, 3 "
           "writes and one creation failed, 0 records changed");
}
