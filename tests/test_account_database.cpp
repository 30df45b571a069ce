#include "kovasocialaccount.h"
#include "platform/kovadb.h"
#include "platform/xlibc.h"
#include "settings.h"

#include "log_origin.h"
#include "provider_fixture.h"
#include "reachable_dir.h"
#include "scratch_dir.h"
#include "store_fixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

namespace {

using kova_test::accountRequest;
using kova_test::databaseDir;
using kova_test::databasePath;
using kova_test::expectInChild;
using kova_test::schemaPath;
using kova_test::tokenRecord;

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
        // Each line names the file and line of the call that wrote it, in
        // whichever unit of the store that is.
        for (const std::string& line : messages()) {
            EXPECT_TRUE(kova_test::writtenWhereItSays(line))
                << line << " -> " << kova_test::sourceLineOf(line);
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
        for (const std::string& line : messages()) {
            EXPECT_TRUE(kova_test::writtenWhereItSays(line))
                << line << " -> " << kova_test::sourceLineOf(line);
        }

        ASSERT_EQ(mkdir(databaseDir().c_str(), 0755), 0);
        EXPECT_TRUE(helper.getDBConnection(conn));
        EXPECT_NE(conn, sentinel());
        // Nothing to fill where the new file cannot even be made.
        EXPECT_EQ(toolRuns(), 1);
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

// A store that cannot be read is no missing link: the factory and unlink
// say 7002 (the operator mends the store), and 7003 only when the store was
// read and holds no record for the pair. Nothing is asked of a provider.
TEST_F(AccountDatabase, StoreThatCannotBeReadIsNoMissingRecord) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        _WEBAPI_SOCIAL_ERR error;
    } const cases[] = {
        {"cannot be created", [&] { replaceTool("exit 0"); }, WEBAPI_SOCIAL_ERR_STORE_FAILED},
        {"cannot be opened", [&] { ASSERT_EQ(mkdir(databasePath().c_str(), 0700), 0); },
         WEBAPI_SOCIAL_ERR_STORE_FAILED},
        {"cannot be queried",
         [&] {
             createDatabase();
             sqlite("DROP TABLE socialAccountInfo;");
         },
         WEBAPI_SOCIAL_ERR_STORE_FAILED},
        {"read, and no record", [&] { createDatabase(); }, WEBAPI_SOCIAL_ERR_NO_TOKEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rmdir(databasePath().c_str());
        kova_test::removeDatabase();
        replaceTool("exec '" + _realTool + "' \"$@\"");
        c.arrange();
        expectInChild([&] {
            for (const char* type : {"Facebook", "Google"}) {
                Json::Value request(Json::objectValue);
                request["uid"] = "admin";
                request["social_type"] = type;
                EXPECT_EQ(KOVA::SocialAccountFactory::createSocialAccount(request), nullptr);
                EXPECT_EQ(KOVA::SocialAccountFactory::getError(), c.error);
                Json::Value result;
                EXPECT_FALSE(KOVA::SocialAccountFactory::unlinkSocialAccount(request, result));
                EXPECT_EQ(result["error"], static_cast<int>(c.error));
                EXPECT_EQ(KOVA::SocialAccountFactory::getError(), c.error);
            }
        });
    }
    rmdir(databasePath().c_str());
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

// Threads never share a connection (nor wait on each other's), and the
// database is still made once.
TEST_F(AccountDatabase, ThreadsArrivingTogetherCreateOnceEachWithItsOwnConnection) {
    expectInChild([&] {
        constexpr int kThreads = 8;
        std::vector<DBConnect_tag*> handles(kThreads, nullptr);
        std::vector<int> ok(kThreads, 0);
        std::atomic<int> connected{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([i, &handles, &ok, &connected] {
                KOVA::SocialAccountHelper helper;
                DBConnect_tag* again = nullptr;
                ok[i] = helper.getDBConnection(handles[i]) && helper.getDBConnection(again) &&
                        again == handles[i];
                // Held open until every thread has its own: a closed one's
                // address could be handed to the next.
                ++connected;
                while (connected < kThreads)
                    std::this_thread::yield();
            });
        }
        for (auto& t : threads)
            t.join();
        for (int i = 0; i < kThreads; ++i) {
            EXPECT_TRUE(ok[i]);
            EXPECT_NE(handles[i], nullptr);
            for (int j = 0; j < i; ++j)
                EXPECT_NE(handles[i], handles[j]);
        }
        EXPECT_EQ(toolRuns(), 1);
    });
}

// Descriptors of this process open on the database file.
int openOnDatabase() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (const dirent* entry = readdir(dir)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == databasePath()) ++count;
    }
    closedir(dir);
    return count;
}

// A thread's connection closes when the thread ends; a use after the
// thread's own destructors ran (an atexit handler) still works and never
// meets a closed connection.
TEST_F(AccountDatabase, AThreadsConnectionEndsWithItAndALateUseStillWorks) {
    expectInChild([&] {
        alarm(30); // a late use that hangs ends the child, and the test fails
        KOVA::SocialAccountHelper helper;
        ASSERT_TRUE(helper.saveToken(tokenRecord("late", "Google", "ya29.late")));
        const int before = openOnDatabase();
        std::thread([] {
            KOVA::SocialAccountHelper own;
            Json::Value record;
            EXPECT_TRUE(own.getToken(accountRequest("late", "Google"), record));
        }).join();
        EXPECT_EQ(openOnDatabase(), before);
        std::atexit([] {
            KOVA::SocialAccountHelper late;
            Json::Value record;
            if (!late.getToken(accountRequest("late", "Google"), record) ||
                record["access_token"] != "ya29.late" ||
                !late.deleteToken(accountRequest("late", "Google"))) {
                std::fputs("the store failed after the thread's end\n", stderr);
                std::fflush(stderr);
                _exit(3);
            }
        });
    });
    EXPECT_EQ(sqlite("SELECT count(*) FROM socialAccountInfo;"), "0\n");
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

// The appliance's services run with a real uid of 0 and the service user's
// effective uid, and that user owns the database's directory. Each test's
// body runs as such a process; what it leaves behind is looked at as root.
class ServiceUserDatabase : public AccountDatabase {
protected:
    static constexpr uid_t kUser = 65534;

    void SetUp() override {
        AccountDatabase::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "switches between users: needs root";
        ASSERT_EQ(chown(databaseDir().c_str(), kUser, kUser), 0);
        // The counting tool writes its runs down as that user too.
        std::ofstream(_countFile).close();
        chmod(_countFile.c_str(), 0666);
        umask(022);
    }
    void TearDown() override {
        if (chown(databaseDir().c_str(), 0, 0) != 0) { /* SetUp skipped before the chown */
        }
        for (const std::string& name : filesIn(databaseDir()))
            unlink((databaseDir() + "/" + name).c_str());
        AccountDatabase::TearDown();
    }

    // In a child: the whole test root (tool, schema, database directory) is
    // reachable for the service user even below a private build directory.
    static void becomeServiceUser() {
        ASSERT_TRUE(kova_test::makeReachableByOthers(kova_test::rootPath("")))
            << std::strerror(errno);
        ASSERT_EQ(getuid(), 0u);
        ASSERT_EQ(setegid(kUser), 0);
        ASSERT_EQ(seteuid(kUser), 0);
    }

    static std::vector<std::string> filesIn(const std::string& dir) {
        std::vector<std::string> names;
        std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(dir.c_str()), closedir);
        if (!listing) return names;
        while (const dirent* entry = readdir(listing.get())) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        return names;
    }

    static Json::Value record(const std::string& uid) {
        Json::Value r;
        r["uid"] = uid;
        r["social_type"] = "Google";
        r["social_id"] = "1082";
        r["access_token"] = "ya29.token-" + uid;
        return r;
    }
};

TEST_F(ServiceUserDatabase, CreatedWithTheCallersRightsForTheCaller) {
    expectInChild([&] {
        becomeServiceUser();
        KOVA::SocialAccountHelper helper;
        EXPECT_EQ(helper.DBCreate(databasePath().c_str(), schemaPath().c_str()), 0)
            << kova_test::logText();
        EXPECT_EQ(geteuid(), kUser);
        EXPECT_EQ(getegid(), kUser);
    });
    struct stat st {};
    ASSERT_EQ(stat(databasePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_EQ(st.st_gid, kUser);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(sqlite(".schema socialAccountInfo").find("socialAccountInfo"), std::string::npos);
    // Nothing is left beside it.
    EXPECT_EQ(filesIn(databaseDir()), std::vector<std::string>{"socialaccountinfo.db"});
}

TEST_F(ServiceUserDatabase, ADirectoryOnlyRootMayWriteIsNotWrittenWithRootsRights) {
    ASSERT_EQ(chown(databaseDir().c_str(), 0, 0), 0);
    expectInChild([&] {
        becomeServiceUser();
        KOVA::SocialAccountHelper helper;
        DBConnect_tag* conn = sentinel();
        EXPECT_FALSE(helper.getDBConnection(conn));
        EXPECT_EQ(conn, sentinel());
        const std::vector<std::string> expected = {
            "Access to db file Failed", "Failed to create DB", "Failed to create SocialAccount DB"};
        EXPECT_EQ(bareMessages(), expected);
        EXPECT_EQ(geteuid(), kUser);
    });
    EXPECT_TRUE(filesIn(databaseDir()).empty());
    EXPECT_EQ(toolRuns(), 0);
}

// Whoever can write the directory can plant a link at the database's path;
// neither the file it points to nor the link may be touched.
TEST_F(ServiceUserDatabase, APlantedLinkIsNeverFollowed) {
    const std::string vault = kova_test::rootPath("/vault");
    mkdir(vault.c_str(), 0700); // root's alone
    const std::string existing = vault + "/ld.so.preload";
    const std::string missing = vault + "/created-through-the-link";
    std::ofstream(existing) << "root's own";
    chmod(existing.c_str(), 0644);
    for (const std::string& target : {missing, existing}) {
        SCOPED_TRACE(target);
        unlink(databasePath().c_str());
        ASSERT_EQ(symlink(target.c_str(), databasePath().c_str()), 0);
        lchown(databasePath().c_str(), kUser, kUser);
        expectInChild([&] {
            becomeServiceUser();
            KOVA::SocialAccountHelper helper;
            helper.DBCreate(databasePath().c_str(), schemaPath().c_str());
            DBConnect_tag* conn = nullptr;
            EXPECT_FALSE(helper.getDBConnection(conn));
        });
        struct stat st {};
        ASSERT_EQ(lstat(databasePath().c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    struct stat st {};
    EXPECT_NE(lstat(missing.c_str(), &st), 0);
    ASSERT_EQ(stat(existing.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    std::ifstream in(existing);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "root's own");
    unlink(existing.c_str());
    rmdir(vault.c_str());
}

// While the schema is applied, the tool (another process) looks at what the
// directory holds: no file at the database's path yet, and nothing that any
// other user could open.
TEST_F(ServiceUserDatabase, NoOneSeesTheDatabaseBeforeItIsComplete) {
    const std::string seen = kova_test::rootPath("/seen-by-the-tool");
    std::ofstream(seen).close();
    chmod(seen.c_str(), 0666);
    replaceTool("'" + _realTool + "' \"$@\"\n" + "for f in '" + databaseDir() +
                "'/*; do stat -c '%n %a' \"$f\"; done >> '" + seen + "'");
    expectInChild([&] {
        becomeServiceUser();
        KOVA::SocialAccountHelper helper;
        EXPECT_EQ(helper.DBCreate(databasePath().c_str(), schemaPath().c_str()), 0);
    });
    std::ifstream in(seen);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(databasePath() + ".", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - 4), " 600") << lines[0];
    unlink(seen.c_str());
}

// The service runs with a real uid of 0: the tool must not. It is a shell
// script here, and dash started with a real uid of 0 takes root back, so a
// tool that kept the real uid would report root's ids.
TEST_F(ServiceUserDatabase, TheToolRunsWithTheServiceUsersIdsAlone) {
    const std::string seen = kova_test::rootPath("/tool-ids");
    std::ofstream(seen).close();
    chmod(seen.c_str(), 0666);
    replaceTool("grep -E '^(Uid|Gid):' /proc/$$/status | tr '\\t' ' ' > '" + seen + "'\nexec '" +
                _realTool + "' \"$@\"");
    expectInChild([&] {
        becomeServiceUser();
        KOVA::SocialAccountHelper helper;
        DBConnect_tag* conn = nullptr;
        EXPECT_TRUE(helper.getDBConnection(conn)) << kova_test::logText();
    });
    std::ifstream in(seen);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "Uid: 65534 65534 65534 65534\nGid: 65534 65534 65534 65534\n");
    unlink(seen.c_str());
}

// A second process that arrives while the first is still creating the
// database must get a database it can write, not a half-made one.
TEST_F(ServiceUserDatabase, ProcessesArrivingDuringCreationAllGetOneWritableDatabase) {
    const std::string started = kova_test::rootPath("/creation-started");
    unlink(started.c_str());
    // Slowed: the first creation is still under way when the others arrive.
    replaceTool("touch '" + started + "'\n'" + _realTool + "' \"$@\"\nsleep 1");
    const int first = kova_test::startChild([&] {
        becomeServiceUser();
        KOVA::SocialAccountHelper helper;
        EXPECT_TRUE(helper.saveToken(record("first"))) << kova_test::logText();
    });
    for (int i = 0; i < 500 && !exists(started); ++i)
        usleep(10 * 1000);
    std::vector<int> others;
    for (const char* uid : {"second", "third"}) {
        others.push_back(kova_test::startChild([&] {
            becomeServiceUser();
            KOVA::SocialAccountHelper helper;
            EXPECT_TRUE(helper.saveToken(record(uid))) << kova_test::logText();
        }));
    }
    kova_test::expectChildPassed(first);
    for (int pid : others)
        kova_test::expectChildPassed(pid);
    EXPECT_EQ(sqlite("SELECT uid FROM socialAccountInfo ORDER BY uid;"), "first\nsecond\nthird\n");
    EXPECT_EQ(filesIn(databaseDir()), std::vector<std::string>{"socialaccountinfo.db"});
    unlink(started.c_str());
}

// Neither while creations run at once nor after them does any thread of the
// process run as root.
TEST_F(ServiceUserDatabase, ConcurrentCreationsNeverMakeTheProcessRoot) {
    expectInChild([&] {
        becomeServiceUser();
        std::atomic<bool> done{false};
        std::atomic<int> rootSeen{0};
        std::thread watcher([&] {
            // A look every few microseconds: the old switch to root lasted
            // as long as the tool ran, and a spinning thread would starve
            // the creators under valgrind, which runs one thread at a time.
            while (!done) {
                rootSeen += geteuid() == 0;
                usleep(20);
            }
        });
        constexpr int kThreads = 8;
        std::vector<int> results(kThreads, -2);
        std::vector<std::thread> creators;
        for (int i = 0; i < kThreads; ++i) {
            creators.emplace_back([i, &results] {
                KOVA::SocialAccountHelper helper;
                // Half on one path, half on paths of their own.
                const std::string db =
                    i % 2 == 0 ? databasePath() : databasePath() + "-" + std::to_string(i);
                results[i] = helper.DBCreate(db.c_str(), schemaPath().c_str());
            });
        }
        for (auto& t : creators)
            t.join();
        done = true;
        watcher.join();
        EXPECT_EQ(results, std::vector<int>(kThreads, 0)) << kova_test::logText();
        EXPECT_EQ(rootSeen, 0);
        EXPECT_EQ(geteuid(), kUser);
    });
    EXPECT_NE(sqlite(".schema socialAccountInfo").find("socialAccountInfo"), std::string::npos);
    EXPECT_EQ(filesIn(databaseDir()).size(), 5u); // one per path, nothing half made
}

// The store's fork handlers wait for its lock, which the first use holds
// while the tool runs. Running a program takes no such wait: here the tool
// waits (at most a while) for a program that another thread runs meanwhile,
// and a run that waited for the lock would start only after the tool gave
// up. The first use itself runs the tool with the lock held, in the same
// thread, which would never end at all.
TEST_F(AccountDatabase, ARunWhileTheFirstUseHoldsTheStoresLockDoesNotWaitForIt) {
    const std::string started = kova_test::rootPath("/creation-started");
    const std::string ran = kova_test::rootPath("/program-ran");
    const std::string verdict = kova_test::rootPath("/tool-saw");
    for (const std::string& path : {started, ran, verdict})
        unlink(path.c_str());
    replaceTool("touch '" + started + "'\n" + "i=0; while [ ! -e '" + ran +
                "' ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n" + "[ -e '" + ran +
                "' ] && echo ran > '" + verdict + "'\n" + "exec '" + _realTool + "' \"$@\"");
    expectInChild([&] {
        std::thread firstUse([] {
            KOVA::SocialAccountHelper helper;
            DBConnect_tag* conn = nullptr;
            EXPECT_TRUE(helper.getDBConnection(conn)) << kova_test::logText();
        });
        for (int i = 0; i < 1000 && !exists(started); ++i)
            usleep(10 * 1000);
        EXPECT_TRUE(exists(started));
        const std::string touch = "touch '" + ran + "'";
        EXPECT_EQ(XLIBCExec("/bin/sh", "-c", touch.c_str(), nullptr, nullptr), 0);
        firstUse.join();
    });
    std::ifstream in(verdict);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ran\n")
        << "the program ran only once the store's lock was free";
    for (const std::string& path : {started, ran, verdict})
        unlink(path.c_str());
}

// The host's standard input may be a FastCGI socket and its output an HTTP
// answer: the tool gets neither.
TEST_F(AccountDatabase, TheToolGetsNeitherTheHostsInputNorItsOutput) {
    const std::string seen = kova_test::rootPath("/tool-fds");
    unlink(seen.c_str());
    replaceTool("printf '%s %s' \"$(readlink /proc/$$/fd/0)\" \"$(readlink /proc/$$/fd/1)\" > '" +
                seen + "'\nexec '" + _realTool + "' \"$@\"");
    expectInChild([&] {
        KOVA::SocialAccountHelper helper;
        DBConnect_tag* conn = nullptr;
        EXPECT_TRUE(helper.getDBConnection(conn)) << kova_test::logText();
    });
    std::ifstream in(seen);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "/dev/null /dev/null");
    unlink(seen.c_str());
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

// XFS numbers an inode after the allocation group it lies in: on a volume
// of a few TiB those of the later groups no longer fit 32 bits, and a 32-bit
// build without 64-bit inode numbers cannot stat such a file (EOVERFLOW), so
// the database was never made there. The sparse image costs some 64 MiB of
// disk and is mounted only in the child's own mount namespace.
TEST_F(AccountDatabase, CreatedWhereInodeNumbersExceed32Bits) {
    if (geteuid() != 0) GTEST_SKIP() << "mounts a file system: needs root";
    if (access("/sbin/mkfs.xfs", X_OK) != 0 && access("/usr/sbin/mkfs.xfs", X_OK) != 0)
        GTEST_SKIP() << "no mkfs.xfs (xfsprogs)";
    const kova_test::ScratchDir scratch("xfs");
    ASSERT_TRUE(scratch.ok());
    const std::string image = scratch.file("fs.img");
    const std::string mountPoint = scratch.file("mnt");
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
    const std::string make = "truncate -s 3T '" + image + "' && mkfs.xfs -q -f -K -l size=64m " +
                             "-d agcount=4 '" + image + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;

    constexpr int kCannotMount = 77;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string mountIt =
            "mount -o loop -t xfs '" + image + "' '" + mountPoint + "' >/dev/null 2>&1";
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
            std::system(mountIt.c_str()) != 0) {
            std::_Exit(kCannotMount);
        }
        // Each new top-level directory goes to the next allocation group.
        std::string dir;
        for (int i = 0; i < 8 && dir.empty(); ++i) {
            const std::string candidate = mountPoint + "/d" + std::to_string(i);
            struct stat st {};
            if (mkdir(candidate.c_str(), 0755) == 0 && stat(candidate.c_str(), &st) == 0 &&
                static_cast<unsigned long long>(st.st_ino) > 0xffffffffULL) {
                dir = candidate;
            }
        }
        const std::string db = dir + "/socialaccountinfo.db";
        KOVA::SocialAccountHelper helper;
        const bool made = !dir.empty() && helper.DBCreate(db.c_str(), schemaPath().c_str()) == 0;
        struct stat st {};
        const bool there = made && stat(db.c_str(), &st) == 0 && st.st_size > 0 &&
                           static_cast<unsigned long long>(st.st_ino) > 0xffffffffULL;
        if (!made || !there) std::fprintf(stderr, "%s\n", kova_test::logText().c_str());
        std::fflush(nullptr);
        std::_Exit(dir.empty() ? 2 : there ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == kCannotMount) GTEST_SKIP() << "cannot mount a loop device here";
    EXPECT_NE(WEXITSTATUS(status), 2) << "no directory with an inode number above 32 bits";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the database was not created (see above)";
    EXPECT_EQ(toolRuns(), 1);
}

} // namespace
