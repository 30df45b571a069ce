/*
 * Turns two kinds of upcoming expiry into findings: the end date of the configured Graph API
 * version, and account links about to lapse. linkKeepingFindings runs both checks in that order,
 * and each appends to the caller's Findings instead of returning a result. The version check needs
 * only the settings, a clock value and the built-in table, while the link check reads the database
 * through the library's maintainLinks.
 */
#include "link_keeping_checks.h"

#include "kovasocialaccount.h"

#include "output.h"
#include "paths.h"

#include <sys/stat.h>

#include <ctime>

namespace tool {
namespace {

constexpr long long kDay = 86400;
constexpr long long kGraphWarningDays = 180;

// Facebook's published ends of the Graph API versions (Unix seconds, UTC
// midnight). The library's default version has none published yet: it is
// known, and not ending.
struct GraphVersion {
    const char* name;
    long long endsAt; // 0: no end published
};
// Names are compared as whole strings, so a setting of "21.0" without the "v" counts as unknown.
// Entry order does not matter.
constexpr GraphVersion kGraphVersions[] = {
    {"v21.0", 1800489600}, // 2027-01-21
    {"v22.0", 1810771200}, // 2027-05-20
    {"v23.0", 1822953600}, // 2027-10-08
    {"v24.0", 1834444800}, // 2028-02-18
    {"v25.0", 1848441600}, // 2028-07-29
    {"v26.0", 0},          // the library's default
};

} // namespace

// "2027-01-21 00:00 UTC", "2027-01-21" with `withTime` false; "unknown" for 0.
std::string dateText(long long seconds, bool withTime) {
    if (seconds <= 0) return "unknown";
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    char text[32];
    // gmtime_r returns null when the year does not fit in std::tm, and strftime returns 0 when the
    // text does not fit; both give "unknown" rather than an unset buffer.
    if (gmtime_r(&t, &utc) == nullptr ||
        std::strftime(text, sizeof text, withTime ? "%Y-%m-%d %H:%M UTC" : "%Y-%m-%d", &utc) == 0)
        return "unknown";
    return text;
}

// A missing, null or non-numeric member gives 0, which dateText prints as "unknown".
long long secondsOf(const Json::Value& value) {
    return value.isIntegral() ? value.asInt64() : 0;
}

// Adds exactly one finding per call. The time is a parameter, so every comparison uses the same
// instant.
void graphVersionFindings(const kova::Settings& s, long long now, Findings& f) {
    const std::string& version = s.facebookGraphVersion;
    const std::string fix = "set facebook_graph_version to a version with a later end (see "
                            "Facebook's Graph API changelog) and check the app with it";
    for (const GraphVersion& v : kGraphVersions) {
        if (version != v.name) continue;
        const std::string name = "Graph API " + version;
        // Must come before the date tests: with endsAt 0, now >= endsAt would hold and the version
        // would be reported as ended.
        if (v.endsAt == 0) {
            f.add("graph", Level::Info, name + ": no end published yet");
        } else if (now >= v.endsAt) {
            f.add("graph", Level::Warning,
                  name + " ended on " + dateText(v.endsAt, false) +
                      ": Facebook answers it as the oldest version it still serves",
                  fix);
        } else if (v.endsAt - now <= kGraphWarningDays * kDay) {
            // Rounds up to whole days: 86401 seconds left gives (86401 + 86399) / 86400 = 2, and
            // one second left gives 1, so "in 0 day(s)" cannot appear. Exactly 180 days left still
            // warns.
            f.add("graph", Level::Warning,
                  name + " ends on " + dateText(v.endsAt, false) + ", in " +
                      std::to_string((v.endsAt - now + kDay - 1) / kDay) + " day(s)",
                  fix);
        } else {
            f.add("graph", Level::Info, name + " ends on " + dateText(v.endsAt, false));
        }
        return;
    }
    // Reached only when no table entry matched. The version here is arbitrary text from the
    // settings, hence printable; a matched one equals a table name.
    f.add("graph", Level::Warning,
          "Graph API version " + printable(version.empty() ? "(none)" : version) +
              " is unknown to this kova-social: its end cannot be told",
          fix);
}

void lapsingFindings(Findings& f) {
    // The library would make a database that is not there: doctor only looks.
    struct stat st {};
    if (stat(kova::kDatabasePath, &st) != 0) return;
    Json::Value options(Json::objectValue);
    options["dry_run"] = true;
    Json::Value result;
    // If the library call fails, the check ends without adding a finding.
    if (!KOVA::SocialAccountFactory::maintainLinks(options, result)) return;
    for (const Json::Value& l : result["lapsing"])
        f.add("links", Level::Warning,
              printable(l["uid"].asString()) + " at " + printable(l["social_type"].asString()) +
                  (secondsOf(l["expires_at"]) <= std::time(nullptr) ? " expired " : " expires ") +
                  dateText(secondsOf(l["expires_at"])) + " and nothing can renew it",
              "the user links the account again; for Facebook, kova-social maintain "
              "(the daily timer) keeps a link alive while it lasts");
    const Json::Value& due = result["due"];
    // Holds for a missing or null "due" as well as an empty array, so no "0 link(s)" line is
    // added.
    if (!due.empty())
        f.add("links", Level::Info, std::to_string(due.size()) + " link(s) due for maintenance",
              "systemctl enable --now kova-social-maintain.timer runs it daily");
}

void linkKeepingFindings(const kova::Settings& s, Findings& f) {
    graphVersionFindings(s, static_cast<long long>(std::time(nullptr)), f);
    lapsingFindings(f);
}

} // namespace tool
