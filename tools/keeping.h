#ifndef KOVA_TOOL_KEEPING_H
#define KOVA_TOOL_KEEPING_H

// kova-social's view of keeping links: the event trail, maintenance, the
// scopes and data access that list shows, and doctor's warnings about
// lapsing links and the Graph version.

#include "settings.h"

#include <json/value.h>

#include <string>
#include <vector>

namespace tool {

// `kova-social events [--uid U] [--type T] [--limit N]`: the trail, newest first.
int runEvents(const std::string& uid, const std::string& type, int limit, bool json);

// `kova-social maintain [--dry-run]`: one maintenance run (a daily timer's
// command). Exit 0 when nothing failed, 5 when a renewal failed.
int runMaintain(bool dryRun, bool json);

// The members list adds to a record: "scopes", "data_access_expires_at".
void addLinkState(const Json::Value& record, Json::Value& entry);
// The same as list's text columns: scopes (or "unknown") and data access.
std::string linkStateColumns(const Json::Value& entry);

// One finding of doctor's about keeping links: a warning, or an info line.
struct KeepingNote {
    bool warning;
    std::string area, detail, fix;
};
// The Graph version's end, as Facebook publishes it: a version within 180
// days of its end (or past it), or one this table does not know, warns.
std::vector<KeepingNote> graphVersionNotes(const kova::Settings& settings, long long now);
// Links whose known expiry is past or within 14 days and that maintenance
// cannot push back; nothing when the database is not there yet.
std::vector<KeepingNote> lapsingNotes(const char* databasePath);

} // namespace tool

#endif
