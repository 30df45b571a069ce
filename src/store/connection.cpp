// The store's connections: one per thread of the process, opened on the
// thread's first use (the first of them creating the database) and opened
// anew in a forked child. Threads never wait on each other's connection:
// SQLite's own file locks and busy timeout order their writes.

#include "kova_socialaccounthelper.h"

#include "log.h"
#include "no_throw.h"
#include "paths.h"
#include "platform/forks.h"
#include "platform/kovadb.h"
#include "store/events.h"
#include "store/state.h"
#include "store/throttles.h"

#include <atomic>
#include <mutex>

using kova::store::ensureEventsTable;
using kova::store::ensureStateTable;
using kova::store::ensureThrottleTable;

namespace {

using kova::kDatabasePath;
using kova::kSchemaPath;

// Makes the first use of the token store create the database exactly once,
// however many threads arrive at the same moment, and keeps a fork from
// happening while a thread opens its connection.
std::mutex g_connectionMutex;

// No lock of the store may be inherited held by a thread the child does not
// have: the fork waits until every open and every database call under way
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

// This thread's connection and the fork count it was opened at
// (platform/forks.h): one opened before the last fork belongs to an
// ancestor. SQLite forbids using a connection in a child, and closing it
// there could drop the parent's locks, so the child keeps it
// (kova::keepInherited) and opens its own. Plain values, never destroyed:
// a host may still use the store after this thread's destructors ran (from
// an atexit handler or a static destructor), and must then find no
// connection that was closed.
thread_local DBConnect_tag* t_connection = nullptr;
thread_local unsigned t_connectedAfterFork = 0;
thread_local bool t_threadEnded = false;

void releaseConnection() {
    if (t_connection == nullptr) return;
    if (t_connectedAfterFork == kova::forksSoFar()) {
        KOVADBClose(t_connection);
    } else {
        kova::keepInherited(t_connection);
    }
    t_connection = nullptr;
}

// Closes the thread's own connection when the thread ends, so that a host's
// short-lived threads leave nothing open. A connection opened after that
// (by a late use as above) stays open until the process ends.
struct ClosedAtThreadEnd {
    ClosedAtThreadEnd() = default;
    ClosedAtThreadEnd(const ClosedAtThreadEnd&) = delete;
    ClosedAtThreadEnd& operator=(const ClosedAtThreadEnd&) = delete;
    ~ClosedAtThreadEnd() {
        releaseConnection();
        t_threadEnded = true;
    }
    void arm() {}
};
thread_local ClosedAtThreadEnd t_closer;

// Once per thread: the database is made sure of (a file removed since an
// earlier thread's open is made anew, as on the first use) and so are its
// state and event tables.
DBConnect_tag* openConnection() {
    KOVA::SocialAccountHelper helper;
    if (!helper.CreateDBIfNotExist(kDatabasePath, kSchemaPath)) {
        KOVA_LOG("Failed to create SocialAccount DB");
        return nullptr;
    }
    DBConnect_tag* opened = KOVADBConnect(nullptr, nullptr, nullptr, kDatabasePath);
    if (opened == nullptr) {
        KOVA_LOG("Failed to connect to SocialAccount DB");
        return nullptr;
    }
    ensureStateTable(opened);
    ensureEventsTable(opened);
    ensureThrottleTable(opened);
    return opened;
}

} // namespace

namespace KOVA {

// Kept for the ABI: the store no longer shares one connection.
std::atomic<DBConnect_tag*> SocialAccountHelper::_pConnection{nullptr};

bool SocialAccountHelper::getDBConnection(DBConnect_tag*& conn) {
    if (t_connection != nullptr && t_connectedAfterFork == kova::forksSoFar()) {
        conn = t_connection;
        return true;
    }
    return kova::noThrow(false, [&] {
        std::lock_guard<std::mutex> lock(g_connectionMutex);
        releaseConnection(); // an ancestor's: kept, never used again
        DBConnect_tag* opened = openConnection();
        if (opened == nullptr) return false;
        if (!t_threadEnded) t_closer.arm();
        t_connection = opened;
        t_connectedAfterFork = kova::forksSoFar();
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

DBConnect_tag* openedConnection() {
    return t_connection != nullptr && t_connectedAfterFork == kova::forksSoFar() ? t_connection
                                                                                 : nullptr;
}

} // namespace store
} // namespace kova
