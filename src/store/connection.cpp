// The store's one connection, shared by every thread of the process, opened
// on first use (creating the database) and opened anew in a forked child.

#include "kova_socialaccounthelper.h"

#include "log.h"
#include "no_throw.h"
#include "paths.h"
#include "platform/forks.h"
#include "platform/kovadb.h"
#include "store/events.h"
#include "store/state.h"

#include <atomic>
#include <mutex>

using kova::store::ensureEventsTable;
using kova::store::ensureStateTable;

namespace {

using kova::kDatabasePath;
using kova::kSchemaPath;

// Makes the first use of the token store create the database and connect
// exactly once, however many threads arrive at the same moment.
std::mutex g_connectionMutex;

// The fork count the connection was opened at (platform/forks.h): one opened
// before the last fork belongs to an ancestor. SQLite forbids using a
// connection in a child, and closing it there could drop the parent's locks,
// so the child keeps it (kova::keepInherited) and opens its own.
std::atomic<unsigned> g_connectedAfterFork{0};

// No lock of the store may be inherited held by a thread the child does not
// have: the fork waits until the first use and every database call under way
// are done. Prepare takes the locks in the order the store takes them.
void beforeFork() {
    g_connectionMutex.lock();
    KOVADBForkPrepare();
}
void afterForkInParent() {
    KOVADBForkParent();
    g_connectionMutex.unlock();
}
void afterForkInChild() {
    KOVADBForkChild();
    g_connectionMutex.unlock();
}

// Added when the library is loaded: a host may fork before its first call
// into the store.
[[maybe_unused]] const bool g_forkHandlers =
    kova::addForkHandlers(beforeFork, afterForkInParent, afterForkInChild);

} // namespace

namespace KOVA {

std::atomic<DBConnect_tag*> SocialAccountHelper::_pConnection{nullptr};

bool SocialAccountHelper::getDBConnection(DBConnect_tag*& conn) {
    if (DBConnect_tag* shared = _pConnection.load(std::memory_order_acquire)) {
        if (g_connectedAfterFork.load(std::memory_order_relaxed) == kova::forksSoFar()) {
            conn = shared;
            return true;
        }
    }
    return kova::noThrow(false, [&] {
        std::lock_guard<std::mutex> lock(g_connectionMutex);
        const unsigned forks = kova::forksSoFar();
        if (DBConnect_tag* shared = _pConnection.load(std::memory_order_acquire)) {
            if (g_connectedAfterFork.load(std::memory_order_relaxed) == forks) {
                conn = shared; // another thread connected while this one waited
                return true;
            }
            kova::keepInherited(shared); // an ancestor's: never used again
            _pConnection.store(nullptr, std::memory_order_release);
        }
        if (!CreateDBIfNotExist(kDatabasePath, kSchemaPath)) {
            KOVA_LOG("Failed to create SocialAccount DB");
            return false;
        }
        DBConnect_tag* opened = KOVADBConnect(nullptr, nullptr, nullptr, kDatabasePath);
        if (opened == nullptr) {
            KOVA_LOG("Failed to connect to SocialAccount DB");
            return false;
        }
        ensureStateTable(opened);
        ensureEventsTable(opened);
        g_connectedAfterFork.store(forks, std::memory_order_relaxed);
        _pConnection.store(opened, std::memory_order_release);
        conn = opened;
        return true;
    });
}

} // namespace KOVA

namespace kova {
namespace store {

const char* accountDatabasePath() {
    return kDatabasePath;
}

} // namespace store
} // namespace kova
