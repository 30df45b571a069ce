#ifndef KOVA_BENCH_TABLE_H
#define KOVA_BENCH_TABLE_H

// The table that the benchmark command ends with: for each comparison, our
// figure, the reference measured in the same run, and the ratio against its
// goal. Figures are reported, never asserted.

#include <string>

namespace kovabench {

// Ours over reference, each a benchmark's wall time per iteration, found by
// the benchmark's name as registered (before "/real_time", "/threads:N").
// A goal of 0 shows the ratio without one.
void compare(const std::string& what, const std::string& ours, const std::string& reference,
             int threads, double goalRatio);

// How much the ratio of ours to reference grows from 1 thread to `threads`:
// (ours/reference at `threads`) over (ours/reference at 1 thread), against a
// goal such as 1.1 (no more than 10% worse). Something that serialises the
// threads shows here even where each ratio alone meets its goal.
void scaling(const std::string& what, const std::string& ours, const std::string& reference,
             int threads, double goal);

// A counter of one benchmark against an absolute ceiling.
void ceiling(const std::string& what, const std::string& benchmark, const std::string& counter,
             const std::string& unit, double goal);

// A counter of one benchmark (its 1-thread run) against an exact goal,
// shown with two decimals.
void exact(const std::string& what, const std::string& benchmark, const std::string& counter,
           double goal);

// A counter shown for information, without a goal.
void note(const std::string& what, const std::string& benchmark, int threads,
          const std::string& counter);

// What the program's benchmarks run against (settings, servers, records),
// set up before the first library call: the library reads its settings once
// per process. Each benchmark program defines it once.
void prepare();

} // namespace kovabench

#endif
