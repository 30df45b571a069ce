// The current road with token_check = expiry and a fresh token: a whole call
// (createSocialAccount, then getFriendList of 100 people) against the naive
// client that checks the token and then asks for the list, the naive client
// that only asks for the list (a peer that renews by expiry), and the floor:
// that one list request alone on a warm handle, its answer unread; all over TLS to
// this program's own server on loopback, at once and with 20 ms a request
// (round trips as on a real network). This program runs on its own: the
// library reads its settings once per process, and kova_bench's rows run on
// the classic road. Keeping links: the event trail's cost per whole call that
// writes it (a link: tokeninfo, then the record, its state row and its trail
// row in one transaction) with the trail and without, and maintainLinks over
// 10,000 records with nothing due.

#include "bench_table.h"
#include "bench_world.h"

#include "kovasocialaccount.h"
#include "platform/kovadb.h"
#include "store/events.h"
#include "store/token_store.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <json/reader.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using kovabench::Provider;
using kovabench::SlistFree;

constexpr long kRoundTripUs = 20000;

class Road {
public:
    // The language builds a static local once, even when several threads arrive together, and
    // destroys it at normal exit. The first call therefore has a large side effect: it starts the
    // server and sets the environment.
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

    // Deletes the two records this process stored, then the certificate file before its directory,
    // because rmdir removes only an empty directory. The server member is still alive here;
    // members are destroyed after this body.
    ~Road() {
        KOVA::SocialAccountHelper store;
        for (const Json::Value& request : _requests)
            store.deleteToken(request);
        std::remove(_caFile.c_str());
        rmdir(_dir.c_str());
    }

private:
    // The constructor fills the arrays with the literal slots 0 and 1, so this mapping and those
    // literals must change together.
    static int index(Provider p) { return p == Provider::Facebook ? 0 : 1; }
    static std::string scratchDir() {
        // mkdtemp writes the chosen name over the trailing X characters, so this has to be a
        // writable array. The return copies it into a string before the array goes out of scope.
        char name[] = "/tmp/kova-bench-lifecycle-XXXXXX";
        if (mkdtemp(name) == nullptr) throw std::runtime_error("no scratch directory");
        return name;
    }

    Road() : _dir(scratchDir()), _caFile(_dir + "/ca.pem"), _server(_caFile) {
        _server.route("/facebook/v26.0/me", kovabench::facebookProfileAnswer());
        _server.route("/facebook/v26.0/me/friends", kovabench::graphFriendsAnswer(100));
        _server.route("/people/v1/people/me", kovabench::peopleProfileAnswer());
        _server.route("/people/v1/people/me/connections", kovabench::peopleConnectionsAnswer(100));
        _server.route("/google/tokeninfo",
                      R"({"azp":"bench","aud":"bench","sub":"108234567890123456789",)"
                      R"("scope":"openid https://www.googleapis.com/auth/contacts.readonly",)"
                      R"("expires_in":"3599","access_type":"offline"})");
        _server.start();
        const std::string base = _server.baseUrl();
        setenv("KOVA_SOCIAL_API_MODE", "current", 1);
        setenv("KOVA_SOCIAL_TOKEN_CHECK", "expiry", 1);
        setenv("KOVA_SOCIAL_FACEBOOK_API_URL", (base + "/facebook/").c_str(), 1);
        setenv("KOVA_SOCIAL_GOOGLE_PEOPLE_URL", (base + "/people/").c_str(), 1);
        setenv("KOVA_SOCIAL_GOOGLE_TOKENINFO_URL", (base + "/google/tokeninfo").c_str(), 1);
        setenv("KOVA_SOCIAL_GOOGLE_CLIENT_ID", "", 1);
        setenv("KOVA_SOCIAL_FACEBOOK_APP_ID", "", 1);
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

    // Members are initialized in the order of declaration: the file path needs the directory, and
    // the server needs the file path. Keep this order.
    std::string _dir, _caFile;
    kovabench::TlsServer _server;
    Json::Value _requests[2];
    std::string _tokens[2], _checkUrls[2], _listUrls[2];
};

// Makes a new account object for each call and frees it on return, so the timing covers creation,
// the list request and destruction. A null account or a list of any other length than 100 counts
// as a failure.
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

// ---------------------------------------------------------------- keeping links

const std::string& linkUid() {
    static const std::string uid = "kova-bench-link-" + std::to_string(getpid());
    return uid;
}

// A whole link of a Google token on the current road, a re-link each time
// after the first: the trail's row and its trim are two steps of the link's
// own transaction.
void link(benchmark::State& state) {
    Json::Value record(Json::objectValue);
    record["uid"] = linkUid();
    record["social_type"] = "Google";
    record["access_token"] = "ya29." + std::string(155, 'l');
    record["refresh_token"] = "1//" + std::string(97, 'r');
    Json::Value result;
    for (auto _ : state) {
        if (!KOVA::SocialAccountFactory::linkSocialAccount(record, result)) {
            state.SkipWithError("link failed");
            break;
        }
    }
}
// The trail on or off (the store's own switch for a database without its
// table), on loopback or with 20 ms a request.
void trailAndDelay(bool trail, long delayUs) {
    kova::store::g_eventsTable = trail;
    Road::get().server().setDelayMicroseconds(delayUs);
}
void trailOnLoopback(const benchmark::State&) {
    trailAndDelay(true, 0);
}
void noTrailOnLoopback(const benchmark::State&) {
    trailAndDelay(false, 0);
}
void trailAt20ms(const benchmark::State&) {
    trailAndDelay(true, kRoundTripUs);
}
void noTrailAt20ms(const benchmark::State&) {
    trailAndDelay(false, kRoundTripUs);
}
void restoreTrail(const benchmark::State&) {
    trailAndDelay(true, 0);
}

constexpr int kMaintained = 10000;

// 10,000 links with nothing due, written in one transaction: Google records
// renewed an hour ago, Facebook tokens two months from their end.
class ManyLinks {
public:
    static ManyLinks& get() {
        static ManyLinks links;
        return links;
    }
    ~ManyLinks() {
        KOVA::SocialAccountHelper helper;
        DBConnect_tag* conn = nullptr;
        if (!helper.getDBConnection(conn)) return;
        for (const char* table :
             {"socialAccountInfo", "socialAccountState", "socialAccountEvents"}) {
            const std::string remove =
                std::string("DELETE FROM ") + table + " WHERE uid LIKE '" + _prefix + "%';";
            KOVADBExecute(conn, remove.c_str(), nullptr);
        }
    }

private:
    ManyLinks() : _prefix("kova-bench-keep-" + std::to_string(getpid()) + "-") {
        KOVA::SocialAccountHelper helper;
        DBConnect_tag* conn = nullptr;
        if (!helper.getDBConnection(conn)) throw std::runtime_error("no database");
        const long long now = static_cast<long long>(std::time(nullptr));
        std::vector<std::string> texts;
        texts.reserve(2 * kMaintained);
        for (int i = 0; i < kMaintained; ++i) {
            const bool google = i % 2 == 0;
            const std::string uid = _prefix + std::to_string(i);
            const std::string type = google ? "Google" : "Facebook";
            const std::string token =
                (google ? "ya29." : "EAAB") + std::to_string(i) + std::string(150, 't');
            texts.push_back("INSERT INTO socialAccountInfo (uid,social_id,social_type,access_token,"
                            "refresh_token) VALUES ('" +
                            uid + "','" + std::to_string(i) + "','" + type + "','" + token + "','" +
                            (google ? "1//" + std::string(97, 'r') : "") + "');");
            texts.push_back(
                "INSERT OR REPLACE INTO socialAccountState (uid,social_type,token_digest,"
                "expires_at,long_lived,scopes,renewed_at) VALUES ('" +
                uid + "','" + type + "','" + kova::tokenDigest(token) + "'," +
                std::to_string(google ? now + 3600 : now + 60 * 86400) + "," +
                (google ? "0" : "1") + ",'openid'," + std::to_string(now - 3600) + ");");
        }
        std::vector<KOVADBStep> steps;
        steps.reserve(texts.size());
        for (const std::string& text : texts)
            steps.push_back(KOVADBStep{text.c_str(), 0, 0, 0});
        if (KOVADBTransaction(conn, steps.data(), steps.size()) != 0)
            throw std::runtime_error("cannot store the links to maintain");
    }
    std::string _prefix;
};

void maintain(benchmark::State& state) {
    ManyLinks::get();
    const long before = Road::get().server().requests();
    Json::Value result;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!KOVA::SocialAccountFactory::maintainLinks(Json::Value(Json::objectValue), result) ||
            result["checked"].asInt() < kMaintained || result["renewed"].asInt() != 0) {
            state.SkipWithError("maintenance failed, or found something due");
            break;
        }
    }
    if (state.iterations() > 0) {
        const std::chrono::duration<double, std::milli> spent =
            std::chrono::steady_clock::now() - start;
        const double runs = static_cast<double>(state.iterations());
        state.counters["ms_per_run"] = spent.count() / runs;
        state.counters["requests_per_run"] =
            static_cast<double>(Road::get().server().requests() - before) / runs;
    }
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

// Counts the threads whose first call is over. The setup functions set it back to zero before each
// run, otherwise the wait in call would pass at once on a later run.
std::atomic<int> g_warm{0};

// Serves as setup for the runs without delay and as teardown for the slow ones, so the server's
// delay does not outlast them.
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
    // This untimed call may open the thread's connection. A failure still raises the counter
    // below, because the other threads would otherwise wait for this one forever.
    if (!Call(p)) state.SkipWithError("the first call failed");
    ++g_warm;
    while (g_warm < state.threads())
        std::this_thread::yield();
    // Read after the warm-up, so the first call's requests are left out.
    const long before = Road::get().server().requests();
    for (auto _ : state) {
        if (!Call(p)) {
            state.SkipWithError("call failed");
            // SkipWithError only records the error; leaving a range-based loop is up to the
            // benchmark.
            break;
        }
    }
    // The iteration check avoids a division by zero after a failed start. For example, 2,000
    // requests over 1,000 calls give 2.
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
        kovabench::scaling("  8 threads' ratio over 1 thread's, " + name + " (vs naive)",
                           base + "/ours", base + "/naive", 8, 1.1);
        kovabench::scaling("  8 threads' ratio over 1 thread's, " + name + " (vs the floor)",
                           base + "/ours", base + "/floor", 8, 1.1);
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

    // On loopback a link is mostly the database's commit, whose time the
    // shared disk makes noisy; with 20 ms a request it is what a user waits.
    for (const bool slowRoad : {false, true}) {
        const std::string base = slowRoad ? "link_20ms/Google" : "link/Google";
        benchmark::RegisterBenchmark((base + "/with_trail").c_str(), link)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond)
            ->Setup(slowRoad ? trailAt20ms : trailOnLoopback)
            ->Teardown(restoreTrail);
        benchmark::RegisterBenchmark((base + "/without_trail").c_str(), link)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond)
            ->Setup(slowRoad ? noTrailAt20ms : noTrailOnLoopback)
            ->Teardown(restoreTrail);
        kovabench::compare(slowRoad ? "the event trail, whole link, 20 ms a request (vs without it)"
                                    : "the event trail, whole link on loopback (vs without it)",
                           base + "/with_trail", base + "/without_trail", 1, slowRoad ? 1.05 : 0);
    }
    benchmark::RegisterBenchmark("maintain_links/10000/nothing_due", maintain)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    kovabench::ceiling("maintainLinks, 10,000 links, nothing due",
                       "maintain_links/10000/nothing_due", "ms_per_run", "ms", 100);
    kovabench::exact("  provider requests per maintenance run", "maintain_links/10000/nothing_due",
                     "requests_per_run", 0.0);
    return true;
}();

} // namespace

namespace kovabench {

void prepare() {
    Road::get();
}

} // namespace kovabench
