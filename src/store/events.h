#ifndef KOVA_STORE_EVENTS_H
#define KOVA_STORE_EVENTS_H

// The event trail: a table of its own, socialAccountEvents, with one row per
// change of a record, written in the change's own transaction. Older
// versions of the library never see it; a database that cannot take it
// keeps its records as before, without a trail. Its rows hold names and
// numbers that the library writes itself, never a token or a setting.

#include "platform/kovadb.h"
#include "store/sql.h"

#include <atomic>
#include <string>
#include <vector>

namespace kova {
namespace store {

// Whether the connection's database holds the table.
extern std::atomic<bool> g_eventsTable;

// Creates the table in the connection's database unless it is there; sets
// the flag.
void ensureEventsTable(DBConnect_tag* conn);

// The steps that write the trail for a change, appended to the change's own
// steps: one row for each record that `records` (a WHERE clause over
// socialAccountInfo, escaped, such as EscapedPair::clause(); `loggedRecords`
// the same with tokens masked) matches at that point of the transaction,
// then the removal of the oldest rows beyond `events_kept`. Put before an
// UPDATE or DELETE with the same clause, it names exactly the records that
// the statement changes. Both steps are optional. `event` and `cause` are
// the library's own words ("callback", "deauthorize"): only letters, digits
// and a few marks are kept, so they need no escape.
void appendEvent(std::vector<Step>& steps, const std::string& records,
                 const std::string& loggedRecords, const std::string& event,
                 const std::string& cause);

// One row for the pair itself, whatever the records hold: for an event
// without a record change, or after an INSERT that only runs on success.
// `when` (optional) is an SQL condition the row is written under.
void appendPairEvent(std::vector<Step>& steps, const EscapedPair& pair, const std::string& event,
                     const std::string& cause, const std::string& when = std::string());

} // namespace store
} // namespace kova

#endif
