// The cost of escaping the values that every token-store statement and every
// posted message go through.

#include "platform/kovadb.h"
#include "platform/xlibc.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// With quotes, each index divisible by 7 becomes a single quote: 29 of them in 200 characters, 143
// in 1,000. The other positions run through the alphabet.
std::string tokenLike(std::size_t n, bool withQuotes) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i)
        text += withQuotes && i % 7 == 0 ? '\'' : char('a' + i % 26);
    return text;
}

void BM_SqlEscape(benchmark::State& state) {
    const std::string value =
        tokenLike(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
    // Large enough for the longest input here even if each byte were doubled: 1,000 characters
    // give 2,000 and a terminator.
    std::vector<char> buffer(2048);
    for (auto _ : state) {
        benchmark::DoNotOptimize(KOVADBEscapeStringEX(nullptr, buffer.data(), buffer.size(),
                                                      value.data(), value.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// The first argument is the length, the second switches the quotes on.
BENCHMARK(BM_SqlEscape)->Args({200, 0})->Args({200, 1})->Args({1000, 1});

void BM_ShellEscape(benchmark::State& state) {
    const std::string text = "{\"message\":\"it's $(a) `b` ; c\",\"token\":\"" +
                             tokenLike(static_cast<std::size_t>(state.range(0)), false) + "\"}";
    std::vector<char> buffer(2 * (text.size() + 5));
    for (auto _ : state) {
        benchmark::DoNotOptimize(XLIBCEncShParam(text.c_str(), buffer.data(), buffer.size()));
    }
    // Counts the JSON around the token too, so it exceeds the benchmark's argument.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ShellEscape)->Arg(200)->Arg(4000);

} // namespace
