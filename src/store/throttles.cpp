#include "store/throttles.h"

#include "kova_socialaccounthelper.h"

#include "log.h"
#include "no_throw.h"
#include "platform/kovadb.h"
#include "store/sql.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace kova {
namespace {

constexpr const char* kThrottleTableExists =
    "SELECT name FROM sqlite_master WHERE type='table' AND name='socialThrottle';";
constexpr const char* kCreateThrottleTable =
    "CREATE TABLE IF NOT EXISTS socialThrottle (provider TEXT NOT NULL, uid TEXT NOT NULL "
    "DEFAULT '', until INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (provider, uid));";

// The later end of the app's and the user's throttle, ended or not (0 for
// none): two lookups of the primary key. Not `uid IN ('', ?)`, for which
// SQLite would build a temporary table on every call.
constexpr const char* kThrottleEnd =
    "SELECT max(coalesce((SELECT until FROM socialThrottle WHERE provider=?1 AND uid=''), 0), "
    "coalesce((SELECT until FROM socialThrottle WHERE provider=?1 AND uid=?2), 0));";

using store::ResultHandle;

// The slot of this thread's innermost call; plain values, no destructor.
struct ThrottleSlot {
    const char* provider = nullptr;
    const std::string* uid = nullptr;
    bool filled = false;
    long long until = 0;
};
thread_local ThrottleSlot t_slot;

} // namespace

namespace store {

void ensureThrottleTable(DBConnect_tag* conn) {
    DBResult_tag* raw = nullptr;
    const int found = KOVADBExecute(conn, kThrottleTableExists, &raw);
    const ResultHandle rows(raw);
    if (found == 0 && rows && KOVADBNumRows(rows.get()) > 0) return;
    // A database that cannot take it (read-only) has no throttles: reads
    // then find no table and hold none.
    KOVADBExecute(conn, kCreateThrottleTable, nullptr);
}

void openThrottleSlot(const char* provider, const std::string& uid) {
    t_slot = ThrottleSlot{provider, &uid, false, 0};
}

void closeThrottleSlot() {
    t_slot = ThrottleSlot();
}

bool throttleSlotWants(const std::string& provider, const std::string& uid) {
    return t_slot.provider != nullptr && !t_slot.filled && provider == t_slot.provider &&
           uid == *t_slot.uid;
}

void fillThrottleSlot(long long until) {
    t_slot.filled = true;
    t_slot.until = until;
}

const char* const kThrottleEndOfPair =
    "max(coalesce((SELECT until FROM socialThrottle WHERE provider=?2 AND uid=''), 0), "
    "coalesce((SELECT until FROM socialThrottle WHERE provider=?2 AND uid=?1), 0))";

} // namespace store

long long throttledUntil(const char* provider, const std::string& uid, long long now) {
    if (t_slot.filled && t_slot.provider != nullptr &&
        std::strcmp(provider, t_slot.provider) == 0 && uid == *t_slot.uid) {
        t_slot.filled = false;
        return t_slot.until > now ? t_slot.until : 0LL;
    }
    return noThrow(0LL, [&] {
        DBConnect_tag* conn = store::openedConnection();
        if (conn == nullptr) {
            // Without a database no throttle was ever recorded; a read never
            // creates one.
            if (faccessat(AT_FDCWD, store::accountDatabasePath(), F_OK, AT_EACCESS) != 0)
                return 0LL;
            KOVA::SocialAccountHelper helper;
            if (!helper.getDBConnection(conn)) return 0LL;
        }
        long long until = 0;
        const KOVADBValue values[] = {
            KOVADBValue{provider, std::char_traits<char>::length(provider), 0},
            store::textValue(uid)};
        const int rows = KOVADBQuery(
            conn, kThrottleEnd, values, 2,
            [](void* context, const KOVADBColumn* columns, int count) {
                if (count == 1 && columns[0].type == KOVADB_INTEGER)
                    *static_cast<long long*>(context) = columns[0].integer;
            },
            &until);
        return rows == 1 && until > now ? until : 0LL;
    });
}

bool recordThrottle(const char* provider, const std::string& uid, long long until, long long now) {
    return noThrow(false, [&] {
        DBConnect_tag* conn = nullptr;
        KOVA::SocialAccountHelper helper;
        store::Escaped<store::kIdBuffer> user;
        if (!helper.getDBConnection(conn) || !user.escape(conn, uid)) {
            KOVA_LOG("throttle not recorded: no account database");
            return false;
        }
        const std::string ended =
            "DELETE FROM socialThrottle WHERE until<=" + std::to_string(now) + ";";
        const std::string set =
            std::string("INSERT INTO socialThrottle (provider,uid,until) VALUES ('") + provider +
            "','" + user.c_str() + "'," + std::to_string(until) +
            ") ON CONFLICT (provider,uid) DO UPDATE SET until=MAX(until,excluded.until);";
        // The table is made at the connection's open; made here too, should
        // it have gone since.
        KOVADBStep steps[] = {
            {kCreateThrottleTable, 0, 0, 0}, {ended.c_str(), 1, 0, 0}, {set.c_str(), 0, 0, 0}};
        if (KOVADBTransaction(conn, steps, 3) == 0) return true;
        KOVA_LOG("throttle not recorded: %s", KOVADBErrorGet(conn));
        return false;
    });
}

} // namespace kova
