// A throttle shared across processes: the provider answered one call with a
// 429 and Retry-After, and then N processes (prefork workers) each make M
// calls inside the window. The figure is the provider requests all of them
// send: one, the call that was answered. Beside it, what one refused call
// costs (the read of the throttle table). This program runs on its own: the
// library reads its settings once per process.

#include "bench_table.h"
#include "bench_world.h"

#include "kovasocialaccount.h"
#include "platform/kovadb.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kProcesses = 8;
constexpr int kCallsEach = 100;

class Window {
public:
    static Window& get() {
        static Window window;
        return window;
    }
    kovabench::TlsServer& server() { return _server; }
    const Json::Value& request() const { return _request; }

    ~Window() {
        KOVA::SocialAccountHelper().deleteToken(_request);
        std::remove(_caFile.c_str());
        rmdir(_dir.c_str());
    }

private:
    static std::string scratchDir() {
        char name[] = "/tmp/kova-bench-throttle-XXXXXX";
        if (mkdtemp(name) == nullptr) throw std::runtime_error("no scratch directory");
        return name;
    }

    Window() : _dir(scratchDir()), _caFile(_dir + "/ca.pem"), _server(_caFile) {
        _server.route("/facebook/v26.0/me/friends", R"({"error":{"code":613}})",
                      "429 Too Many Requests", "Retry-After: 3600\r\n");
        _server.start();
        setenv("KOVA_SOCIAL_API_MODE", "current", 1);
        setenv("KOVA_SOCIAL_FACEBOOK_API_URL", (_server.baseUrl() + "/facebook/").c_str(), 1);
        setenv("KOVA_SOCIAL_CA_FILE", _caFile.c_str(), 1);
        setenv("KOVA_SOCIAL_TIMEOUT_SECONDS", "10", 1);
        _request["uid"] = "kova-bench-throttle-" + std::to_string(getpid());
        _request["social_type"] = "Facebook";
    }

    std::string _dir, _caFile;
    kovabench::TlsServer _server;
    Json::Value _request;
};

// One friend-list call of the window's user; true when a throttle refused it.
bool refusedCall() {
    std::unique_ptr<KOVA::SocialAccount> account(
        KOVA::SocialAccountManager::getInstance("Facebook"));
    Json::Value record = Window::get().request();
    record["access_token"] = "EAAB" + std::string(196, 'f');
    account->init(record);
    Json::Value friends;
    return !account->getFriendList(friends) &&
           friends["error"].asInt() == WEBAPI_SOCIAL_ERR_THROTTLED;
}

// The first call meets the 429 and sets the throttle; then N processes by M
// calls, all inside its window.
void processesInsideTheWindow(benchmark::State& state) {
    Window& window = Window::get();
    for (auto _ : state) {
        state.PauseTiming();
        KOVA::SocialAccountHelper store;
        DBConnect_tag* conn = nullptr;
        if (!store.getDBConnection(conn)) {
            state.SkipWithError("no account database");
            return;
        }
        // Every round starts without a throttle: the first call sets it.
        KOVADBExecute(conn, "DELETE FROM socialThrottle;", nullptr);
        const long before = window.server().requests();
        state.ResumeTiming();
        refusedCall();
        std::vector<pid_t> children;
        for (int p = 0; p < kProcesses; ++p) {
            const pid_t pid = fork();
            if (pid == 0) {
                int refused = 0;
                for (int i = 0; i < kCallsEach; ++i)
                    refused += refusedCall() ? 1 : 0;
                _exit(refused == kCallsEach ? 0 : 1);
            }
            children.push_back(pid);
        }
        bool allRefused = true;
        for (const pid_t pid : children) {
            int status = 0;
            waitpid(pid, &status, 0);
            allRefused = allRefused && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        state.PauseTiming();
        if (!allRefused) state.SkipWithError("a call inside the window was not refused");
        state.counters["requests"] = static_cast<double>(window.server().requests() - before);
        state.ResumeTiming();
    }
    state.counters["calls"] = kProcesses * kCallsEach + 1;
}

// One call that the throttle refuses: what it costs the host.
void refusedInProcess(benchmark::State& state) {
    if (!refusedCall() && !refusedCall()) state.SkipWithError("the throttle did not hold");
    const long before = Window::get().server().requests();
    for (auto _ : state)
        benchmark::DoNotOptimize(refusedCall());
    state.counters["requests"] = static_cast<double>(Window::get().server().requests() - before);
}

const bool registered = [] {
    benchmark::RegisterBenchmark("throttle_window/processes", processesInsideTheWindow)
        ->Iterations(3)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("throttle_window/refused_call", refusedInProcess)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    kovabench::exact("throttled, " + std::to_string(kProcesses) + " processes x " +
                         std::to_string(kCallsEach) + " calls inside the window: provider requests",
                     "throttle_window/processes", "requests", 1.0);
    kovabench::exact("  a refused call's provider requests", "throttle_window/refused_call",
                     "requests", 0.0);
    return true;
}();

} // namespace

namespace kovabench {

void prepare() {
    Window::get();
}

} // namespace kovabench
