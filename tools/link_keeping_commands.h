#ifndef KOVA_TOOL_LINK_KEEPING_COMMANDS_H
#define KOVA_TOOL_LINK_KEEPING_COMMANDS_H

// kova-social's view of keeping links: the event trail (events), the daily
// upkeep (maintain), and the scopes and data access that list shows. Each
// run returns the exit status.

#include "command_line.h"

#include <json/value.h>

#include <string>

namespace tool {

// events and maintain.
void addLinkKeepingCommands(Commands& commands);

// `kova-social events [--uid U] [--type T] [--limit N]`: the trail, newest first.
int runEvents(const std::string& uid, const std::string& type, int limit);

// `kova-social maintain [--dry-run]`: one maintenance run (a daily timer's
// command). Exit 0 when nothing failed, 5 when a renewal failed.
int runMaintain(bool dryRun);

// The members list adds to a record: "scopes", "data_access_expires_at".
void addLinkState(const Json::Value& record, Json::Value& entry);
// The same as list's text columns: scopes (or "unknown") and data access.
std::string linkStateColumns(const Json::Value& entry);

} // namespace tool

#endif
