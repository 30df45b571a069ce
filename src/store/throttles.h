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

// A throttle read made within another read of a call (its state row, read
// just before its first request), kept for that call's next check so that
// the check needs no read of its own. A call's scope opens the slot for its
// provider and user (ThrottleScope); the read that fills it must be of the
// same pair; the next check of the pair takes it, once.
void openThrottleSlot(const char* provider, const std::string& uid);
void closeThrottleSlot();
// Whether a read of (`provider`, `uid`) would fill the open slot.
bool throttleSlotWants(const std::string& provider, const std::string& uid);
void fillThrottleSlot(long long until);
// The SQL expression of the later end of the app's and the user's throttle
// (0 for none), the provider bound as ?2 and the user as ?1.
extern const char* const kThrottleEndOfPair;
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
