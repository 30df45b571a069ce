#include "kovasocialaccount.h"
#include "platform/kovadb.h"
#include "settings.h"

#include "reachable_dir.h"
#include "store_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using kova_test::databaseDir;
using kova_test::databasePath;
using kova_test::expectInChild;
using kova_test::schemaPath;

// Stands for a caller's pointer that a failed call must leave alone.
DBConnect_tag* sentinel() {
    static char marker;
    return reinterpret_cast<DBConnect_tag*>(&marker);
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& line : kova_test::logLines())
        out.push_back(line.text);
    return out;
}

// The message after the "file.cpp:line " prefix.
std::vector<std::string> bareMessages() {
    std::vector<std::string> out;
    for (std::string text : messages()) {
        const auto blank = text.find(' ');
        out.push_back(blank == std::string::npos ? text : text.substr(blank + 1));
    }
    return out;
}

class AccountDatabase : public kova_test::StoreTest {};

TEST_F(AccountDatabase, FirstUseCreatesTheDatabaseOnceAndConnects) {
    expectInChild([&] {
        KOVA::SocialAccountHelper helper;
        DBConnect_tag* conn = nullptr;
        ASSERT_TRUE(helper.getDBConnection(conn));
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(toolRuns(), 1);

        struct stat st {};
        ASSERT_EQ(stat(databasePath().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u); // it holds tokens
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_gid, getegid());
        EXPECT_NE(sqlite(".schema socialAccountInfo").find("UNIQUE (uid, social_type)"),
                  std::string::npos);

        // Connected is final: neither the file nor the tool is looked at again.
        unlink(databasePath().c_str());
        DBConnect_tag* again = nullptr;
        KOVA::SocialAccountHelper other;
        ASSERT_TRUE(other.getDBConnection(again));
        EXPECT_EQ(again, conn);
        EXPECT_EQ(toolRuns(), 1);
        EXPECT_FALSE(exists(databasePath()));
        EXPECT_TRUE(kova_test::logLines().empty()) << kova_test::logText();
    });
}

TEST_F(AccountDatabase, AnExistingEmptyFileIsTakenAsIt) {
    std::ofstream(databasePath()).close();
    expectInChild([&] {
        KOVA::SocialAccountHelper helper;
        DBConnect_tag* conn = nullptr;
        EXPECT_TRUE(helper.getDBConnection(conn));
        EXPECT_NE(conn, nullptr);
        EXPECT_EQ(toolRuns(), 0);

        // Without the table, the record operations fail and say so.
        Json::Value record;
        record["uid"] = "admin";
        record["social_type"] = "Facebook";
        record["access_token"] = "EAAB-secret-token";
        EXPECT_FALSE(helper.saveToken(record));
        EXPECT_TRUE(kova_test::logContains("DBErrorGet: no such table: socialAccountInfo"))
            << kova_test::logText();
        EXPECT_FALSE(kova_test::logContains("EAAB-secret-token"));
    });
}

TEST_F(AccountDatabase, MissingDirectoryFailsCleanlyAndTheNextCallTriesAgain) {
    ASSERT_EQ(rmdir(databaseDir().c_str()), 0);
    expectInChild([&] {
        KOVA::SocialAccountHelper helper;
        DBConnect_tag* conn = sentinel();
        EXPECT_FALSE(helper.getDBConnection(conn));
        EXPECT_EQ(conn, sentinel());
        const std::vector<std::string> expected = {
            "Access to db file Failed", "Failed to create DB", "Failed to create SocialAccount DB"};
        EXPECT_EQ(bareMessages(), expected);
        for (const std::string& line : messages()) {
            EXPECT_EQ(line.rfind("kovasocialaccount.cpp:", 0), 0u) << line;
        }

        // A record operation adds its own line after those of the connection.
        kova_test::clearLog();
        Json::Value request;
        request["uid"] = "admin";
        request["social_type"] = "Google";
        Json::Value record("untouched");
        EXPECT_FALSE(helper.getToken(request, record));
        EXPECT_EQ(record, Json::Value("untouched"));
        ASSERT_FALSE(bareMessages().empty());
        EXPECT_EQ(bareMessages().back(), "Failed to get DB connection");

        ASSERT_EQ(mkdir(databaseDir().c_str(), 0755), 0);
        EXPECT_TRUE(helper.getDBConnection(conn));
        EXPECT_NE(conn, sentinel());
        EXPECT_EQ(toolRuns(), 3);
    });
}

TEST_F(AccountDatabase, ToolThatLeavesNoFile) {
    replaceTool("exit 0");
    expectInChild([&] {
        KOVA::SocialAccountHelper helper;
        DBConnect_tag* conn = sentinel();
        EXPECT_FALSE(helper.getDBConnection(conn));
        EXPECT_EQ(conn, sentinel());
        const std::vector<std::string> expected = {
            "Access to db file Failed", "Failed to create DB", "Failed to create SocialAccount DB"};
        EXPECT_EQ(bareMessages(), expected);
        EXPECT_FALSE(helper.getDBConnection(conn));
        EXPECT_EQ(toolRuns(), 2); // every failed attempt starts again
    });
}

TEST_F(AccountDatabase, ConnectFailureLeavesTheFileAndRetriesTheConnection) {
    // A directory at the path exists, so nothing is created, but cannot be opened.
    ASSERT_EQ(mkdir(databasePath().c_str(), 0700), 0);
    expectInChild([&] {
        KOVA::SocialAccountHelper helper;
        DBConnect_tag* conn = sentinel();
        EXPECT_FALSE(helper.getDBConnection(conn));
        EXPECT_EQ(conn, sentinel());
        EXPECT_EQ(bareMessages(),
                  std::vector<std::string>{"Failed to connect to SocialAccount DB"});
        EXPECT_EQ(toolRuns(), 0);

        ASSERT_EQ(rmdir(databasePath().c_str()), 0);
        EXPECT_TRUE(helper.getDBConnection(conn));
        EXPECT_EQ(toolRuns(), 1);
    });
}

TEST_F(AccountDatabase, ThreadsArrivingTogetherCreateAndConnectOnce) {
    expectInChild([&] {
        constexpr int kThreads = 8;
        std::vector<DBConnect_tag*> handles(kThreads, nullptr);
        std::vector<int> ok(kThreads, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([i, &handles, &ok] {
                KOVA::SocialAccountHelper helper;
                ok[i] = helper.getDBConnection(handles[i]);
            });
        }
        for (auto& t : threads)
            t.join();
        for (int i = 0; i < kThreads; ++i) {
            EXPECT_TRUE(ok[i]);
            EXPECT_EQ(handles[i], handles[0]);
        }
        EXPECT_NE(handles[0], nullptr);
        EXPECT_EQ(toolRuns(), 1);
    });
}

TEST_F(AccountDatabase, DBCreateWithANullPathRestoresTheEffectiveUid) {
    if (geteuid() != 0) GTEST_SKIP() << "switches between users: needs root";
    expectInChild([&] {
        ASSERT_EQ(seteuid(65534), 0);
        KOVA::SocialAccountHelper helper;
        EXPECT_EQ(helper.DBCreate(nullptr, schemaPath().c_str()), -1);
        EXPECT_EQ(geteuid(), 65534u);
        EXPECT_EQ(helper.DBCreate(databasePath().c_str(), nullptr), -1);
        EXPECT_EQ(geteuid(), 65534u);
        EXPECT_EQ(bareMessages(), (std::vector<std::string>{"Bad parameter", "Bad parameter"}));
        EXPECT_EQ(toolRuns(), 0);
    });
}

TEST_F(AccountDatabase, DBCreateRunsAsRootAndHandsTheFileToTheCaller) {
    if (geteuid() != 0) GTEST_SKIP() << "switches between users: needs root";
    expectInChild([&] {
        ASSERT_EQ(seteuid(65534), 0);
        KOVA::SocialAccountHelper helper;
        EXPECT_EQ(helper.DBCreate(databasePath().c_str(), schemaPath().c_str()), 0);
        EXPECT_EQ(geteuid(), 65534u);
        // Looked at as root: the build tree may lie below a directory that
        // other users cannot enter.
        ASSERT_EQ(seteuid(0), 0);
        struct stat st {};
        ASSERT_EQ(stat(databasePath().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u); // created by uid 0 in a directory only root may write
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    });
}

TEST_F(AccountDatabase, PathsWithShellTextReachTheToolAsOneWord) {
    // Each would create "pwned" in the shell's directory if the shell read it as code.
    const std::string dir = databaseDir();
    const std::vector<std::string> names = {
        "it's.db",          "a \"quoted\" name.db", "$(touch pwned).db",
        "`touch pwned`.db", "x; touch pwned; y.db", "new\nline & | > < *.db",
    };
    const std::string weirdSchema = dir + "/schema $(touch pwned) 'x';.sql";
    {
        std::ifstream in(schemaPath());
        std::ofstream out(weirdSchema);
        out << in.rdbuf();
    }
    ASSERT_TRUE(exists(weirdSchema));

    KOVA::SocialAccountHelper helper; // DBCreate does not connect: fine in this process
    for (const std::string& name : names) {
        const std::string db = dir + "/" + name;
        EXPECT_EQ(helper.DBCreate(db.c_str(), weirdSchema.c_str()), 0) << name;
        EXPECT_TRUE(exists(db)) << name;
        unlink(db.c_str());
        EXPECT_TRUE(helper.CreateDBIfNotExist(db.c_str(), weirdSchema.c_str())) << name;
        unlink(db.c_str());
    }
    EXPECT_FALSE(exists("pwned"));
    EXPECT_FALSE(exists(dir + "/pwned"));
    EXPECT_TRUE(kova_test::logLines().empty()) << kova_test::logText();
    unlink(weirdSchema.c_str());
}

TEST_F(AccountDatabase, ReadOnlyFileStillReadsAndRefusesWritesCleanly) {
    if (geteuid() != 0) GTEST_SKIP() << "switches between users: needs root";
    createDatabase();
    sqlite("INSERT INTO socialAccountInfo VALUES ('admin','42','Facebook','EAAB-old-token','');");
    ASSERT_EQ(chown(databasePath().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(databasePath().c_str(), 0400), 0);
    expectInChild([&] {
        // Root may write anything: be a user for whom the file is read-only.
        ASSERT_TRUE(kova_test::makeReachableByOthers(databaseDir())) << std::strerror(errno);
        ASSERT_EQ(seteuid(65534), 0);
        KOVA::SocialAccountHelper helper;
        Json::Value request;
        request["uid"] = "admin";
        request["social_type"] = "Facebook";
        Json::Value record;
        ASSERT_TRUE(helper.getToken(request, record)) << kova_test::logText();
        EXPECT_EQ(record["access_token"].asString(), "EAAB-old-token");

        Json::Value update = request;
        update["access_token"] = "EAAB-new-token";
        EXPECT_FALSE(helper.updateToken(update));
        EXPECT_TRUE(kova_test::logContains("DBErrorGet: attempt to write a readonly database"))
            << kova_test::logText();
        EXPECT_FALSE(kova_test::logContains("EAAB-new-token"));

        Json::Value after;
        ASSERT_TRUE(helper.getToken(request, after));
        EXPECT_EQ(after["access_token"].asString(), "EAAB-old-token");
    });
}

TEST_F(AccountDatabase, WaitsForAnotherProcessThatHoldsTheLock) {
    createDatabase();
    const std::string marker = databaseDir() + "/locked";
    unlink(marker.c_str());
    // Another process takes the write lock, says so, and keeps it for a moment.
    const std::string holder = "printf 'BEGIN EXCLUSIVE;\\n.shell touch \"" + marker +
                               "\"\\n.shell sleep 1\\nCOMMIT;\\n' | '" + _realTool + "' '" +
                               databasePath() + "' &";
    ASSERT_EQ(std::system(holder.c_str()), 0);
    for (int i = 0; i < 1000 && !exists(marker); ++i)
        usleep(10 * 1000);
    ASSERT_TRUE(exists(marker));
    expectInChild([&] {
        KOVA::SocialAccountHelper helper;
        Json::Value record;
        record["uid"] = "admin";
        record["social_type"] = "Google";
        record["access_token"] = "ya29.token";
        EXPECT_TRUE(helper.saveToken(record)) << kova_test::logText();
    });
    EXPECT_NE(sqlite("SELECT uid FROM socialAccountInfo;").find("admin"), std::string::npos);
    unlink(marker.c_str());
}

TEST_F(AccountDatabase, SettingsFileIsReadOnceOnFirstUse) {
    const std::string path = kova::settingsPath();
    ASSERT_FALSE(exists(path)) << "the test root should hold no settings file";
    std::ofstream(path) << "# test\ntimeout_seconds = 7\n";
    expectInChild([&] {
        unsetenv("KOVA_SOCIAL_TIMEOUT_SECONDS");
        EXPECT_EQ(kova::settings().timeoutSeconds, 7);
        std::ofstream(path) << "timeout_seconds = 9\n";
        EXPECT_EQ(kova::settings().timeoutSeconds, 7);
    });
    unlink(path.c_str());
}

} // namespace
