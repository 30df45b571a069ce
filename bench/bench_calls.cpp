// A whole call over TLS on loopback (createSocialAccount, then getFriendList
// of 100 people) against the naive client doing the same two requests, and
// the resident memory that 10,000 whole calls add to a process.

#include "bench_table.h"
#include "bench_world.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

using kovabench::Provider;
using kovabench::World;

std::atomic<int> g_warmThreads{0};
std::atomic<long> g_handshakesBefore{0};

void countFrom(const benchmark::State&) {
    g_warmThreads = 0;
}

// A thread's first call may open its connection; it comes before the timed
// loop. Any handshake counted from there on is a connection not reused.
template <bool (*Call)(Provider)>
void wholeCall(benchmark::State& state, Provider p) {
    if (!Call(p)) state.SkipWithError("the first call failed");
    ++g_warmThreads;
    if (state.thread_index() == 0) {
        // The other threads wait for this one before the loop starts.
        while (g_warmThreads < state.threads())
            std::this_thread::yield();
        g_handshakesBefore = World::get().server().handshakes();
    }
    for (auto _ : state) {
        if (!Call(p)) {
            state.SkipWithError("call failed");
            break;
        }
    }
    if (state.thread_index() == 0) {
        state.counters["new_tls_after_first"] =
            static_cast<double>(World::get().server().handshakes() - g_handshakesBefore);
    }
}

void memoryGrowth(benchmark::State& state) {
    constexpr int kCalls = 10000;
    const auto calls = [&state](int n) {
        for (int i = 0; i < n; ++i) {
            if (!kovabench::libraryWholeCall(i % 2 == 0 ? Provider::Facebook : Provider::Google)) {
                state.SkipWithError("call failed");
                return;
            }
        }
    };
    for (auto _ : state) {
        // Caches, pools and the allocator's arenas settle in the first calls.
        calls(200);
        const long before = kovabench::residentKiB();
        calls(kCalls);
        state.counters["rss_growth_kib"] = static_cast<double>(kovabench::residentKiB() - before);
    }
}

const bool registered = [] {
    for (const Provider p : {Provider::Facebook, Provider::Google}) {
        const std::string base = std::string("whole_call/") + kovabench::providerName(p);
        for (const int threads : {1, 8}) {
            benchmark::RegisterBenchmark((base + "/ours").c_str(),
                                         wholeCall<kovabench::libraryWholeCall>, p)
                ->Threads(threads)
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond)
                ->Setup(countFrom);
            benchmark::RegisterBenchmark((base + "/naive").c_str(),
                                         wholeCall<kovabench::naiveWholeCall>, p)
                ->Threads(threads)
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond)
                ->Setup(countFrom);
            benchmark::RegisterBenchmark((base + "/requests_only").c_str(),
                                         wholeCall<kovabench::naiveRequests>, p)
                ->Threads(threads)
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond)
                ->Setup(countFrom);
            const std::string what = std::string("whole call, ") + kovabench::providerName(p) +
                                     ", " + std::to_string(threads) +
                                     (threads == 1 ? " thread" : " threads") + " (vs naive)";
            kovabench::compare(what, base + "/ours", base + "/naive", threads, 0.5);
            kovabench::note("  new TLS handshakes after each thread's first call", base + "/ours",
                            threads, "new_tls_after_first");
            // No goal: what is left of the naive client's time without its
            // reading, the floor of every client's ratio.
            kovabench::compare("  the naive client's two requests alone (vs naive)",
                               base + "/requests_only", base + "/naive", threads, 0);
            // No goal: our call as a multiple of its two bare requests.
            kovabench::compare("  whole call (vs the two requests alone)", base + "/ours",
                               base + "/requests_only", threads, 0);
        }
        kovabench::scaling("  8 threads' ratio over 1 thread's, " +
                               std::string(kovabench::providerName(p)) + " (vs naive)",
                           base + "/ours", base + "/naive", 8, 1.1);
    }
    benchmark::RegisterBenchmark("memory/10000_whole_calls", memoryGrowth)
        ->Iterations(1)
        ->Repetitions(1)
        ->Unit(benchmark::kMillisecond);
    kovabench::ceiling("resident memory growth over 10,000 whole calls", "memory/10000_whole_calls",
                       "rss_growth_kib", "KiB", 1024);
    return true;
}();

} // namespace

namespace kovabench {

void prepare() {
    World::get();
}

} // namespace kovabench
