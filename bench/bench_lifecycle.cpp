// The current road with token_check = expiry and a fresh token: a whole call
// (createSocialAccount, then getFriendList of 100 people) against the naive
// client that checks the token and then asks for the list, the naive client
// that only asks for the list (a peer that renews by expiry), and the floor:
// that one list request alone on a warm handle, its answer unread; all over TLS to
// this program's own server on loopback, at once and with 20 ms a request
// (round trips as on a real network). This program runs on its own: the
// library reads its settings once per process, and kova_bench's rows run on
// the classic road.

#include "bench_table.h"
#include "bench_world.h"

#include "kovasocialaccount.h"
#include "store/token_store.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <json/reader.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using kovabench::Provider;
using kovabench::SlistFree;

constexpr long kRoundTripUs = 20000;

class Road {
public:
    static Road& get() {
        static Road road;
        return road;
    }
    kovabench::TlsServer& server() { return _server; }
    const Json::Value& request(Provider p) const { return _requests[index(p)]; }
    const std::string& token(Provider p) const { return _tokens[index(p)]; }
    const std::string& checkUrl(Provider p) const { return _checkUrls[index(p)]; }
    const std::string& listUrl(Provider p) const { return _listUrls[index(p)]; }
    const std::string& caFile() const { return _caFile; }

    ~Road() {
        KOVA::SocialAccountHelper store;
        for (const Json::Value& request : _requests)
            store.deleteToken(request);
        std::remove(_caFile.c_str());
        rmdir(_dir.c_str());
    }

private:
    static int index(Provider p) { return p == Provider::Facebook ? 0 : 1; }
    static std::string scratchDir() {
        char name[] = "/tmp/kova-bench-lifecycle-XXXXXX";
        if (mkdtemp(name) == nullptr) throw std::runtime_error("no scratch directory");
        return name;
    }

    Road() : _dir(scratchDir()), _caFile(_dir + "/ca.pem"), _server(_caFile) {
        _server.route("/facebook/v26.0/me", kovabench::facebookProfileAnswer());
        _server.route("/facebook/v26.0/me/friends", kovabench::graphFriendsAnswer(100));
        _server.route("/people/v1/people/me", kovabench::peopleProfileAnswer());
        _server.route("/people/v1/people/me/connections", kovabench::peopleConnectionsAnswer(100));
        _server.start();
        const std::string base = _server.baseUrl();
        setenv("KOVA_SOCIAL_API_MODE", "current", 1);
        setenv("KOVA_SOCIAL_TOKEN_CHECK", "expiry", 1);
        setenv("KOVA_SOCIAL_FACEBOOK_API_URL", (base + "/facebook/").c_str(), 1);
        setenv("KOVA_SOCIAL_GOOGLE_PEOPLE_URL", (base + "/people/").c_str(), 1);
        setenv("KOVA_SOCIAL_FACEBOOK_APP_SECRET", "bench-app-secret", 1);
        setenv("KOVA_SOCIAL_CA_FILE", _caFile.c_str(), 1);
        setenv("KOVA_SOCIAL_TIMEOUT_SECONDS", "10", 1);

        _tokens[0] = "EAAB" + std::string(196, 'f');
        _tokens[1] = "ya29." + std::string(155, 'g');
        const std::string uid = "kova-bench-lifecycle-" + std::to_string(getpid());
        // Linked a day ago with a known expiry a day ahead: fresh.
        kova::TokenState fresh;
        fresh.expiresAt = static_cast<long long>(std::time(nullptr)) + 86400;
        for (int i = 0; i < 2; ++i) {
            const Provider p = i == 0 ? Provider::Facebook : Provider::Google;
            _requests[i]["uid"] = uid;
            _requests[i]["social_type"] = kovabench::providerName(p);
            Json::Value record = _requests[i];
            record["social_id"] = "1000123456789";
            record["access_token"] = _tokens[i];
            record["refresh_token"] = p == Provider::Google ? "1//" + std::string(97, 'r') : "";
            bool kept = false;
            if (!kova::storeLink(record, fresh, kept) || !kept)
                throw std::runtime_error("cannot store the bench record with its expiry");
        }
        _checkUrls[0] = base + "/facebook/v26.0/me?fields=id&access_token=" + _tokens[0];
        _listUrls[0] = base + "/facebook/v26.0/me/friends?fields=id,name,picture&limit=100" +
                       "&access_token=" + _tokens[0];
        _checkUrls[1] = base + "/people/v1/people/me?personFields=names";
        _listUrls[1] =
            base + "/people/v1/people/me/connections?personFields=names,photos" + "&pageSize=100";
    }

    std::string _dir, _caFile;
    kovabench::TlsServer _server;
    Json::Value _requests[2];
    std::string _tokens[2], _checkUrls[2], _listUrls[2];
};

bool oursCall(Provider p) {
    std::unique_ptr<KOVA::SocialAccount> account(
        KOVA::SocialAccountFactory::createSocialAccount(Road::get().request(p)));
    if (!account) return false;
    Json::Value friends;
    return account->getFriendList(friends) && friends["data"].size() == 100;
}

// The naive clients' reused handle, one per thread.
kovabench::NaiveHandle& naiveHandle() {
    thread_local kovabench::NaiveHandle naive(Road::get().caFile());
    return naive;
}

// The list request on that handle, after a check of the token when `check`;
// the answer left in the handle's body.
bool naiveRequests(Provider p, bool check) {
    kovabench::NaiveHandle& naive = naiveHandle();
    const Road& road = Road::get();
    std::unique_ptr<curl_slist, SlistFree> headers;
    if (p == Provider::Google)
        headers.reset(
            curl_slist_append(nullptr, ("Authorization: Bearer " + road.token(p)).c_str()));
    if (check && !naive.get(road.checkUrl(p), headers.get())) return false;
    return naive.get(road.listUrl(p), headers.get());
}

// The answer of the last list request, parsed and normalised with jsoncpp.
bool naiveRead(Provider p, const std::string& body) {
    Json::Value answer;
    Json::Reader reader;
    if (!reader.parse(body, answer, true)) return false;
    const bool facebook = p == Provider::Facebook;
    Json::Value entries(Json::arrayValue);
    for (const Json::Value& person : answer[facebook ? "data" : "connections"]) {
        Json::Value entry(Json::objectValue);
        if (facebook) {
            entry["id"] = person["id"].asString();
            entry["name"] = person["name"].asString();
            entry["picture"] = person["picture"]["data"]["url"].asString();
        } else {
            entry["id"] = person["resourceName"].asString().substr(7);
            entry["name"] = person["names"][0]["displayName"].asString();
            entry["picture"] = person["photos"][0]["url"].asString();
        }
        entry["selected"] = false;
        entries.append(std::move(entry));
    }
    Json::Value result;
    result["data"] = std::move(entries);
    result["total"] = facebook ? answer["summary"]["total_count"] : answer["totalItems"];
    result["next_token"] = facebook ? answer["paging"]["cursors"]["after"].asString()
                                    : answer["nextPageToken"].asString();
    return result["data"].size() == 100;
}

// The naive client: a check before every list.
bool naiveCall(Provider p) {
    return naiveRequests(p, true) && naiveRead(p, naiveHandle().body);
}

// The naive client of a peer that renews by expiry: the list alone.
bool oneRequestCall(Provider p) {
    return naiveRequests(p, false) && naiveRead(p, naiveHandle().body);
}

// The floor of any client: the one list request on a warm handle, unread.
bool floorCall(Provider p) {
    return naiveRequests(p, false);
}

std::atomic<int> g_warm{0};

void noDelay(const benchmark::State&) {
    g_warm = 0;
    Road::get().server().setDelayMicroseconds(0);
}
void roundTrips(const benchmark::State&) {
    g_warm = 0;
    Road::get().server().setDelayMicroseconds(kRoundTripUs);
}

// The provider requests each call costs, counted at the server (one thread,
// so that no other thread's requests fall into the count).
template <bool (*Call)(Provider)>
void call(benchmark::State& state, Provider p) {
    if (!Call(p)) state.SkipWithError("the first call failed");
    ++g_warm;
    while (g_warm < state.threads())
        std::this_thread::yield();
    const long before = Road::get().server().requests();
    for (auto _ : state) {
        if (!Call(p)) {
            state.SkipWithError("call failed");
            break;
        }
    }
    if (state.threads() == 1 && state.iterations() > 0) {
        state.counters["requests_per_call"] =
            static_cast<double>(Road::get().server().requests() - before) /
            static_cast<double>(state.iterations());
    }
}

const bool registered = [] {
    for (const Provider p : {Provider::Facebook, Provider::Google}) {
        const std::string name = kovabench::providerName(p);
        const std::string base = "expiry_call/" + name;
        for (const int threads : {1, 8}) {
            benchmark::RegisterBenchmark((base + "/ours").c_str(), call<oursCall>, p)
                ->Threads(threads)
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond)
                ->Setup(noDelay);
            benchmark::RegisterBenchmark((base + "/naive").c_str(), call<naiveCall>, p)
                ->Threads(threads)
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond)
                ->Setup(noDelay);
            benchmark::RegisterBenchmark((base + "/one_request").c_str(), call<oneRequestCall>, p)
                ->Threads(threads)
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond)
                ->Setup(noDelay);
            benchmark::RegisterBenchmark((base + "/floor").c_str(), call<floorCall>, p)
                ->Threads(threads)
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond)
                ->Setup(noDelay);
            const std::string row = "fresh token, whole call, " + name + ", " +
                                    std::to_string(threads) +
                                    (threads == 1 ? " thread" : " threads");
            kovabench::compare(row + " (vs naive)", base + "/ours", base + "/naive", threads, 0.3);
            kovabench::compare(row + " (vs one-request client)", base + "/ours",
                               base + "/one_request", threads, 0.4);
            kovabench::compare(row + " (vs the floor: one bare request)", base + "/ours",
                               base + "/floor", threads, 2.0);
        }
        kovabench::exact("  provider requests per call, " + name, base + "/ours",
                         "requests_per_call", 1.0);
        kovabench::note("  the naive client's requests per call, " + name, base + "/naive", 1,
                        "requests_per_call");

        const std::string slow = "expiry_call_20ms/" + name;
        for (const int threads : {1, 8}) {
            for (const char* who : {"/ours", "/naive"}) {
                benchmark::RegisterBenchmark(
                    (slow + who).c_str(),
                    std::string(who) == "/ours" ? call<oursCall> : call<naiveCall>, p)
                    ->Threads(threads)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond)
                    ->Setup(roundTrips)
                    ->Teardown(noDelay);
            }
            kovabench::compare("fresh token, 20 ms a request, " + name + ", " +
                                   std::to_string(threads) +
                                   (threads == 1 ? " thread" : " threads") + " (vs naive)",
                               slow + "/ours", slow + "/naive", threads, 0.55);
        }
    }
    return true;
}();

} // namespace

namespace kovabench {

void prepare() {
    Road::get();
}

} // namespace kovabench
