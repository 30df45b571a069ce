/*
 * Runs the events and maintain commands and shapes the link state that a listing shows. Each run
 * function builds a JSON request, hands it to SocialAccountFactory, and either prints the answer
 * (JSON or text, as jsonOutput() says) or returns fail()'s status. addLinkKeepingCommands ties the
 * command line to these functions through option storage that the Commands object keeps.
 * addLinkState and linkStateColumns form a pair: the first writes members into an entry, the
 * second reads the same members back as text.
 */
#include "link_keeping_commands.h"

#include "kovasocialaccount.h"

#include "link_keeping_checks.h"
#include "output.h"

#include <algorithm>
#include <iostream>

namespace tool {
namespace {

// Fields are separated by tabs, and printable turns a tab inside a value into \x09, so a value
// cannot add a column. An empty cause is shown as "-" to keep the fifth column filled.
void printEvents(const Json::Value& events) {
    if (events.empty()) {
        std::cout << "no events" << std::endl;
        return;
    }
    std::cout << "at\tuid\tsocial type\tevent\tcause\n";
    for (const Json::Value& e : events)
        std::cout << dateText(secondsOf(e["at"])) << '\t' << printable(e["uid"].asString()) << '\t'
                  << printable(e["social_type"].asString()) << '\t'
                  << printable(e["event"].asString()) << '\t'
                  << (e["cause"].asString().empty() ? "-" : printable(e["cause"].asString()))
                  << '\n';
    std::cout.flush();
}

// The two modes read different members: a dry run lists "due", a real run gives the counts.
// "lapsing" is printed in both.
void printMaintenance(const Json::Value& r, bool dryRun) {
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

int runEvents(const std::string& uid, const std::string& type, int limit) {
    Json::Value request(Json::objectValue);
    // An empty uid or type is left out of the request instead of being sent as an empty string;
    // the limit is sent on every call.
    if (!uid.empty()) request["uid"] = uid;
    if (!type.empty()) request["social_type"] = type;
    request["limit"] = limit;
    Json::Value result;
    if (!KOVA::SocialAccountFactory::linkEvents(request, result)) {
        const int code = KOVA::SocialAccountFactory::getError();
        // The parser already holds --limit to the same range, so this answer matters for calls
        // that reach runEvents with an unchecked limit.
        if (code == WEBAPI_SOCIAL_ERR_BAD_REQUEST)
            return fail("events", EXIT_USAGE, "--limit must be from 1 to 1000", code);
        return fail("events", EXIT_STORE_FAILED, "the event trail could not be read", code);
    }
    if (jsonOutput())
        std::cout << jsonText(result["events"]) << std::endl;
    else
        printEvents(result["events"]);
    return EXIT_DONE;
}

int runMaintain(bool dryRun) {
    Json::Value options(Json::objectValue);
    options["dry_run"] = dryRun;
    Json::Value result;
    if (!KOVA::SocialAccountFactory::maintainLinks(options, result))
        return fail("maintain", EXIT_STORE_FAILED, "the token store could not be read",
                    KOVA::SocialAccountFactory::getError());
    if (jsonOutput())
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
    // Splits on spaces and skips empty pieces. For "a  b": "a" is taken at 0, the empty piece at 2
    // is skipped, "b" is taken at 3. std::min turns a failed find into the text's size, so at
    // becomes size + 1 and the loop ends.
    while (at < text.size()) {
        const auto end = std::min(text.find(' ', at), text.size());
        if (end > at) scopes.append(text.substr(at, end - at));
        at = end + 1;
    }
    entry["scopes"] = scopes;
    // A missing or non-integral value becomes 0, which dateText later shows as "unknown".
    entry["data_access_expires_at"] =
        record["data_access_expires_at"].isIntegral() ? record["data_access_expires_at"] : 0;
}

std::string linkStateColumns(const Json::Value& entry) {
    std::string scopes;
    for (const Json::Value& s : entry["scopes"])
        scopes += (scopes.empty() ? "" : ",") + s.asString();
    return printable(scopes.empty() ? "unknown" : scopes) + '\t' +
           dateText(secondsOf(entry["data_access_expires_at"]));
}

namespace {

struct EventsOptions {
    std::string uid;
    std::string type;
    int limit = 100;
};

} // namespace

void addLinkKeepingCommands(Commands& commands) {
    // The callback and the options below hold references to this object and use it after this
    // function has returned, so it must live in commands and not on the stack here.
    auto& e = commands.keep<EventsOptions>();
    CLI::App* events = commands.add(
        "events",
        "the event trail, newest first: links, re-links, renewals, refusals, unlinks and what "
        "caused each",
        [&e] { return runEvents(e.uid, e.type, e.limit); });
    events->add_option("--uid", e.uid, "only this local user's events")->check(aUid);
    events->add_option("--type", e.type, "only this social type's events");
    events->add_option("--limit", e.limit, "at most this many, 1 to 1000")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();

    // Kept for the same reason: the flag is written at parsing and read when the callback runs.
    auto& dryRun = commands.keep<bool>();
    CLI::App* maintain = commands.add(
        "maintain",
        "keep the links alive (the daily timer's command): re-exchange Facebook tokens before "
        "they run out, renew idle Google refresh tokens; deletes nothing",
        [&dryRun] { return runMaintain(dryRun); });
    maintain->add_flag("--dry-run", dryRun, "say what is due; send and change nothing");
}

} // namespace tool
