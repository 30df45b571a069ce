#ifndef KOVA_TEST_CHILD_PROCESS_H
#define KOVA_TEST_CHILD_PROCESS_H

#include <functional>

// AddressSanitizer's allocator, as GCC 12 ships it, keeps its own locks
// across fork(): a child forked while another thread of the parent is inside
// malloc can hang in its first allocation, whatever the code under test does.
// Tests that fork from a process with busy threads run in the plain build and
// under valgrind, and say so here.
#if defined(__SANITIZE_ADDRESS__)
#define KOVA_SKIP_FORK_AMONG_BUSY_THREADS()                                                        \
    GTEST_SKIP() << "forks among busy threads: AddressSanitizer's allocator is not fork-safe"
#else
#define KOVA_SKIP_FORK_AMONG_BUSY_THREADS() static_cast<void>(0)
#endif

namespace kova_test {

// Runs `body` in a forked child and expects it to pass. The child starts with
// the parent's state, so a parent that never touches the token store gives
// every child a process whose first use is still ahead. The child's
// assertions are printed as they fail; the child exits through exit(), so
// leak checks run there too.
void expectInChild(const std::function<void()>& body);

// The same in two steps, for children that must run at the same time:
// startChild forks and runs `body` there; expectChildPassed waits for it.
int startChild(const std::function<void()>& body);
void expectChildPassed(int pid);

} // namespace kova_test

#endif
