#ifndef KOVA_STORE_THROTTLES_H
#define KOVA_STORE_THROTTLES_H

// The table socialThrottle: `provider`, `uid` ("" for the whole app),
// `until` (Unix seconds), one row per (provider, uid), shared by every
// process on the account database. Made on first use, like the state table;
// a database that cannot take it works without throttles.

#include <string>

namespace kova {

// The end (Unix seconds) of the latest throttle that holds at `now` for the
// provider's whole app or for `uid`; 0 when none holds or the table cannot
// be read.
long long throttledUntil(const char* provider, const std::string& uid, long long now);
// Throttles the provider for `uid` ("" for the whole app) until `until`; a
// later end already recorded stays. Ended throttles are removed on the way.
bool recordThrottle(const char* provider, const std::string& uid, long long until, long long now);

} // namespace kova

#endif
