// Throttling shared by every process on the account database: each kind of
// answer that asks the app or a user to wait, set in one process and held in
// others at once; the requests a throttle covers and the calls that still
// work; the throttle's end. Suites run on the current road unless named
// ClassicRoad* (tests/CMakeLists.txt).

#include "lifecycle_support.h"
#include "store/token_store.h"
#include "throttle.h"

#include "child_process.h"
#include "exchanges.h"
#include "test_root.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using kova_test::FakeProvider;
using kova_test::httpDate;
using kova_test::makeAccount;
using kova_test::now;
using kova_test::storedRecord;
using kova_test::tokenRecord;
using Factory = KOVA::SocialAccountFactory;

const std::string kGraphFriends = "/facebook/v26.0/me/friends";
const std::string kGraphMe = "/facebook/v26.0/me";
const std::string kConnections = "/people/v1/people/me/connections";

// Every throttle ends now, as if its time had run out.
void endThrottles() {
    sqlite3* db = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2(kova_test::databasePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
        SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE socialThrottle SET until=strftime('%s','now')-1;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

std::string throttleRows() {
    return kova_test::sqlValue("SELECT group_concat(provider || '/' || uid, ' ') AS v FROM "
                               "socialThrottle ORDER BY provider, uid;");
}

// A friend-list call of `uid` in a process of its own, through the factory's
// account as a web service would make it.
void friendListInChild(const std::string& type, const std::string& uid, const std::string& token,
                       int calls, bool expectThrottled, long long maxWait) {
    kova_test::expectInChild([=] {
        for (int i = 0; i < calls; ++i) {
            auto account = makeAccount(type, token, "", uid);
            Json::Value result;
            const bool ok = account->getFriendList(result);
            if (expectThrottled) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(result["error"].asInt(), WEBAPI_SOCIAL_ERR_THROTTLED)
                    << kova_test::text(result);
                // The wait the answer asked for, less the seconds since.
                EXPECT_GE(result["retry_after"].asInt64(), maxWait - 10);
                EXPECT_LE(result["retry_after"].asInt64(), maxWait);
            } else {
                EXPECT_NE(result.get("error", 0).asInt(), WEBAPI_SOCIAL_ERR_THROTTLED)
                    << kova_test::text(result);
                EXPECT_FALSE(result.isMember("retry_after"));
            }
        }
    });
}

class Throttle : public kova_test::ProviderTest {};

TEST_F(Throttle, ProcessesInsideTheWindowSendOneRequest) {
    constexpr int kProcesses = 6;
    constexpr int kCalls = 20;
    Json::Value answer(Json::objectValue);
    answer["path"] = kGraphFriends;
    answer["status"] = 429;
    answer["body"] = "slow down";
    answer["headers"]["Retry-After"] = "120";
    FakeProvider::script(answer);
    friendListInChild("Facebook", "window-user", "EAAB-window", 1, false, 0);
    std::vector<int> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(kova_test::startChild([&] {
            for (int i = 0; i < kCalls; ++i) {
                auto account = makeAccount("Facebook", "EAAB-window", "", "window-user");
                Json::Value result;
                EXPECT_FALSE(account->getFriendList(result));
                EXPECT_EQ(result["error"].asInt(), WEBAPI_SOCIAL_ERR_THROTTLED);
            }
        }));
    }
    for (const int pid : children)
        kova_test::expectChildPassed(pid);
    EXPECT_EQ(requests().size(), 1u) << kova_test::text(requests());
}

// Each kind of answer, set by one process: the same user's next call in
// another process is refused, and another user's is too only when the whole
// app was throttled.
TEST_F(Throttle, EveryKindOfAnswerHoldsInOtherProcesses) {
    const long long t = now();
    struct Case {
        const char* what;
        const char* type;
        std::string path;
        int status;
        Json::Value body;
        std::vector<std::pair<std::string, std::string>> headers;
        bool wholeApp;
        long long wait; // at most
    } const cases[] = {
        {"429 with Retry-After seconds",
         "Facebook",
         kGraphFriends,
         429,
         "wait",
         {{"Retry-After", "120"}},
         false,
         120},
        {"429 with an HTTP date",
         "Facebook",
         kGraphFriends,
         429,
         "wait",
         {{"Retry-After", httpDate(t + 200)}},
         false,
         200},
        {"429 without Retry-After", "Facebook", kGraphFriends, 429, "wait", {}, false, 60},
        {"429 asking for a day",
         "Facebook",
         kGraphFriends,
         429,
         "wait",
         {{"Retry-After", "86400"}},
         false,
         3600},
        {"Graph code 4",
         "Facebook",
         kGraphFriends,
         403,
         kova_test::json(R"({"error":{"message":"(#4) Application request limit reached",)"
                         R"("type":"OAuthException","code":4}})"),
         {},
         true,
         300},
        {"Graph code 17",
         "Facebook",
         kGraphFriends,
         400,
         kova_test::json(R"({"error":{"message":"(#17) User request limit reached","code":17}})"),
         {},
         false,
         300},
        {"Graph code 32",
         "Facebook",
         kGraphFriends,
         400,
         kova_test::json(R"({"error":{"code":32}})"),
         {},
         false,
         300},
        {"Graph code 613",
         "Facebook",
         kGraphFriends,
         400,
         kova_test::json(R"({"error":{"code":613}})"),
         {},
         false,
         300},
        {"X-App-Usage at 97 on an answer that succeeds",
         "Facebook",
         kGraphFriends,
         200,
         kova_test::json(R"({"data":[]})"),
         {{"X-App-Usage", R"({"call_count":97,"total_cputime":20,"total_time":20})"}},
         true,
         300},
        {"X-Business-Use-Case-Usage at 100",
         "Facebook",
         kGraphFriends,
         200,
         kova_test::json(R"({"data":[]})"),
         {{"X-Business-Use-Case-Usage",
           R"({"4242":[{"type":"pages","call_count":100,"total_cputime":5,"total_time":5}]})"}},
         true,
         300},
        {"the People API's 429",
         "Google",
         kConnections,
         429,
         kova_test::json(R"({"error":{"code":429,"status":"RESOURCE_EXHAUSTED"}})"),
         {{"Retry-After", "30"}},
         false,
         30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kova_test::clearThrottles();
        FakeProvider::clearRequests();
        const std::string token = std::string(c.type) == "Google" ? "ya29.kinds" : "EAAB-kinds";
        Json::Value answer(Json::objectValue);
        answer["path"] = c.path;
        answer["status"] = c.status;
        answer["body"] = c.body;
        for (const auto& header : c.headers)
            answer["headers"][header.first] = header.second;
        FakeProvider::script(answer);
        // The answer that sets the throttle is handled as before.
        friendListInChild(c.type, "kinds-a", token, 1, false, 0);
        friendListInChild(c.type, "kinds-a", token, 3, true, c.wait);
        friendListInChild(c.type, "kinds-b", token, 1, c.wholeApp, c.wait);
        EXPECT_EQ(requests().size(), c.wholeApp ? 1u : 2u) << kova_test::text(requests());
        // The other provider is not held.
        const char* other = std::string(c.type) == "Google" ? "Facebook" : "Google";
        friendListInChild(other, "kinds-a",
                          std::string(c.type) == "Google" ? "EAAB-kinds" : "ya29.kinds", 1, false,
                          0);
    }
}

// A throttle that holds for the whole app, planted as an answer would have.
void throttleApp(const char* provider) {
    const long long t = now();
    ASSERT_TRUE(kova::recordThrottle(provider, "", t + 300, t));
}

TEST_F(Throttle, CoversEveryRequestAndKeepsTheRecords) {
    KOVA::SocialAccountHelper store;
    ASSERT_TRUE(store.saveToken(tokenRecord("cover-fb", "Facebook", "EAAB-cover", "", "42")));
    ASSERT_TRUE(store.saveToken(tokenRecord("cover-g", "Google", "ya29.cover", "1//cover", "43")));
    // An expired Google token: its renewal is a request too.
    kova_test::plantState("cover-g", "Google", "ya29.cover", now() - 10);
    throttleApp("Facebook");
    throttleApp("Google");

    for (const char* uid : {"cover-fb", "cover-g"}) {
        SCOPED_TRACE(uid);
        const std::string type = std::string(uid) == "cover-g" ? "Google" : "Facebook";
        std::unique_ptr<KOVA::SocialAccount> account(
            Factory::createSocialAccount(kova_test::accountRequest(uid, type)));
        EXPECT_EQ(account, nullptr);
        EXPECT_EQ(Factory::getError(), WEBAPI_SOCIAL_ERR_THROTTLED);
        EXPECT_FALSE(storedRecord(uid, type).isNull());

        Json::Value result;
        EXPECT_FALSE(Factory::linkSocialAccount(
            tokenRecord(std::string(uid) + "-new", type, type == "Google" ? "ya29.n" : "EAAB-n"),
            result));
        EXPECT_EQ(result["error"].asInt(), WEBAPI_SOCIAL_ERR_THROTTLED) << kova_test::text(result);
        EXPECT_GE(result["retry_after"].asInt64(), 299);
        EXPECT_EQ(Factory::getError(), WEBAPI_SOCIAL_ERR_THROTTLED);
        EXPECT_TRUE(storedRecord(std::string(uid) + "-new", type).isNull());

        auto direct = makeAccount(type, type == "Google" ? "ya29.cover" : "EAAB-cover", "", uid);
        Json::Value profile;
        EXPECT_FALSE(direct->getUserInfo("50", profile));
        EXPECT_EQ(profile["error"].asInt(), WEBAPI_SOCIAL_ERR_THROTTLED)
            << kova_test::text(profile);
        EXPECT_FALSE(direct->isTokenValid());
        EXPECT_EQ(direct->getError(), WEBAPI_SOCIAL_ERR_THROTTLED);
    }
    std::string renewed;
    auto google = makeAccount("Google", "ya29.cover", "1//cover", "cover-g");
    EXPECT_FALSE(dynamic_cast<KOVA::Google&>(*google).refreshToken("1//cover", renewed));
    EXPECT_EQ(google->getError(), WEBAPI_SOCIAL_ERR_THROTTLED);

    // An unlink still deletes, and revokes nothing.
    Json::Value unlinked;
    EXPECT_TRUE(
        Factory::unlinkSocialAccount(kova_test::accountRequest("cover-fb", "Facebook"), unlinked));
    EXPECT_EQ(unlinked["revoked"], false);
    EXPECT_EQ(unlinked["revoke_error"].asInt(), WEBAPI_SOCIAL_ERR_THROTTLED);
    EXPECT_TRUE(storedRecord("cover-fb", "Facebook").isNull());

    EXPECT_EQ(requests().size(), 0u) << kova_test::text(requests());
    EXPECT_EQ(kova_test::logText(), "");
}

TEST_F(Throttle, ACallThatSendsNothingIsNotRefused) {
    KOVA::SocialAccountHelper store;
    ASSERT_TRUE(store.saveToken(tokenRecord("fresh-fb", "Facebook", "EAAB-fresh", "", "44")));
    kova_test::plantState("fresh-fb", "Facebook", "EAAB-fresh", now() + 86400);
    throttleApp("Facebook");
    std::unique_ptr<KOVA::SocialAccount> account(
        Factory::createSocialAccount(kova_test::accountRequest("fresh-fb", "Facebook")));
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(requests().size(), 0u);
}

TEST_F(Throttle, AUsersThrottleLeavesOtherUsers) {
    const long long t = now();
    ASSERT_TRUE(kova::recordThrottle("Facebook", "held-user", t + 300, t));
    auto held = makeAccount("Facebook", "EAAB-held", "", "held-user");
    auto other = makeAccount("Facebook", "EAAB-other", "", "other-user");
    EXPECT_FALSE(held->isTokenValid());
    EXPECT_EQ(held->getError(), WEBAPI_SOCIAL_ERR_THROTTLED);
    EXPECT_TRUE(other->isTokenValid());
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(Throttle, EndsWhenItsTimeIsUp) {
    Json::Value answer(Json::objectValue);
    answer["path"] = kGraphMe;
    answer["status"] = 429;
    answer["body"] = "wait";
    FakeProvider::script(answer);
    auto account = makeAccount("Facebook", "EAAB-ends", "", "ends-user");
    EXPECT_FALSE(account->isTokenValid());
    EXPECT_EQ(account->getError(), WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
    EXPECT_FALSE(account->isTokenValid());
    EXPECT_EQ(account->getError(), WEBAPI_SOCIAL_ERR_THROTTLED);
    EXPECT_EQ(requests().size(), 1u);

    endThrottles();
    EXPECT_TRUE(account->isTokenValid());
    EXPECT_EQ(requests().size(), 2u);
    // The next throttle set clears the ended ones away.
    ASSERT_TRUE(kova::recordThrottle("Google", "later", now() + 60, now()));
    EXPECT_EQ(throttleRows(), "Google/later");
}

TEST_F(Throttle, ClassicRoadRequestsAreCovered) {
    Json::Value answer(Json::objectValue);
    answer["path"] = "/facebook/me";
    answer["status"] = 429;
    answer["body"] = "wait";
    answer["headers"]["Retry-After"] = "45";
    FakeProvider::script(answer);
    auto account = makeAccount("Facebook", "EAAB-classic", "", "classic-user");
    EXPECT_FALSE(account->isTokenValid());
    EXPECT_EQ(account->getError(), WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
    kova_test::expectInChild([] {
        auto again = makeAccount("Facebook", "EAAB-classic", "", "classic-user");
        Json::Value result;
        EXPECT_FALSE(again->getFriendList(result));
        EXPECT_EQ(result["error"].asInt(), WEBAPI_SOCIAL_ERR_THROTTLED);
        EXPECT_LE(result["retry_after"].asInt64(), 45);
    });
    EXPECT_EQ(requests().size(), 1u);
}

} // namespace

namespace {

// Runs `sql` in a process of its own (Python's sqlite3, no busy timeout):
// true when it committed, which it cannot while any connection of this
// process holds the database's read lock between calls.
bool commitsInAnotherProcess(const std::string& sql) {
    const std::string command = "python3 -c 'import sqlite3,sys; c=sqlite3.connect(sys.argv[1], "
                                "timeout=0, isolation_level=None); c.execute(\"BEGIN EXCLUSIVE\"); "
                                "c.execute(sys.argv[2]); c.execute(\"COMMIT\")' '" +
                                kova_test::databasePath() + "' \"" + sql + "\" 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// The same through a second connection of this process, without a busy
// timeout either.
bool commitsOnASecondConnection(const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(kova_test::databasePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    const std::string transaction = "BEGIN EXCLUSIVE; " + sql + "; COMMIT;";
    const bool ok = sqlite3_exec(db, transaction.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

} // namespace

// Between calls the library holds no lock on the database: another
// connection, in this process or another, can clear a throttle at once, and
// the library's next read sees that it is gone.
TEST_F(Throttle, AnotherWritersClearingIsSeenAtTheNextCall) {
    struct Writer {
        const char* name;
        bool (*commits)(const std::string&);
    };
    for (const Writer& writer : {Writer{"second connection", commitsOnASecondConnection},
                                 Writer{"another process", commitsInAnotherProcess}}) {
        SCOPED_TRACE(writer.name);
        const long long t = now();
        ASSERT_TRUE(kova::recordThrottle("Google", "cleared-user", t + 300, t));
        ASSERT_GT(kova::throttledUntil("Google", "cleared-user", t), t);
        auto account = makeAccount("Google", "ya29-cleared", "refresh", "cleared-user");
        EXPECT_FALSE(account->isTokenValid());
        EXPECT_EQ(account->getError(), WEBAPI_SOCIAL_ERR_THROTTLED);
        ASSERT_TRUE(writer.commits("DELETE FROM socialThrottle"));
        EXPECT_EQ(kova::throttledUntil("Google", "cleared-user", now()), 0);
        // And the other way round: a throttle set elsewhere holds at once.
        ASSERT_TRUE(writer.commits(
            "INSERT INTO socialThrottle (provider, uid, until) VALUES ('Google', '', " +
            std::to_string(now() + 100) + ")"));
        EXPECT_GT(kova::throttledUntil("Google", "cleared-user", now()), now());
        ASSERT_TRUE(writer.commits("DELETE FROM socialThrottle"));
    }
}

// Each thread has a connection of its own, and a thread's connection is
// closed when the thread ends: the next thread's may take its place in
// memory while it opens a database made anew. What a connection knows of its
// database's tables must then be that database's, not the closed one's.
TEST_F(Throttle, AConnectionOfANewDatabaseIsNotTakenForAnEndedOne) {
    // The suite's database is set aside and put back, the same file, so that
    // the connections opened before still reach the file at its name.
    struct SetAside {
        const std::string path = kova_test::databasePath();
        const bool kept = std::rename(path.c_str(), (path + ".kept").c_str()) == 0;
        ~SetAside() {
            kova_test::removeDatabase();
            if (kept) {
                EXPECT_EQ(std::rename((path + ".kept").c_str(), path.c_str()), 0);
            }
        }
    } setAside;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        std::thread([] {
            const long long t = now();
            EXPECT_TRUE(kova::recordThrottle("Google", "first-database", t + 300, t));
        }).join();
        kova_test::removeDatabase();
        std::thread([] {
            const long long t = now();
            EXPECT_EQ(kova::throttledUntil("Google", "first-database", t), 0);
            EXPECT_TRUE(kova::recordThrottle("Google", "new-database", t + 300, t));
            EXPECT_EQ(kova::throttledUntil("Google", "new-database", t), t + 300);
        }).join();
        kova_test::removeDatabase();
    }
}

// A call reads its user's throttle with the token's state row, just before
// its first request, and that request's check takes what was read. Every
// other check reads the table: a later request of the call, the next call,
// and a call of another user or provider.
TEST_F(Throttle, AThrottleReadWithTheStateServesOnlyTheNextCheckOfItsCall) {
    const std::string user = "slot-user", other = "slot-other";
    const auto pair = [](const std::string& uid) {
        Json::Value p(Json::objectValue);
        p["uid"] = uid;
        p["social_type"] = "Google";
        return p;
    };
    const auto throttleElsewhere = [](const std::string& uid) {
        ASSERT_TRUE(commitsOnASecondConnection(
            "INSERT OR REPLACE INTO socialThrottle (provider, uid, until) VALUES ('Google', '" +
            uid + "', " + std::to_string(now() + 100) + ")"));
    };
    {
        kova::ThrottleScope scope("Google", user);
        kova::tokenState(pair(user), "ya29-slot");
        EXPECT_EQ(scope.heldFor(now()), 0);
        throttleElsewhere(user);
        EXPECT_GT(scope.heldFor(now()), 0) << "a later request of the call";
    }
    ASSERT_TRUE(commitsOnASecondConnection("DELETE FROM socialThrottle"));
    {
        kova::ThrottleScope scope("Google", user);
        kova::tokenState(pair(user), "ya29-slot"); // read, never taken
    }
    throttleElsewhere(user);
    {
        kova::ThrottleScope scope("Google", user);
        EXPECT_GT(scope.heldFor(now()), 0) << "the next call";
        kova::tokenState(pair(other), "ya29-other");
        EXPECT_GT(scope.heldFor(now()), 0) << "another user's state read";
    }
    {
        kova::ThrottleScope scope("Facebook", user);
        kova::tokenState(pair(user), "ya29-slot");
        ASSERT_TRUE(commitsOnASecondConnection(
            "INSERT INTO socialThrottle (provider, uid, until) VALUES ('Facebook', '', " +
            std::to_string(now() + 100) + ")"));
        EXPECT_GT(scope.heldFor(now()), 0) << "another provider's state read";
    }
    ASSERT_TRUE(commitsOnASecondConnection("DELETE FROM socialThrottle"));
}
