#include "platform/forks.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>

namespace {

std::atomic<unsigned> g_forks{0};

// Plain storage, filled before any constructor runs and never destroyed: a
// leak checker at exit still sees what it holds. Volatile, because nothing
// reads the slots back and an optimiser would drop the stores.
constexpr std::size_t kInheritedRoom = 32;
const void* volatile g_inherited[kInheritedRoom];
std::atomic<std::size_t> g_inheritedCount{0};

struct ForkHandlers {
    void (*prepare)();
    void (*parent)();
    void (*child)();
};
constexpr std::size_t kHandlerRoom = 4;
ForkHandlers g_handlers[kHandlerRoom];
std::atomic<std::size_t> g_handlerCount{0};

void beforeFork() {
    for (std::size_t i = g_handlerCount.load(std::memory_order_acquire); i-- > 0;) {
        if (g_handlers[i].prepare != nullptr) g_handlers[i].prepare();
    }
}

void afterForkInParent() {
    const std::size_t count = g_handlerCount.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
        if (g_handlers[i].parent != nullptr) g_handlers[i].parent();
    }
}

void afterForkInChild() {
    g_forks.fetch_add(1, std::memory_order_relaxed);
    const std::size_t count = g_handlerCount.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
        if (g_handlers[i].child != nullptr) g_handlers[i].child();
    }
}

// The library's one registration, made when it is loaded (and dropped by
// glibc when it is unloaded): a host may fork before its first call.
[[maybe_unused]] const bool g_forkHandlers =
    pthread_atfork(beforeFork, afterForkInParent, afterForkInChild) == 0;

} // namespace

namespace kova {

unsigned forksSoFar() noexcept {
    return g_forks.load(std::memory_order_relaxed);
}

void keepInherited(const void* object) noexcept {
    const std::size_t slot = g_inheritedCount.fetch_add(1, std::memory_order_relaxed);
    if (slot < kInheritedRoom) g_inherited[slot] = object;
}

bool addForkHandlers(void (*prepare)(), void (*parent)(), void (*child)()) noexcept {
    // Static initialisers run one at a time: no two additions race.
    const std::size_t slot = g_handlerCount.load(std::memory_order_relaxed);
    if (slot >= kHandlerRoom) return false;
    g_handlers[slot] = ForkHandlers{prepare, parent, child};
    g_handlerCount.store(slot + 1, std::memory_order_release);
    return true;
}

} // namespace kova
