// The list work of getFriendList on the classic road: a provider's answer of
// 100 and 5,000 people read into the friend-list shape, against
// Json::Reader::parse of the same body alone. Today the list path parses the
// whole answer into a jsoncpp tree and then builds the entries from it, so it
// costs more than the parse; the goal is for it to cost at most 0.4 of it.
//
// The readers below are the providers' own field choices, called through the
// internal units both providers use (kova::parseJson, kova::friendEntries);
// when the providers get a reader of their own, these call it instead.

#include "bench_table.h"
#include "bench_world.h"

#include "friend_list.h"
#include "json_util.h"

#include <benchmark/benchmark.h>
#include <json/reader.h>

#include <string>

namespace {

using kovabench::Provider;

const std::string& answer(Provider p, int people) {
    static const std::string fb100 = kovabench::facebookFriendsAnswer(100);
    static const std::string fb5000 = kovabench::facebookFriendsAnswer(5000);
    static const std::string g100 = kovabench::googlePeopleAnswer(100);
    static const std::string g5000 = kovabench::googlePeopleAnswer(5000);
    if (p == Provider::Facebook) return people == 100 ? fb100 : fb5000;
    return people == 100 ? g100 : g5000;
}

// What the classic road's getFriendList does with the body it got.
bool classicList(Provider p, const std::string& body, Json::Value& result) {
    Json::Value parsed;
    if (!kova::parseJson(body, parsed) || !parsed.isObject()) return false;
    if (p == Provider::Facebook) {
        Json::Value entries =
            kova::friendEntries(parsed["data"], [](const Json::Value& person) {
                return kova::FriendFields{kova::memberString(person, "uid"),
                                          kova::memberString(person, "name"),
                                          kova::memberString(person, "pic")};
            });
        const Json::UInt total = entries.size();
        result["data"] = std::move(entries);
        result["total"] = total;
    } else {
        result["data"] = kova::friendEntries(parsed["items"], [](const Json::Value& person) {
            return kova::FriendFields{kova::memberString(person, "id"),
                                      kova::memberString(person, "displayName"),
                                      kova::memberString(kova::member(person, "image"), "url")};
        });
        result["next_token"] = kova::memberString(parsed, "nextPageToken");
        result["total"] = kova::member(parsed, "totalItems");
    }
    return true;
}

void listOurs(benchmark::State& state, Provider p, int people) {
    const std::string& body = answer(p, people);
    for (auto _ : state) {
        Json::Value result;
        if (!classicList(p, body, result)) state.SkipWithError("answer not read");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void parseOnly(benchmark::State& state, Provider p, int people) {
    const std::string& body = answer(p, people);
    for (auto _ : state) {
        Json::Reader reader;
        Json::Value parsed;
        if (!reader.parse(body, parsed, true)) state.SkipWithError("answer not parsed");
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

const bool registered = [] {
    for (const Provider p : {Provider::Facebook, Provider::Google}) {
        for (const int people : {100, 5000}) {
            const std::string base = std::string("friend_list_answer/classic/") +
                                     kovabench::providerName(p) + "/" + std::to_string(people);
            benchmark::RegisterBenchmark((base + "/ours").c_str(), listOurs, p, people)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark((base + "/jsoncpp_parse").c_str(), parseOnly, p, people)
                ->Unit(benchmark::kMicrosecond);
            kovabench::compare(std::string("friend list answer, classic, ") +
                                   kovabench::providerName(p) + ", " + std::to_string(people) +
                                   " people (vs jsoncpp parse)",
                               base + "/ours", base + "/jsoncpp_parse", 1, 0.4);
        }
    }
    return true;
}();

} // namespace
