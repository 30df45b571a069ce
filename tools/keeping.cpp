/*
 * Asks the library about the upkeep of stored links and turns its answers into JSON, tab-separated
 * text or notes. runEvents and runMaintain are whole commands: they build a request, call
 * KOVA::SocialAccountFactory, print and return an exit status. addLinkState fills an entry that
 * linkStateColumns later reads back, while graphVersionNotes and lapsingNotes return notes for a
 * caller to report. Times are Unix seconds shown in UTC by dateText, with 0 standing for unknown,
 * and uids and social types pass through printable before they are shown.
 */
#include "keeping.h"

#include "kovasocialaccount.h"

#include "output.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <iostream>

namespace tool {
namespace {

constexpr long long kDay = 86400;
constexpr long long kGraphWarningDays = 180;

// "2027-01-21 00:00 UTC", "2027-01-21" with `withTime` false; "unknown" for 0.
std::string dateText(long long seconds, bool withTime = true) {
    if (seconds <= 0) return "unknown";
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    char text[32];
    // gmtime_r fails when the year does not fit an int, and strftime returns 0 when the text does
    // not fit the buffer. A four-digit year with the time takes 20 characters and the terminator,
    // well within 32.
    if (gmtime_r(&t, &utc) == nullptr ||
        std::strftime(text, sizeof text, withTime ? "%Y-%m-%d %H:%M UTC" : "%Y-%m-%d", &utc) == 0)
        return "unknown";
    return text;
}

// A missing or non-integer member gives 0, which dateText shows as unknown. Without the test,
// asInt64 would throw on a text.
long long secondsOf(const Json::Value& value) {
    return value.isIntegral() ? value.asInt64() : 0;
}

// Facebook's published ends of the Graph API versions (Unix seconds, UTC
// midnight). The library's default version has none published yet: it is
// known, and not ending.
struct GraphVersion {
    const char* name;
    long long endsAt; // 0: no end published
};
// graphVersionNotes looks a version up here by its exact name. One without a row is warned about
// as unknown, so a new default version needs a row even when its end is not published.
constexpr GraphVersion kGraphVersions[] = {
    {"v21.0", 1800489600}, // 2027-01-21
    {"v22.0", 1810771200}, // 2027-05-20
    {"v23.0", 1822953600}, // 2027-10-08
    {"v24.0", 1834444800}, // 2028-02-18
    {"v25.0", 1848441600}, // 2028-07-29
    {"v26.0", 0},          // the library's default
};

void printEvents(const Json::Value& events) {
    if (events.empty()) {
        std::cout << "no events" << std::endl;
        return;
    }
    std::cout << "at\tuid\tsocial type\tevent\tcause\n";
    // An empty cause is printed as "-", so that the last column is not blank for whatever splits
    // the lines at tabs.
    for (const Json::Value& e : events)
        std::cout << dateText(secondsOf(e["at"])) << '\t' << printable(e["uid"].asString()) << '\t'
                  << printable(e["social_type"].asString()) << '\t'
                  << printable(e["event"].asString()) << '\t'
                  << (e["cause"].asString().empty() ? "-" : printable(e["cause"].asString()))
                  << '\n';
    std::cout.flush();
}

void printMaintenance(const Json::Value& r, bool dryRun) {
    // A dry run reads the "due" list and names the action for each link; a real run reads the
    // counters instead. The lapsing links follow in both cases.
    if (dryRun) {
        std::cout << r["checked"].asInt64() << " link(s) checked; due:";
        if (r["due"].empty()) std::cout << " nothing";
        std::cout << '\n';
        for (const Json::Value& d : r["due"])
            std::cout << "  " << printable(d["uid"].asString()) << '\t'
                      << printable(d["social_type"].asString()) << '\t' << d["action"].asString()
                      << '\n';
    } else {
        std::cout << r["checked"].asInt64() << " link(s) checked, " << r["renewed"].asInt64()
                  << " renewed, " << r["failed"].asInt64() << " failed, " << r["requests"].asInt64()
                  << " provider request(s)\n";
    }
    for (const Json::Value& l : r["lapsing"])
        std::cout << "lapsing: " << printable(l["uid"].asString()) << " at "
                  << printable(l["social_type"].asString()) << ", expires "
                  << dateText(secondsOf(l["expires_at"])) << '\n';
    std::cout.flush();
}

} // namespace

int runEvents(const std::string& uid, const std::string& type, int limit, bool json) {
    Json::Value request(Json::objectValue);
    // An empty filter is left out of the request instead of being sent as an empty text.
    if (!uid.empty()) request["uid"] = uid;
    if (!type.empty()) request["social_type"] = type;
    request["limit"] = limit;
    Json::Value result;
    if (!KOVA::SocialAccountFactory::linkEvents(request, result)) {
        const int code = KOVA::SocialAccountFactory::getError();
        // The limit is passed on as given, and a refused request is reported as a bad limit: a
        // usage error, apart from a trail that cannot be read.
        if (code == WEBAPI_SOCIAL_ERR_BAD_REQUEST)
            return fail("events", EXIT_USAGE, "--limit must be from 1 to 1000", code);
        return fail("events", EXIT_STORE_FAILED, "the event trail could not be read", code);
    }
    if (json)
        std::cout << jsonText(result["events"]) << std::endl;
    else
        printEvents(result["events"]);
    return EXIT_DONE;
}

int runMaintain(bool dryRun, bool json) {
    Json::Value options(Json::objectValue);
    options["dry_run"] = dryRun;
    Json::Value result;
    if (!KOVA::SocialAccountFactory::maintainLinks(options, result))
        return fail("maintain", EXIT_STORE_FAILED, "the token store could not be read",
                    KOVA::SocialAccountFactory::getError());
    if (json)
        std::cout << jsonText(result) << std::endl;
    else
        printMaintenance(result, dryRun);
    // A timer's run that renewed nothing it should have shows as failed.
    return result["failed"].asInt64() > 0 ? EXIT_PROVIDER_FAILED : EXIT_DONE;
}

void addLinkState(const Json::Value& record, Json::Value& entry) {
    Json::Value scopes(Json::arrayValue);
    const std::string text = record["scopes"].asString();
    std::size_t at = 0;
    while (at < text.size()) {
        // min turns npos into the end of the text, so the last word needs no space after it. The
        // test below drops empty words: in "a  b" the first word ends at 1, the next search starts
        // and ends at 2 and adds nothing, and the third takes "b" from 3.
        const auto end = std::min(text.find(' ', at), text.size());
        if (end > at) scopes.append(text.substr(at, end - at));
        at = end + 1;
    }
    entry["scopes"] = scopes;
    entry["data_access_expires_at"] =
        record["data_access_expires_at"].isIntegral() ? record["data_access_expires_at"] : 0;
}

std::string linkStateColumns(const Json::Value& entry) {
    // The array is joined with commas, "a" and "b" giving "a,b"; an empty one is shown as
    // "unknown".
    std::string scopes;
    for (const Json::Value& s : entry["scopes"])
        scopes += (scopes.empty() ? "" : ",") + s.asString();
    return printable(scopes.empty() ? "unknown" : scopes) + '\t' +
           dateText(secondsOf(entry["data_access_expires_at"]));
}

std::vector<KeepingNote> graphVersionNotes(const kova::Settings& s, long long now) {
    std::vector<KeepingNote> notes;
    const std::string& version = s.facebookGraphVersion;
    const std::string setting = "facebook_graph_version";
    const std::string fix = "set " + setting +
                            " to a version with a later end (see Facebook's Graph API changelog) "
                            "and check the app with it";
    // At most one row matches, and it gives exactly one note. The past end is tested before the
    // warning span, because the difference would be negative there and pass as close to the end.
    // For v21.0 the warning starts 180 days, or 15552000 seconds, before its end: on 2026-07-25.
    for (const GraphVersion& v : kGraphVersions) {
        if (version != v.name) continue;
        if (v.endsAt == 0) {
            notes.push_back(
                {false, "graph", "Graph API " + version + ": no end published yet", ""});
        } else if (now >= v.endsAt) {
            notes.push_back({true, "graph",
                             "Graph API " + version + " ended on " + dateText(v.endsAt, false) +
                                 ": Facebook answers it as the oldest version it still serves",
                             fix});
        } else if (v.endsAt - now <= kGraphWarningDays * kDay) {
            // The days left are rounded up: 129600 seconds, a day and a half, give (129600 +
            // 86399) / 86400 = 2, and a last part of a day still counts as 1.
            notes.push_back({true, "graph",
                             "Graph API " + version + " ends on " + dateText(v.endsAt, false) +
                                 ", in " + std::to_string((v.endsAt - now + kDay - 1) / kDay) +
                                 " day(s)",
                             fix});
        } else {
            notes.push_back({false, "graph",
                             "Graph API " + version + " ends on " + dateText(v.endsAt, false), ""});
        }
        return notes;
    }
    // Reached when no row matched, also for an empty setting, which is shown as "(none)".
    notes.push_back({true, "graph",
                     "Graph API version " + printable(version.empty() ? "(none)" : version) +
                         " is unknown to this kova-social: its end cannot be told",
                     fix});
    return notes;
}

std::vector<KeepingNote> lapsingNotes(const char* databasePath) {
    std::vector<KeepingNote> notes;
    // The library would make a database that is not there: doctor only looks.
    struct stat st {};
    if (stat(databasePath, &st) != 0) return notes;
    Json::Value options(Json::objectValue);
    options["dry_run"] = true;
    Json::Value result;
    // A failed call gives an empty list, as does a missing database; neither is a finding about
    // links.
    if (!KOVA::SocialAccountFactory::maintainLinks(options, result)) return notes;
    for (const Json::Value& l : result["lapsing"])
        notes.push_back(
            {true, "links",
             printable(l["uid"].asString()) + " at " + printable(l["social_type"].asString()) +
                 (secondsOf(l["expires_at"]) <= std::time(nullptr) ? " expired " : " expires ") +
                 dateText(secondsOf(l["expires_at"])) + " and nothing can renew it",
             "the user links the account again; for Facebook, kova-social maintain "
             "(the daily timer) keeps a link alive while it lasts"});
    const Json::Value& due = result["due"];
    // Links that are merely due are an info line, not a warning: the next maintenance run takes
    // them up.
    if (!due.empty())
        notes.push_back({false, "links",
                         std::to_string(due.size()) + " link(s) due for maintenance",
                         "systemctl enable --now kova-social-maintain.timer runs it daily"});
    return notes;
}

} // namespace tool
