#include "child_process.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kova_test {

int startChild(const std::function<void()>& body) {
    std::fflush(nullptr); // or the child would print the parent's buffered output again
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        // A body may have switched its effective uid, which makes the process
        // undumpable; the leak checker run at exit needs to trace it.
        if (geteuid() != getuid() && seteuid(getuid()) != 0) { /* stays as it is */
        }
        prctl(PR_SET_DUMPABLE, 1);
        std::fflush(nullptr);
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    return pid;
}

void expectChildPassed(int pid) {
    ASSERT_GT(pid, 0) << "fork failed";
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    ASSERT_EQ(waited, pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed (see above)";
}

void expectInChild(const std::function<void()>& body) {
    expectChildPassed(startChild(body));
}

} // namespace kova_test
