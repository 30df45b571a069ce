#ifndef KOVA_STORE_STATE_H
#define KOVA_STORE_STATE_H

// What the library learns of each record's access token lives in a table of
// its own: the schema script and older versions of the library never see it.
// A row counts only while its digest is that of the record's access token,
// so a record that anything else changed simply has an unknown expiry.

#include "platform/kovadb.h"
#include "store/sql.h"
#include "store/token_store.h"

#include <atomic>
#include <string>

namespace kova {
namespace store {

// Whether the connection's database holds the table; false for one that
// cannot take it (read-only), which then works with every expiry unknown.
extern std::atomic<bool> g_stateTable;

// Creates the table in the connection's database unless it is there, and
// gives a table of an earlier layout the columns it lacks; false when the
// table cannot be used.
bool ensureStateTable(DBConnect_tag* conn);

// The state row of a pair, written only while the record holds `accessToken`
// (escaped); the digest is hex and the numbers digits, so they need no escape.
Step stateWrite(const EscapedPair& pair, const char* accessToken, const std::string& digest,
                long long expiresAt, bool longLived);

// The state row of a pair, removed only while its record holds `heldToken`.
Step stateRemoval(const EscapedPair& pair, const char* heldToken);

// The state that counts for `accessToken` in a row holding the state row's
// "token_digest", "expires_at" and "long_lived" columns.
TokenState stateOfRow(const DBResult_tag* rows, KOVADBRow row, const std::string& accessToken);

} // namespace store
} // namespace kova

#endif
