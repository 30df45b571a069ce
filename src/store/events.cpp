// The store's lines name the unit log readers have always seen for it.
#define KOVA_LOG_UNIT "kovasocialaccount.cpp"

// The event trail: its table, the steps that write it beside a record
// change, and its reading.

#include "store/events.h"

#include "kova_socialaccounthelper.h"

#include "lifecycle.h"
#include "no_throw.h"
#include "settings.h"
#include "store/sql.h"
#include "store/token_store.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kova {
namespace store {
namespace {

// Rows enter the trail as steps that the caller runs in one transaction, either copied from the
// matching records or written for a single pair, each insert followed by a trim of the oldest
// rows. Opening a connection looks for the table, creates it if needed and sets g_eventsTable,
// which writers and reader test before they touch the table. With the flag down, the append
// functions add nothing and the change they accompany runs alone.
constexpr const char* kEventsTableExists =
    "SELECT name FROM sqlite_master WHERE type='table' AND name='socialAccountEvents';";
constexpr const char* kCreateEventsTable =
    "CREATE TABLE IF NOT EXISTS socialAccountEvents ("
    "id INTEGER PRIMARY KEY, at INTEGER NOT NULL DEFAULT 0, uid TEXT NOT NULL DEFAULT '', "
    "social_type TEXT NOT NULL DEFAULT '', event TEXT NOT NULL DEFAULT '', "
    "cause TEXT NOT NULL DEFAULT '');";

// A text of the trail (an event's name, its cause) as it goes between quotes:
// the library writes these itself, from names and numbers, so only letters,
// digits and a few marks are kept and nothing needs escaping; whatever else
// an answer held (it could be anything) reads "?".
std::string trailText(const std::string& text) {
    constexpr std::size_t kLongest = 200;
    std::string out;
    out.reserve(std::min(text.size(), kLongest));
    for (const char c : text.substr(0, kLongest)) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || std::strchr(" _-./:,+()", c) != nullptr;
        out += kept ? c : '?';
    }
    return out;
}

// Row ids only grow: the newest `events_kept` rows are those above this bound.
Step trimStep() {
    // With a highest id of 1500 and 1000 to keep, ids up to 500 go. On an empty table MAX(id) is
    // NULL, the comparison is never true and nothing is deleted.
    const std::string trim =
        "DELETE FROM socialAccountEvents WHERE id <= (SELECT MAX(id) FROM socialAccountEvents) - " +
        std::to_string(settings().eventsKept) + ";";
    return Step{trim, trim, true};
}

// Stops after the time, so the caller must supply uid, social_type, event and cause in that order.
// SELECT instead of VALUES lets the same head take a FROM or a WHERE.
std::string rowHead() {
    return "INSERT INTO socialAccountEvents (at,uid,social_type,event,cause) SELECT " +
           std::to_string(unixNow()) + ",";
}

} // namespace

std::atomic<bool> g_eventsTable{false};

void ensureEventsTable(DBConnect_tag* conn) {
    DBResult_tag* raw = nullptr;
    const int found = KOVADBExecute(conn, kEventsTableExists, &raw);
    const ResultHandle rows(raw);
    // CREATE runs when the lookup fails or finds nothing; IF NOT EXISTS covers another process
    // creating the table in between.
    const bool table = (found == 0 && rows && KOVADBNumRows(rows.get()) > 0) ||
                       KOVADBExecute(conn, kCreateEventsTable, nullptr) == 0;
    // One flag serves the whole process, so the latest open decides for every thread.
    g_eventsTable.store(table, std::memory_order_relaxed);
}

void appendEvent(std::vector<Step>& steps, const std::string& records,
                 const std::string& loggedRecords, const std::string& event,
                 const std::string& cause) {
    if (!g_eventsTable.load(std::memory_order_relaxed)) return;
    // Nothing is put between the table name and `records`, so the clause must bring its own
    // leading space; an empty one would write a row for every record.
    const std::string head = rowHead() + "uid,social_type,'" + trailText(event) + "','" +
                             trailText(cause) + "' FROM socialAccountInfo";
    steps.push_back(Step{head + records + ";", head + loggedRecords + ";", true});
    // After the insert, so that the new rows count towards the bound.
    steps.push_back(trimStep());
}

void appendPairEvent(std::vector<Step>& steps, const EscapedPair& pair, const std::string& event,
                     const std::string& cause, const std::string& when) {
    if (!g_eventsTable.load(std::memory_order_relaxed)) return;
    // Without `when` the SELECT has no table and yields exactly one row; a false `when` yields
    // none. The same text serves as the logged one, so `when` must hold no token.
    const std::string row = rowHead() + "'" + pair.uid.c_str() + "','" + pair.type.c_str() + "','" +
                            trailText(event) + "','" + trailText(cause) + "'" +
                            (when.empty() ? std::string() : " WHERE " + when) + ";";
    steps.push_back(Step{row, row, true});
    steps.push_back(trimStep());
}

} // namespace store

using KOVA::SocialAccountHelper;
using store::Escaped;
using store::EscapedPair;
using store::escapeInto;
using store::execute;
using store::g_eventsTable;
using store::kIdBuffer;
using store::recordConnection;
using store::ResultHandle;
using store::Step;
using store::transact;

bool recordEvent(const Json::Value& pairRequest, const std::string& event,
                 const std::string& cause) {
    return noThrow(false, [&] {
        if (!g_eventsTable.load(std::memory_order_relaxed)) return false;
        SocialAccountHelper helper;
        DBConnect_tag* conn = nullptr;
        EscapedPair pair;
        if (!recordConnection(helper, conn) || !pair.escape(conn, pairRequest)) return false;
        std::vector<Step> steps;
        // The flag is tested again in there and another thread's open may have changed it, so the
        // list can stay empty. Otherwise the row comes first and the trim, still optional, second.
        appendPairEvent(steps, pair, event, cause);
        // The row is the whole point here: its failure is one.
        if (!steps.empty()) steps.front().optional = false;
        return transact(conn, steps);
    });
}

// `events` is replaced only on success; a failed read leaves it as it was. Rows come newest first,
// and SQLite takes a negative `limit` as no limit.
bool readEvents(const Json::Value& filter, int limit, Json::Value& events) {
    return noThrow(false, [&] {
        SocialAccountHelper helper;
        DBConnect_tag* conn = nullptr;
        if (!recordConnection(helper, conn)) return false;
        Json::Value list(Json::arrayValue);
        // Tested after the connection is there, because opening one is what sets the flag.
        if (!g_eventsTable.load(std::memory_order_relaxed)) {
            events.swap(list); // no trail yet: nothing to show, not a failure
            return true;
        }
        std::string where;
        Escaped<kIdBuffer> uid, type;
        if (hasMember(filter, "uid")) {
            // A filter that cannot be escaped fails the read; dropping it would return other
            // accounts' rows.
            if (!escapeInto(uid, conn, memberString(filter, "uid"), "uid")) return false;
            where = std::string(" WHERE uid='") + uid.c_str() + "'";
        }
        if (hasMember(filter, "social_type")) {
            if (!escapeInto(type, conn, memberString(filter, "social_type"), "social type"))
                return false;
            where += (where.empty() ? " WHERE" : " AND") + std::string(" social_type='") +
                     type.c_str() + "'";
        }
        // Sorted by id, the order of writing, which holds even if the clock was set back between
        // two events.
        const std::string statement =
            "SELECT at, uid, social_type, event, cause FROM socialAccountEvents" + where +
            " ORDER BY id DESC LIMIT " + std::to_string(limit) + ";";
        ResultHandle rows;
        if (!execute(conn, statement, statement, &rows)) return false;
        KOVADBRow row = 0;
        while (rows && KOVADBFetchRow(rows.get(), &row) == 0) {
            Json::Value event(Json::objectValue);
            const char* at = KOVADBFetchField(rows.get(), row, "at");
            event["at"] =
                static_cast<Json::Int64>(at != nullptr ? std::strtoll(at, nullptr, 10) : 0);
            for (const char* column : {"uid", "social_type", "event", "cause"}) {
                const char* text = KOVADBFetchField(rows.get(), row, column);
                event[column] = text != nullptr ? text : "";
            }
            list.append(event);
        }
        events.swap(list);
        return true;
    });
}

} // namespace kova
