#include "platform/forks.h"

#include <pthread.h>

#include <atomic>

namespace {

std::atomic<unsigned> g_forks{0};

void countFork() {
    g_forks.fetch_add(1, std::memory_order_relaxed);
}

// Registered when the library is loaded (and dropped by glibc when it is
// unloaded): a host may fork before its first call.
[[maybe_unused]] const bool g_forkCounter = pthread_atfork(nullptr, nullptr, countFork) == 0;

} // namespace

namespace kova {

unsigned forksSoFar() noexcept {
    return g_forks.load(std::memory_order_relaxed);
}

} // namespace kova
