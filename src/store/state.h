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

// Whether the connection's database holds the table, and the columns later
// versions added to it; false for one that cannot take them (read-only),
// which then works with every expiry unknown.
extern std::atomic<bool> g_stateTable;
extern std::atomic<bool> g_stateColumns;

// Creates the table in the connection's database unless it is there, and
// gives a table of an earlier layout the columns it lacks (each with the
// default that means unknown, which is what an older library's row gets);
// sets both flags. A table that is not the library's is not used.
void ensureStateTable(DBConnect_tag* conn);

// The state row of a pair, written only while the record holds `accessToken`
// (escaped); the digest is hex and the numbers digits, so they need no escape.
// `scopes` and `dataAccess` are SQL expressions (an escaped text in quotes,
// or a subquery); an empty `dataAccess` is the state's own number.
Step stateWrite(const EscapedPair& pair, const char* accessToken, const std::string& digest,
                const TokenState& state, const std::string& scopes,
                const std::string& dataAccess = std::string());

// The state row of a pair, removed only while its record holds `heldToken`.
Step stateRemoval(const EscapedPair& pair, const char* heldToken);

// The state row's columns this database has, for a SELECT: each name after
// `alias` ("s." in a join, "" alone).
std::string stateColumns(const char* alias = "");

// A state row's values as they are read, whether or not they count; a
// column the result lacks reads as unknown.
TokenState rowState(const DBResult_tag* rows, KOVADBRow row);

// The state that counts for `accessToken` in a row holding the state row's
// columns (stateColumns): unknown unless its "token_digest" is the token's.
TokenState stateOfRow(const DBResult_tag* rows, KOVADBRow row, const std::string& accessToken);

// The same from a fixed read's columns: `columns` holds the state row's
// columns in the order stateColumns lists them (`count` of them, 3 or 6).
TokenState stateOfColumns(const KOVADBColumn* columns, int count, const std::string& accessToken);

// A column's text as KOVADBFetchField would give it ("" for NULL).
std::string columnText(const KOVADBColumn& column);

} // namespace store
} // namespace kova

#endif
