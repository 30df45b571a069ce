#include "provider_fixture.h"

#include "test_root.h"

#include "settings.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>

namespace kova_test {
namespace {

class FreshDatabase : public ::testing::Environment {
public:
    void SetUp() override { removeDatabase(); }
};

// Registered during static initialisation, before the tests are run. GoogleTest takes ownership
// and deletes the object; the variable exists only for this effect.
[[maybe_unused]] ::testing::Environment* const g_freshDatabase =
    ::testing::AddGlobalTestEnvironment(new FreshDatabase);

} // namespace

Account makeAccount(const std::string& type, const std::string& accessToken,
                    const std::string& refreshToken, const std::string& uid,
                    const std::string& nextToken) {
    // The result is null for an unknown type, so callers must test it before use.
    Account account(KOVA::SocialAccountManager::getInstance(type));
    if (!account) {
        ADD_FAILURE() << "no provider for " << type;
        return account;
    }
    Json::Value record = tokenRecord(uid, type, accessToken, refreshToken, "1234");
    record["next_token"] = nextToken;
    account->init(record);
    return account;
}

Json::Value tokenRecord(const std::string& uid, const std::string& type,
                        const std::string& accessToken, const std::string& refreshToken,
                        const std::string& socialId) {
    Json::Value r;
    r["uid"] = uid;
    r["social_type"] = type;
    r["social_id"] = socialId;
    r["access_token"] = accessToken;
    r["refresh_token"] = refreshToken;
    return r;
}

Json::Value accountRequest(const std::string& uid, const std::string& type,
                           const std::string& nextToken) {
    Json::Value r;
    r["uid"] = uid;
    r["social_type"] = type;
    // An empty token leaves the field out instead of storing an empty string.
    if (!nextToken.empty()) r["next_token"] = nextToken;
    return r;
}

void expectFriendLists(const std::string& path, const std::string& type,
                       const std::string& accessToken, const std::vector<FriendListCase>& cases) {
    for (const FriendListCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Scripted for one answer, so each case must make one request on `path`, or its answer is
        // left for the next case.
        FakeProvider::script(path, c.status, c.body);
        auto account = makeAccount(type, accessToken);
        if (!account) return;
        // Set beforehand and compared at the end: getFriendList must leave the account's error
        // alone, whether it succeeds or fails.
        account->setError(WEBAPI_SOCIAL_ERR_NO_TOKEN);
        Json::Value result;
        // Seeds the result of a failing case, so a call that clears or fills it shows up against
        // the expected text.
        if (!c.ok) result["kept"] = 1;
        EXPECT_EQ(account->getFriendList(result), c.ok);
        EXPECT_JSON_EQ(result, json(c.expected));
        EXPECT_EQ(account->getError(), WEBAPI_SOCIAL_ERR_NO_TOKEN);
    }
}

void clearThrottles() {
    const std::string path = databasePath();
    if (access(path.c_str(), F_OK) != 0) return;
    // Straight through SQLite: the library's own connection is not opened
    // here, so a test's first use of the store is still its own.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_exec(db, "DELETE FROM socialThrottle;", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
}

void ProviderTest::SetUp() {
    FakeProvider::clearRequests();
    FakeProvider::clearScript();
    clearThrottles();
    clearLog();
}

void ProviderTest::expectNotLogged(const std::vector<std::string>& secrets) {
    std::vector<std::string> all = secrets;
    // The client credentials are checked in every call, without the test having to list them.
    for (const char* setting :
         {"KOVA_SOCIAL_GOOGLE_CLIENT_ID", "KOVA_SOCIAL_GOOGLE_CLIENT_SECRET"}) {
        if (const char* value = std::getenv(setting)) all.push_back(value);
    }
    for (const LogLine& line : logLines()) {
        for (const std::string& secret : all) {
            // An empty string is found at position 0 of any line and would fail them all.
            if (!secret.empty()) {
                EXPECT_EQ(line.text.find(secret), std::string::npos)
                    << "'" << secret << "' reached the log: " << line.text;
            }
        }
    }
}

void CurrentRoadTest::SetUp() {
    ProviderTest::SetUp();
    ASSERT_EQ(kova::settings().apiMode, kova::ApiMode::Current);
}

} // namespace kova_test
