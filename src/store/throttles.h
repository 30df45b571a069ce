#ifndef KOVA_STORE_THROTTLES_H
#define KOVA_STORE_THROTTLES_H

// The table socialThrottle: `provider`, `uid` ("" for the whole app),
// `until` (Unix seconds), one row per (provider, uid), shared by every
// process on the account database. Made when a connection opens, like the
// state table; a database that cannot take it works without throttles.

#include "platform/kovadb.h"

#include <string>

namespace kova {

namespace store {
// Makes the table in the connection's database unless it is there.
void ensureThrottleTable(DBConnect_tag* conn);
} // namespace store

// The end (Unix seconds) of the latest throttle that holds at `now` for the
// provider's whole app or for `uid`; 0 when none holds or the table cannot
// be read.
long long throttledUntil(const char* provider, const std::string& uid, long long now);
// Throttles the provider for `uid` ("" for the whole app) until `until`; a
// later end already recorded stays. Ended throttles are removed on the way.
bool recordThrottle(const char* provider, const std::string& uid, long long until, long long now);

} // namespace kova

#endif
