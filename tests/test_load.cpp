// Load: whole calls from many threads, several processes on one database, a
// writer killed in the middle of its writes, and a forked host's children.
// Each test prints its figures; none asserts on time.

#include "kovasocialaccount.h"

#include "child_process.h"
#include "provider_fixture.h"
#include "reliability_util.h"
#include "syslog_capture.h"
#include "test_root.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using kova_test::accountRequest;
using kova_test::expectInChild;
using kova_test::figure;
using kova_test::sqliteTool;
using kova_test::tokenRecord;

namespace {

// The parent never uses the store or the settings: every test body runs in a
// child whose first use is still ahead.
class Load : public ::testing::Test {
protected:
    void SetUp() override { kova_test::removeDatabase(); }
};

// Waits for `pid` at most `seconds`; a child still running then is killed
// and counts as hung. Returns its wait status, or -1 when it hung.
int waitAtMost(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        usleep(50 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

std::string countRows(const std::string& like) {
    std::string n =
        sqliteTool("SELECT count(*) FROM socialAccountInfo WHERE uid LIKE '" + like + "';");
    while (!n.empty() && n.back() == '\n')
        n.pop_back();
    return n;
}

// One user's whole road: link, validate (a Google token is renewed on the
// way), profile, every friend page, unlink. Returns the calls made.
int wholeRoad(const std::string& uid, bool google, std::string& failure) {
    KOVA::SocialAccountHelper store;
    const std::string type = google ? "Google" : "Facebook";
    int calls = 0;
    auto fail = [&](const std::string& what) {
        if (failure.empty()) failure = uid + ": " + what + "\n" + kova_test::logText();
        return calls;
    };
    if (!store.saveToken(tokenRecord(uid, type, google ? "ya29.expired-" + uid : "EAAB-" + uid,
                                     google ? "1//refresh-" + uid : "")))
        return fail("saveToken");
    ++calls;
    std::string next;
    std::unique_ptr<KOVA::SocialAccount> account;
    int pages = 0;
    do {
        account.reset(
            KOVA::SocialAccountFactory::createSocialAccount(accountRequest(uid, type, next)));
        ++calls;
        if (!account) return fail("createSocialAccount");
        Json::Value profile, friends;
        if (!account->getUserInfo("50", profile) || profile["name"] != "Ann Example")
            return fail("getUserInfo " + kova_test::text(profile));
        if (!account->getFriendList(friends) || !friends["data"].isArray() ||
            friends["data"].empty())
            return fail("getFriendList " + kova_test::text(friends));
        calls += 2;
        next = friends.get("next_token", "").asString();
    } while (!next.empty() && ++pages < 10);
    Json::Value stored;
    if (!store.getToken(accountRequest(uid, type), stored)) return fail("getToken");
    if (google && stored["access_token"].asString().rfind("ya29.renewed-", 0) != 0)
        return fail("renewed token not stored: " + stored["access_token"].asString());
    if (!store.deleteToken(accountRequest(uid, type))) return fail("deleteToken");
    calls += 2;
    return calls;
}

} // namespace

TEST_F(Load, SixteenThreadsOfWholeCallsForDistinctUsers) {
    expectInChild([] {
        const int perThread = kova_test::rounds(6);
        std::atomic<int> calls{0};
        std::vector<std::string> failures(16);
        std::vector<std::thread> threads;
        for (int t = 0; t < 16; ++t) {
            threads.emplace_back([&, t] {
                for (int r = 0; r < perThread; ++r) {
                    const std::string uid = "thread-" + std::to_string(t) + "-" + std::to_string(r);
                    calls += wholeRoad(uid, (t + r) % 2 == 1, failures[t]);
                }
            });
        }
        for (std::thread& t : threads)
            t.join();
        for (const std::string& f : failures)
            EXPECT_TRUE(f.empty()) << f;
        EXPECT_EQ(countRows("thread-%"), "0");
        figure("16 threads, " + std::to_string(16 * perThread) + " users, " +
               std::to_string(calls.load()) + " whole calls, 0 records left behind");
    });
}

namespace {

// Four processes save, update, read and delete records of their own on one
// database; afterwards the table holds exactly what they were told.
void fourProcesses(bool created) {
    if (created) {
        expectInChild([] {
            KOVA::SocialAccountHelper store;
            ASSERT_TRUE(store.saveToken(tokenRecord("first", "Facebook", "EAAB-first")));
        });
    }
    const int perProcess = kova_test::rounds(6) * 10;
    const std::string dir = kova_test::databaseDir();
    int pipeFd[2];
    ASSERT_EQ(pipe(pipeFd), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < 4; ++p) {
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(pipeFd[1]);
            char go;
            if (read(pipeFd[0], &go, 1) != 1) _exit(3); // all start at once
            KOVA::SocialAccountHelper store;
            // What this process was told succeeded: uid -> token, "" for deleted.
            std::map<std::string, std::string> state;
            int failed = 0;
            for (int i = 0; i < perProcess; ++i) {
                const std::string uid = "proc-" + std::to_string(p) + "-" + std::to_string(i);
                const std::string v1 = "EAAB-v1-" + uid, v2 = "EAAB-v2-" + uid;
                if (store.saveToken(tokenRecord(uid, "Facebook", v1)))
                    state[uid] = v1;
                else
                    ++failed;
                Json::Value update = tokenRecord(uid, "Facebook", v2);
                if (state.count(uid) && store.updateToken(update))
                    state[uid] = v2;
                else
                    ++failed;
                Json::Value read;
                if (store.getToken(accountRequest(uid, "Facebook"), read) &&
                    read["access_token"].asString() != state[uid])
                    _exit(4); // read back something it was not told
                if (i % 3 == 0 && state.count(uid) &&
                    store.deleteToken(accountRequest(uid, "Facebook")))
                    state[uid] = "";
            }
            std::ofstream out(dir + "/proc-" + std::to_string(p) + ".report");
            for (const auto& [uid, token] : state)
                out << uid << " " << (token.empty() ? "-" : token) << "\n";
            out << "failed " << failed << "\n";
            out.close();
            _exit(0);
        }
        children.push_back(pid);
    }
    close(pipeFd[0]);
    ASSERT_EQ(write(pipeFd[1], "gggg", 4), 4);
    close(pipeFd[1]);
    for (pid_t pid : children) {
        const int status = waitAtMost(pid, 300);
        ASSERT_NE(status, -1) << "a process hung";
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    // The table against what the four were told.
    std::map<std::string, std::string> expected;
    int failed = 0;
    for (int p = 0; p < 4; ++p) {
        std::ifstream in(dir + "/proc-" + std::to_string(p) + ".report");
        std::string uid, token;
        while (in >> uid >> token) {
            if (uid == "failed")
                failed += std::stoi(token);
            else if (token != "-")
                expected[uid] = token;
        }
        unlink((dir + "/proc-" + std::to_string(p) + ".report").c_str());
    }
    std::map<std::string, std::string> table;
    std::istringstream rows(
        sqliteTool("SELECT uid || ' ' || access_token FROM socialAccountInfo WHERE uid LIKE "
                   "'proc-%';"));
    std::string uid, token;
    while (rows >> uid >> token)
        table[uid] = token;
    EXPECT_EQ(table, expected);
    EXPECT_EQ(sqliteTool("PRAGMA integrity_check;"), "ok\n");
    figure("4 processes, " + std::to_string(4 * perProcess * 4) + " store operations, " +
           std::to_string(failed) + " reported failures, " + std::to_string(expected.size()) +
           " records expected, " + std::to_string(table.size()) + " found, 0 lost");
}

} // namespace

TEST_F(Load, FourProcessesOnOneDatabaseAgreeWithTheTable) {
    fourProcesses(true);
}

// The same four as the database's first users: each may create it, and all
// must end up with one complete database that none of them saw half made.
TEST_F(Load, FourProcessesCreatingTheDatabaseAtOnce) {
    fourProcesses(false);
}

TEST_F(Load, WriterKilledMidWritesLosesNothingItReported) {
    const int kills = kova_test::rounds(6);
    int reportedTotal = 0, writes = 0;
    for (int k = 0; k < kills; ++k) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            KOVA::SocialAccountHelper store;
            for (int i = 0;; ++i) {
                const std::string uid = "kill-" + std::to_string(k) + "-" + std::to_string(i);
                // A new record, and the one before it changed: both report when done.
                if (store.saveToken(tokenRecord(uid, "Facebook", "EAAB-first"))) {
                    const std::string line = "S " + uid + "\n";
                    if (write(fds[1], line.data(), line.size()) < 0) _exit(1);
                }
                if (i > 0) {
                    const std::string prev =
                        "kill-" + std::to_string(k) + "-" + std::to_string(i - 1);
                    if (store.updateToken(tokenRecord(prev, "Facebook", "EAAB-second"))) {
                        const std::string line = "U " + prev + "\n";
                        if (write(fds[1], line.data(), line.size()) < 0) _exit(1);
                    }
                }
            }
        }
        close(fds[1]);
        // Kill it at a different point each round, in the middle of its writes.
        const int wanted = 10 + 7 * k;
        std::string got;
        char buffer[256];
        int lines = 0;
        while (lines < wanted) {
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            ASSERT_GT(n, 0) << "the writer stopped";
            got.append(buffer, static_cast<std::size_t>(n));
            lines = static_cast<int>(std::count(got.begin(), got.end(), '\n'));
        }
        kill(pid, SIGKILL);
        // What it wrote before it died, up to its last whole line.
        while (true) {
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        close(fds[0]);
        waitpid(pid, nullptr, 0);
        got.resize(got.rfind('\n') + 1);

        std::map<std::string, std::string> reported;
        std::istringstream in(got);
        std::string op, uid;
        while (in >> op >> uid) {
            reported[uid] = op == "U" ? "EAAB-second" : "EAAB-first";
            ++reportedTotal;
        }
        std::map<std::string, std::string> table;
        std::istringstream rows(sqliteTool(
            "SELECT uid || ' ' || access_token FROM socialAccountInfo WHERE uid LIKE 'kill-" +
            std::to_string(k) + "-%';"));
        std::string token;
        while (rows >> uid >> token)
            table[uid] = token;
        for (const auto& [u, t] : reported) {
            ASSERT_TRUE(table.count(u)) << u << " was reported saved and is gone";
            // An update after the last report may have landed too, never less.
            if (t == "EAAB-second") {
                EXPECT_EQ(table[u], t) << u;
            }
        }
        writes += static_cast<int>(table.size());
        ASSERT_EQ(sqliteTool("PRAGMA integrity_check;"), "ok\n");
    }
    figure(std::to_string(kills) + " writers killed with SIGKILL mid-write, " +
           std::to_string(reportedTotal) + " writes reported done, " + std::to_string(writes) +
           " records found, 0 lost, integrity_check ok");
}

namespace {

// A host that used the store forks `children` workers at once, each doing
// whole store calls and a provider check, while `busy` host threads keep
// using the store (so a fork may happen while one of them is inside it).
void forkedHost(int busy, int children, int& hung, int& failed) {
    hung = failed = 0;
    KOVA::SocialAccountHelper store;
    ASSERT_TRUE(store.saveToken(tokenRecord("host", "Facebook", "EAAB-host")));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < busy; ++t) {
        threads.emplace_back([&, t] {
            KOVA::SocialAccountHelper s;
            const std::string uid = "host-thread-" + std::to_string(t);
            // Mostly lookups, each holding the shared connection for its whole
            // run, and a write now and then with a pause after it: writes
            // back to back from the host would starve the children's writes
            // past SQLite's busy timeout, which is not what this is about.
            for (unsigned round = 0; !stop; ++round) {
                Json::Value r;
                s.getToken(accountRequest("host", "Facebook"), r);
                if (round % 16 != 0) continue;
                s.saveToken(tokenRecord(uid, "Facebook", "EAAB-busy"));
                s.deleteToken(accountRequest(uid, "Facebook"));
                usleep(2000);
            }
        });
    }
    std::vector<pid_t> pids;
    for (int c = 0; c < children; ++c) {
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            KOVA::SocialAccountHelper s;
            for (int i = 0; i < 5; ++i) {
                const std::string uid = "child-" + std::to_string(c) + "-" + std::to_string(i);
                Json::Value r;
                if (!s.saveToken(tokenRecord(uid, "Facebook", "EAAB-" + uid)) ||
                    !s.getToken(accountRequest(uid, "Facebook"), r) ||
                    r["access_token"] != "EAAB-" + uid)
                    _exit(2);
                std::unique_ptr<KOVA::SocialAccount> account(
                    KOVA::SocialAccountFactory::createSocialAccount(
                        accountRequest(uid, "Facebook")));
                if (!account || !s.deleteToken(accountRequest(uid, "Facebook"))) _exit(3);
            }
            _exit(0);
        }
        pids.push_back(pid);
        usleep(2000);
    }
    for (pid_t pid : pids) {
        const int status = waitAtMost(pid, 15);
        if (status == -1)
            ++hung;
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failed;
    }
    stop = true;
    for (std::thread& t : threads)
        t.join();
    Json::Value r;
    EXPECT_TRUE(store.getToken(accountRequest("host", "Facebook"), r));
    EXPECT_EQ(r["access_token"], "EAAB-host");
}

} // namespace

TEST_F(Load, ForkedHostsChildrenWorkAtOnce) {
    expectInChild([] {
        int hung = 0, failed = 0;
        forkedHost(0, 8, hung, failed);
        EXPECT_EQ(hung, 0);
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(sqliteTool("PRAGMA integrity_check;"), "ok\n");
        figure("8 children of a host that used the store, 40 store rounds and 40 provider "
               "checks; " +
               std::to_string(hung) + " hung, " + std::to_string(failed) + " failed");
    });
}

// A fork while another host thread is inside a store call: the child must
// open its own connection and not wait for a lock the parent's thread held
// at the fork (a hung child is killed after 15 s and counted).
TEST_F(Load, ForkWhileAnotherThreadIsInsideTheStore) {
    KOVA_SKIP_FORK_AMONG_BUSY_THREADS();
    expectInChild([] {
        int hung = 0, failed = 0;
        forkedHost(4, 8, hung, failed);
        EXPECT_EQ(hung, 0);
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(sqliteTool("PRAGMA integrity_check;"), "ok\n");
        figure("8 children forked while 4 host threads used the store; " + std::to_string(hung) +
               " hung, " + std::to_string(failed) + " failed");
    });
}
