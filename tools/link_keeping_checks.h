#ifndef KOVA_TOOL_LINK_KEEPING_CHECKS_H
#define KOVA_TOOL_LINK_KEEPING_CHECKS_H

// doctor's findings about keeping links: the Graph version's end and the
// links about to lapse.

#include "findings.h"
#include "settings.h"

#include <json/value.h>

#include <string>

namespace tool {

// The Graph version's end, as Facebook publishes it: a version within 180
// days of its end (or past it), or one the table does not know, warns.
void graphVersionFindings(const kova::Settings& settings, long long now, Findings& f);
// Links whose known expiry is past or within 14 days and that maintenance
// cannot push back; nothing when the database is not there yet.
void lapsingFindings(Findings& f);
// Both, at this moment.
void linkKeepingFindings(const kova::Settings& settings, Findings& f);

// "2027-01-21 00:00 UTC", "2027-01-21" with `withTime` false; "unknown" for 0.
std::string dateText(long long seconds, bool withTime = true);
// A whole number of seconds from JSON; 0 for anything else.
long long secondsOf(const Json::Value& value);

} // namespace tool

#endif
