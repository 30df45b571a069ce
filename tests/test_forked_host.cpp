// A prefork server: the parent uses the library, then forks children that
// use it too, while another of its threads is in the middle of store calls.

#include "provider_fixture.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using kova_test::Account;
using kova_test::accountRequest;
using kova_test::tokenRecord;
using Factory = KOVA::SocialAccountFactory;

// What a child does, as plain checks: a child of a threaded process exits
// with _exit, and says what failed on standard error.
// `parentConnection` is the forking thread's connection in the parent.
int childWork(int n, const DBConnect_tag* parentConnection) {
    const std::string uid = "forked-" + std::to_string(n);
    KOVA::SocialAccountHelper store;
    Json::Value record;
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "child %d: %s\n", n, what);
            ++failures;
        }
    };
    DBConnect_tag* own = nullptr;
    check(store.getDBConnection(own) && own != nullptr && own != parentConnection,
          "a connection of its own");
    check(store.saveToken(tokenRecord(uid, "Google", "ya29.expired", "1//refresh")), "save");
    check(store.getToken(accountRequest(uid, "Google"), record), "read");
    Account account(Factory::createSocialAccount(accountRequest(uid, "Google")));
    check(account != nullptr, "whole call");
    if (account) {
        Json::Value friends;
        check(account->getFriendList(friends), "friend list");
    }
    check(store.getToken(accountRequest("fork-parent", "Facebook"), record), "parent's record");
    check(store.deleteToken(accountRequest(uid, "Google")), "delete");
    if (failures != 0)
        std::fprintf(stderr, "child %d logged:\n%s", n, kova_test::logText().c_str());
    return failures == 0 ? 0 : 1;
}

TEST(ForkedHost, ChildrenWorkAfterAForkTakenMidStoreCall) {
    KOVA_SKIP_FORK_AMONG_BUSY_THREADS();
    KOVA::SocialAccountHelper store;
    ASSERT_TRUE(store.saveToken(tokenRecord("fork-parent", "Facebook", "EAAB-valid")));
    Account warm(Factory::createSocialAccount(accountRequest("fork-parent", "Facebook")));
    ASSERT_TRUE(warm) << "the parent's own whole call";
    DBConnect_tag* parentConnection = nullptr;
    ASSERT_TRUE(store.getDBConnection(parentConnection));

    // Another thread of the parent keeps the shared connection busy: each
    // lookup holds it for its whole run. (Reads: a writer in a tight loop
    // would starve the children's writes, which says nothing about forks.)
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::thread busy([&] {
        KOVA::SocialAccountHelper helper;
        Json::Value record;
        while (!stop) {
            helper.getToken(accountRequest("fork-parent", "Facebook"), record);
            ++calls;
        }
    });
    while (calls < 10)
        std::this_thread::yield();

    constexpr int kChildren = 12;
    std::vector<pid_t> children;
    for (int n = 0; n < kChildren; ++n) {
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(30); // a child that hangs is ended, and counts as failed
            _exit(childWork(n, parentConnection));
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status)
                                       << (WTERMSIG(status) == SIGALRM ? " (it hung)" : "");
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
    }
    stop = true;
    busy.join();

    // The parent's connection went on working throughout, the same one.
    DBConnect_tag* after = nullptr;
    EXPECT_TRUE(store.getDBConnection(after));
    EXPECT_EQ(after, parentConnection);
    Json::Value record;
    EXPECT_TRUE(store.getToken(accountRequest("fork-parent", "Facebook"), record));
    EXPECT_EQ(record["access_token"], "EAAB-valid");
    for (int n = 0; n < kChildren; ++n) {
        EXPECT_FALSE(
            store.getToken(accountRequest("forked-" + std::to_string(n), "Google"), record));
    }
}

} // namespace
