// The benchmark program's main: Google Benchmark's console output, then the
// table of comparisons that bench_table.h registers.

#include "bench_table.h"
#include "bench_world.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kovabench {
namespace {

struct Row {
    enum Kind { Ratio, Scaling, Ceiling, Note, Exact } kind;
    std::string what, ours, reference, counter, unit;
    int threads;
    double goal;
};

// A function-local static, because the benchmark files add rows while their own statics are being
// initialized, when a vector at namespace scope might not have been constructed yet.
std::vector<Row>& rows() {
    static std::vector<Row> all;
    return all;
}

struct Figure {
    double seconds = 0; // wall time per iteration
    benchmark::UserCounters counters;
};

// Keeps every run's figures as Google Benchmark prints them; with
// repetitions, the median stands for the benchmark.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    // Plain text: the output is read in logs and reports, not on a terminal.
    CollectingReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& run : reports) {
            // A failed run leaves no figure of its own, so a benchmark that has no other run loses
            // its row. The console still prints the error through the base class below.
            if (run.error_occurred) continue;
            // Of the aggregates, the mean and the deviation are dropped here.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            // The thread count is part of the key, so one name registered for 1 and 8 threads
            // keeps two separate figures.
            const auto key = std::make_pair(run.run_name.function_name, run.threads);
            // A median may replace single runs, but a single run must not replace a median.
            // Without repetitions, the latest run is the one that stands.
            if (run.run_type == Run::RT_Iteration && figures.count(key) != 0 &&
                figures[key].fromMedian) {
                continue;
            }
            Stored& stored = figures[key];
            // The time comes in the run's own unit, and the multiplier is units per second: 250 us
            // divided by 1,000,000 gives 0.00025 s. Rows can then compare benchmarks registered
            // with different units.
            stored.figure.seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            stored.figure.counters = run.counters;
            stored.fromMedian = run.run_type == Run::RT_Aggregate;
        }
        ConsoleReporter::ReportRuns(reports);
    }

    const Figure* find(const std::string& name, int threads) const {
        // The cast matches the type of the key's second half.
        const auto found = figures.find(std::make_pair(name, static_cast<int64_t>(threads)));
        return found == figures.end() ? nullptr : &found->second.figure;
    }

private:
    struct Stored {
        Figure figure;
        bool fromMedian = false;
    };
    std::map<std::pair<std::string, int64_t>, Stored> figures;
};

// Switches units at one millisecond: 0.00025 s prints as "250.00 us" and 0.0012 s as "1.200 ms".
std::string timeText(double seconds) {
    char text[32];
    if (seconds >= 1e-3)
        std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
    else
        std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
    return text;
}

void printTable(const CollectingReporter& figures) {
    std::printf("\n%-76s %12s %12s %8s %10s  %s\n", "what", "ours", "reference", "ratio", "goal",
                "");
    std::printf("%s\n", std::string(130, '-').c_str());
    for (const Row& row : rows()) {
        const Figure* ours = figures.find(row.ours, row.threads);
        if (ours == nullptr) continue; // filtered out of this run
        char ratio[32] = "", goal[32] = "", verdict[16] = "";
        std::string oursText, referenceText = "-";
        if (row.kind == Row::Ratio) {
            const Figure* reference = figures.find(row.reference, row.threads);
            if (reference == nullptr || reference->seconds <= 0) continue;
            const double r = ours->seconds / reference->seconds;
            oursText = timeText(ours->seconds);
            referenceText = timeText(reference->seconds);
            std::snprintf(ratio, sizeof ratio, "%.2fx", r);
            if (row.goal > 0) {
                std::snprintf(goal, sizeof goal, "<= %.2gx", row.goal);
                std::snprintf(verdict, sizeof verdict, "%s", r <= row.goal ? "met" : "MISSED");
            }
        } else if (row.kind == Row::Scaling) {
            const Figure* reference = figures.find(row.reference, row.threads);
            const Figure* oursOne = figures.find(row.ours, 1);
            const Figure* referenceOne = figures.find(row.reference, 1);
            if (reference == nullptr || oursOne == nullptr || referenceOne == nullptr ||
                reference->seconds <= 0 || oursOne->seconds <= 0 || referenceOne->seconds <= 0)
                continue;
            const double many = ours->seconds / reference->seconds;
            const double one = oursOne->seconds / referenceOne->seconds;
            const double r = many / one;
            char text[32];
            std::snprintf(text, sizeof text, "%.2fx", many);
            oursText = text;
            std::snprintf(text, sizeof text, "%.2fx", one);
            referenceText = text;
            std::snprintf(ratio, sizeof ratio, "%.2fx", r);
            std::snprintf(goal, sizeof goal, "<= %.2gx", row.goal);
            std::snprintf(verdict, sizeof verdict, "%s", r <= row.goal ? "met" : "MISSED");
        } else {
            const auto counter = ours->counters.find(row.counter);
            if (counter == ours->counters.end()) continue;
            char value[32];
            std::snprintf(value, sizeof value, row.kind == Row::Exact ? "%.2f %s" : "%.0f %s",
                          counter->second.value, row.unit.c_str());
            oursText = value;
            if (row.kind == Row::Exact) {
                std::snprintf(goal, sizeof goal, "= %.2f", row.goal);
                const double off = counter->second.value - row.goal;
                std::snprintf(verdict, sizeof verdict, "%s",
                              off < 0.005 && off > -0.005 ? "met" : "MISSED");
            }
            if (row.kind == Row::Ceiling) {
                std::snprintf(goal, sizeof goal, "< %.0f %s", row.goal, row.unit.c_str());
                std::snprintf(verdict, sizeof verdict, "%s",
                              counter->second.value < row.goal ? "met" : "MISSED");
            }
        }
        std::printf("%-76s %12s %12s %8s %10s  %s\n", row.what.c_str(), oursText.c_str(),
                    referenceText.c_str(), ratio, goal, verdict);
    }
}

} // namespace

// Only stores the row, so it may be called before either benchmark has run. Rows are printed in
// the order of these calls.
void compare(const std::string& what, const std::string& ours, const std::string& reference,
             int threads, double goalRatio) {
    rows().push_back({Row::Ratio, what, ours, reference, "", "", threads, goalRatio});
}

void scaling(const std::string& what, const std::string& ours, const std::string& reference,
             int threads, double goal) {
    rows().push_back({Row::Scaling, what, ours, reference, "", "", threads, goal});
}

void ceiling(const std::string& what, const std::string& benchmark, const std::string& counter,
             const std::string& unit, double goal) {
    // The 1 is the thread count: a ceiling is looked up only in a run with one thread, and so is
    // an exact value.
    rows().push_back({Row::Ceiling, what, benchmark, "", counter, unit, 1, goal});
}

void exact(const std::string& what, const std::string& benchmark, const std::string& counter,
           double goal) {
    rows().push_back({Row::Exact, what, benchmark, "", counter, "", 1, goal});
}

void note(const std::string& what, const std::string& benchmark, int threads,
          const std::string& counter) {
    rows().push_back({Row::Note, what, benchmark, "", counter, "", threads, 0});
}

} // namespace kovabench

int main(int argc, char** argv) {
    // Comes first because curl's global setup should be done before other threads exist.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv, so anything left over is a mistake and
    // ends the program before any setup.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    {
        // Settings, server and records exist before the first library call.
        kovabench::prepare();
        kovabench::CollectingReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        // Printed after all the runs, when both sides of each ratio and their medians are in. A
        // missed goal shows in the table only; the exit status stays 0.
        kovabench::printTable(reporter);
    }
    benchmark::Shutdown();
    return 0;
}
