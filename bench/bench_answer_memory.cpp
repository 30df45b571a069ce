// The peak memory that one answer of 16 MiB (the web request component's
// cap) costs the host: the body it holds and what reading it into the
// caller's result adds, for the shapes that cost the most, each on the four
// roads (classic and current, Facebook and Google; the worst is shown). Each
// read runs in a child forked for it, whose heap is handed back to the
// system first, so that the child's peak resident memory counts every page
// the read touched. Goal: under 64 MiB, body included. Reported, not
// asserted.

#include "bench_table.h"

#include "decisions.h"
#include "providers/roads.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using kova::ApiMode;

constexpr std::size_t kMiB = 1u << 20;
constexpr std::size_t kLargestBody = 16 * kMiB;

long statusKiB(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long value = -1;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, field, n) == 0) value = std::atol(line + n);
    }
    std::fclose(f);
    return value;
}

// What `read` adds to the resident memory at its peak, in KiB, in a child
// forked for it; -1 when it could not be measured.
template <typename Read>
long childPeakKiB(Read read) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        close(fds[0]);
        malloc_trim(0);
        // "5": the peak resident size starts again from the present one.
        const int clear = open("/proc/self/clear_refs", O_WRONLY);
        long growth = -1;
        if (clear >= 0 && write(clear, "5", 1) == 1) {
            const long before = statusKiB("VmRSS:");
            read();
            growth = statusKiB("VmHWM:") - before;
        }
        if (clear >= 0) close(clear);
        const ssize_t ignored = write(fds[1], &growth, sizeof growth);
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    long growth = -1;
    if (::read(fds[0], &growth, sizeof growth) != static_cast<ssize_t>(sizeof growth)) growth = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return growth;
}

struct Road {
    kova::ListReader friends;
    kova::ProfileReader profile;
    bool facebook;
    const char* list;
    const char* nameKey; // the person's name, where the road has it as a member
};

// Built on first use: the roads are another unit's.
const std::vector<Road>& roads() {
    static const std::vector<Road> all = {
        {kova::facebookRoad(ApiMode::Classic).readFriends,
         kova::facebookRoad(ApiMode::Classic).readProfile, true, "data", "name"},
        {kova::googleRoad(ApiMode::Classic).readFriends,
         kova::googleRoad(ApiMode::Classic).readProfile, false, "items", "displayName"},
        {kova::facebookRoad(ApiMode::Current).readFriends,
         kova::facebookRoad(ApiMode::Current).readProfile, true, "data", "name"},
        {kova::googleRoad(ApiMode::Current).readFriends,
         kova::googleRoad(ApiMode::Current).readProfile, false, "connections", nullptr},
    };
    return all;
}

std::string person(const Road& r, const std::string& name) {
    if (r.nameKey == nullptr)
        return R"({"resourceName":"people/1","names":[{"displayName":")" + name + "\"}]}";
    return std::string(R"({"id":"1",")") + r.nameKey + "\":\"" + name + "\"}";
}

std::string filled(const std::string& item, std::size_t bytes) {
    std::string out;
    out.reserve(bytes);
    while (out.size() + item.size() + 1 <= bytes) {
        if (!out.empty()) out += ',';
        out += item;
    }
    return out;
}

const std::string& longName() {
    static const std::string name(kLargestBody - 400, 'n');
    return name;
}

struct Shape {
    const char* name;  // the benchmark's
    const char* shown; // the table's
    bool profile;
    std::string (*body)(const Road&);
};

const Shape kShapes[] = {
    {"empty_friends", "16 MiB of {} as friends", false,
     [](const Road& r) {
         return std::string("{\"") + r.list + "\":[" + filled("{}", kLargestBody - 64) + "]}";
     }},
    {"long_name", "a friend with a 16 MiB name", false,
     [](const Road& r) {
         return std::string("{\"") + r.list + "\":[" + person(r, longName()) + "]}";
     }},
    {"long_name_tree", "the same, read by Json::Reader", false,
     [](const Road& r) {
         return std::string("{\"") + r.list + "\":[" + person(r, longName()) + "]}//";
     }},
    {"error_copy", "a 15 MiB error answer, copied out", false,
     [](const Road&) { return R"({"error":{"message":")" + std::string(15 * kMiB, 'm') + "\"}}"; }},
    // 200 deep in all, the deepest an answer may be, read by Json::Reader
    // (the comment) as the scan would hand it on.
    {"deep_arrays", "nested arrays near the tree bound", false,
     [](const Road& r) {
         const std::string nest = std::string(198, '[') + std::string(198, ']');
         return std::string("{\"") + r.list + "\":[],\"x\":[" + filled(nest, 640 * 1024) + "]}//";
     }},
    // Json::Reader holds a key three times over.
    {"long_key_tree", "a 14 MiB key, read by Json::Reader", false,
     [](const Road& r) {
         return std::string("{\"") + r.list + "\":[],\"" + std::string(14 * kMiB, 'k') + "\":0}//";
     }},
    {"profile_long_name", "a profile with a 16 MiB name", true,
     [](const Road& r) { return person(r, longName()); }},
};

void peakOfShape(benchmark::State& state, const Shape* shape) {
    for (auto _ : state) {
        long worst = 0;
        for (const Road& road : roads()) {
            kova::Exchange e;
            e.urlAccepted = true;
            e.status = 200;
            e.body = shape->body(road);
            const long kib = childPeakKiB([&] {
                Json::Value result;
                if (!shape->profile)
                    kova::friendListOutcome(e, road.friends, result);
                else if (road.facebook)
                    kova::facebookProfileOutcome(e, road.profile, "https://graph.example/", "50",
                                                 result);
                else
                    kova::googleProfileOutcome(e, road.profile, "50", result);
                benchmark::DoNotOptimize(result);
            });
            if (kib < 0) {
                state.SkipWithError("the peak could not be measured");
                return;
            }
            const long total = kib + static_cast<long>(e.body.size() / 1024);
            if (total > worst) worst = total;
        }
        state.counters["peak_mib"] = static_cast<double>(worst) / 1024.0;
    }
}

const bool registered = [] {
    for (const Shape& shape : kShapes) {
        const std::string name = std::string("answer_peak_memory/") + shape.name;
        benchmark::RegisterBenchmark(name.c_str(), peakOfShape, &shape)
            ->Iterations(1)
            ->Repetitions(1)
            ->Unit(benchmark::kMillisecond);
        kovabench::ceiling(std::string("peak memory of one answer (body in): ") + shape.shown, name,
                           "peak_mib", "MiB", 64);
    }
    return true;
}();

} // namespace
