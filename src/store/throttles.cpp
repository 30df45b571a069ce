#include "store/throttles.h"

#include "kova_socialaccounthelper.h"

#include "log.h"
#include "no_throw.h"
#include "platform/kovadb.h"
#include "store/sql.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace kova {
namespace {

constexpr const char* kThrottleTableExists =
    "SELECT name FROM sqlite_master WHERE type='table' AND name='socialThrottle';";
constexpr const char* kCreateThrottleTable =
    "CREATE TABLE IF NOT EXISTS socialThrottle (provider TEXT NOT NULL, uid TEXT NOT NULL "
    "DEFAULT '', until INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (provider, uid));";

using store::ResultHandle;

// The connection whose database is known to hold the table; made once per
// connection, as the state table is.
std::atomic<DBConnect_tag*> g_tableOn{nullptr};

bool tableReady(DBConnect_tag* conn) {
    if (g_tableOn.load(std::memory_order_acquire) == conn) return true;
    DBResult_tag* raw = nullptr;
    const int found = KOVADBExecute(conn, kThrottleTableExists, &raw);
    const ResultHandle rows(raw);
    const bool ready = (found == 0 && rows && KOVADBNumRows(rows.get()) > 0) ||
                       KOVADBExecute(conn, kCreateThrottleTable, nullptr) == 0;
    if (ready) g_tableOn.store(conn, std::memory_order_release);
    return ready;
}

bool connection(DBConnect_tag*& conn) {
    KOVA::SocialAccountHelper helper;
    return helper.getDBConnection(conn) && tableReady(conn);
}

bool allDigits(const char* text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

} // namespace

long long throttledUntil(const char* provider, const std::string& uid, long long now) {
    return noThrow(0LL, [&] {
        // Without a database no throttle was ever recorded; a read never
        // creates one.
        if (faccessat(AT_FDCWD, store::accountDatabasePath(), F_OK, AT_EACCESS) != 0) return 0LL;
        DBConnect_tag* conn = nullptr;
        store::Escaped<store::kIdBuffer> user;
        if (!connection(conn) || !user.escape(conn, uid)) return 0LL;
        const std::string statement =
            std::string("SELECT MAX(until) AS until FROM socialThrottle WHERE provider='") +
            provider + "' AND uid IN ('','" + user.c_str() + "') AND until>" + std::to_string(now) +
            ";";
        DBResult_tag* raw = nullptr;
        if (KOVADBExecute(conn, statement.c_str(), &raw) != 0) return 0LL;
        const ResultHandle rows(raw);
        KOVADBRow row = 0;
        if (!rows || KOVADBFetchRow(rows.get(), &row) != 0) return 0LL;
        const char* until = KOVADBFetchField(rows.get(), row, "until");
        return until != nullptr && allDigits(until) ? std::stoll(until) : 0LL;
    });
}

bool recordThrottle(const char* provider, const std::string& uid, long long until, long long now) {
    return noThrow(false, [&] {
        DBConnect_tag* conn = nullptr;
        store::Escaped<store::kIdBuffer> user;
        if (!connection(conn) || !user.escape(conn, uid)) {
            KOVA_LOG("throttle not recorded: no account database");
            return false;
        }
        const std::string ended =
            "DELETE FROM socialThrottle WHERE until<=" + std::to_string(now) + ";";
        const std::string set =
            std::string("INSERT INTO socialThrottle (provider,uid,until) VALUES ('") + provider +
            "','" + user.c_str() + "'," + std::to_string(until) +
            ") ON CONFLICT (provider,uid) DO UPDATE SET until=MAX(until,excluded.until);";
        KOVADBStep steps[] = {{ended.c_str(), 1, 0, 0}, {set.c_str(), 0, 0, 0}};
        if (KOVADBTransaction(conn, steps, 2) == 0) return true;
        KOVA_LOG("throttle not recorded: %s", KOVADBErrorGet(conn));
        return false;
    });
}

} // namespace kova
