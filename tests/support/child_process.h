#ifndef KOVA_TEST_CHILD_PROCESS_H
#define KOVA_TEST_CHILD_PROCESS_H

#include <functional>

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
