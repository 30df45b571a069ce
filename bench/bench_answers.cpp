// The answer work of getFriendList and getUserInfo, per provider and road:
// what the library does with a body it got (read it, build the caller's
// result), against Json::Reader::parse of the same body alone. Lists are
// measured on answers of 100 and 5,000 people, profiles on one person's
// answer. The goal is at most 0.4 of the parse.
//
// "ours" runs the road's own reader through the outcome the providers call
// (kova::friendListOutcome, kova::*ProfileOutcome), on an Exchange that
// holds the body, so it is the call's work without the request.

#include "bench_table.h"
#include "bench_world.h"

#include "answers/friend_list.h"
#include "decisions.h"
#include "exchange.h"
#include "providers/roads.h"

#include <benchmark/benchmark.h>
#include <json/reader.h>

#include <map>
#include <string>
#include <tuple>
#include <utility>

namespace {

using kova::ApiMode;
using kovabench::Provider;

const char* roadName(ApiMode mode) {
    return mode == ApiMode::Current ? "current" : "classic";
}

// Built once per (road, provider, people): 5,000 people make about 1.2 MB.
const kova::Exchange& listExchange(ApiMode mode, Provider p, int people) {
    // Entries of a std::map stay where they are when others are added, so the reference returned
    // here, and the pointer that registration takes from it, hold until the program ends.
    static std::map<std::tuple<int, int, int>, kova::Exchange> made;
    kova::Exchange& e = made[std::make_tuple(static_cast<int>(mode), static_cast<int>(p), people)];
    // operator[] makes a default entry for a new key, so an empty body means "not built yet"; this
    // relies on the generators returning some text.
    if (e.body.empty()) {
        e.urlAccepted = true;
        e.status = 200;
        // For lists the body depends on both road and provider, so there are four generators, and
        // each must match the reader that listReader picks for the same pair.
        if (mode == ApiMode::Classic)
            e.body = p == Provider::Facebook ? kovabench::facebookFriendsAnswer(people)
                                             : kovabench::googlePeopleAnswer(people);
        else
            e.body = p == Provider::Facebook ? kovabench::graphFriendsAnswer(people)
                                             : kovabench::peopleConnectionsAnswer(people);
    }
    return e;
}

// The same build-once scheme as listExchange, keyed without a head count.
const kova::Exchange& profileExchange(ApiMode mode, Provider p) {
    static std::map<std::pair<int, int>, kova::Exchange> made;
    kova::Exchange& e = made[std::make_pair(static_cast<int>(mode), static_cast<int>(p))];
    if (e.body.empty()) {
        e.urlAccepted = true;
        e.status = 200;
        // Facebook's profile answer is the same on both roads; only Google's changes with the
        // mode.
        if (p == Provider::Facebook)
            e.body = kovabench::facebookProfileAnswer();
        else
            e.body = mode == ApiMode::Classic ? kovabench::googlePlusProfileAnswer()
                                              : kovabench::peopleProfileAnswer();
    }
    return e;
}

kova::ListReader listReader(ApiMode mode, Provider p) {
    return p == Provider::Facebook ? kova::facebookRoad(mode).readFriends
                                   : kova::googleRoad(mode).readFriends;
}

void listOurs(benchmark::State& state, ApiMode mode, Provider p, int people) {
    const kova::Exchange& e = listExchange(mode, p, people);
    // Body and reader are looked up before the loop, so the timing holds only the outcome and the
    // result's own construction and destruction.
    const kova::ListReader read = listReader(mode, p);
    for (auto _ : state) {
        Json::Value result;
        // The count guards the ratio: a reader that dropped people would look fast. For 5,000
        // people, "data" must hold 5,000 entries; a missing "data" reads as null, of size 0, and
        // is reported as an error.
        if (!kova::friendListOutcome(e, read, result) ||
            result["data"].size() != Json::UInt(people))
            state.SkipWithError("answer not read");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * e.body.size()));
}

void profileOurs(benchmark::State& state, ApiMode mode, Provider p) {
    const kova::Exchange& e = profileExchange(mode, p);
    const std::string size = "100";
    for (auto _ : state) {
        Json::Value result;
        const bool ok =
            p == Provider::Facebook
                ? kova::facebookProfileOutcome(e, kova::facebookRoad(mode).readProfile,
                                               "https://graph.facebook.example/", size, result)
                : kova::googleProfileOutcome(e, kova::googleRoad(mode).readProfile, size, result);
        // One check serves all the profile answers, so each of them must name this same person.
        if (!ok || result["name"].asString() != "Ann Example")
            state.SkipWithError("answer not read");
        benchmark::DoNotOptimize(result);
    }
}

// Takes a pointer because registration copies its arguments into the benchmark; an Exchange passed
// by value would carry its whole body along.
void parseOnly(benchmark::State& state, const kova::Exchange* e) {
    for (auto _ : state) {
        Json::Reader reader;
        Json::Value parsed;
        // The last argument asks Json::Reader to collect comments, which is also its default.
        if (!reader.parse(e->body, parsed, true)) state.SkipWithError("answer not parsed");
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * e->body.size()));
}

// Runs during static initialisation, before main. It builds the bodies but leaves the road lookups
// to the benchmark functions, since the roads belong to another unit whose statics may not be
// ready yet. Two modes, two providers and three answers (100 people, 5,000 people, one profile)
// give 12 comparisons from 24 benchmarks.
const bool registered = [] {
    for (const ApiMode mode : {ApiMode::Classic, ApiMode::Current}) {
        for (const Provider p : {Provider::Facebook, Provider::Google}) {
            const std::string where =
                std::string(roadName(mode)) + "/" + kovabench::providerName(p);
            const std::string said =
                std::string(roadName(mode)) + ", " + kovabench::providerName(p);
            for (const int people : {100, 5000}) {
                const std::string base =
                    "friend_list_answer/" + where + "/" + std::to_string(people);
                benchmark::RegisterBenchmark((base + "/ours").c_str(), listOurs, mode, p, people)
                    ->Unit(benchmark::kMicrosecond);
                // Taking the address builds the body now, so neither row pays for it while timed,
                // and both rows read the same bytes.
                benchmark::RegisterBenchmark((base + "/jsoncpp_parse").c_str(), parseOnly,
                                             &listExchange(mode, p, people))
                    ->Unit(benchmark::kMicrosecond);
                // The two names must equal the registered ones. The 1 is the thread count and 0.4
                // the goal: against a parse of 1,000 microseconds, ours may take 400.
                kovabench::compare("getFriendList answer, " + said + ", " + std::to_string(people) +
                                       " people (vs jsoncpp parse)",
                                   base + "/ours", base + "/jsoncpp_parse", 1, 0.4);
            }
            const std::string base = "user_info_answer/" + where;
            benchmark::RegisterBenchmark((base + "/ours").c_str(), profileOurs, mode, p)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark((base + "/jsoncpp_parse").c_str(), parseOnly,
                                         &profileExchange(mode, p))
                ->Unit(benchmark::kMicrosecond);
            kovabench::compare("getUserInfo answer, " + said + ", one person (vs jsoncpp parse)",
                               base + "/ours", base + "/jsoncpp_parse", 1, 0.4);
        }
    }
    return true;
}();

} // namespace
