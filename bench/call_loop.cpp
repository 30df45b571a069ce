// Makes N whole calls (createSocialAccount, then getFriendList), alternating
// the providers, against the benchmarks' TLS server, and prints how much the
// resident memory grew after the first few. Run under valgrind by
// scripts/memcheck-calls.sh: every handle, statement and buffer a call takes
// must be given back.
//
//     kova_call_loop [N] [naive]    (default 100; "naive": the naive client's
//                                    calls instead, for a profile beside ours)

#include "bench_world.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

int main(int argc, char** argv) {
    const long calls = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100;
    if (calls <= 0) {
        std::fprintf(stderr, "usage: kova_call_loop [N > 0]\n");
        return 2;
    }
    const bool naive = argc > 2 && std::strcmp(argv[2], "naive") == 0;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    try {
        kovabench::World& world = kovabench::World::get();
        long before = 0;
        for (long i = 0; i < calls; ++i) {
            if (i == calls / 10) before = kovabench::residentKiB();
            const auto p = i % 2 == 0 ? kovabench::Provider::Facebook : kovabench::Provider::Google;
            if (!(naive ? kovabench::naiveWholeCall(p) : kovabench::libraryWholeCall(p))) {
                std::fprintf(stderr, "call %ld failed\n", i);
                return 1;
            }
        }
        std::printf("%ld whole calls, %ld TLS handshakes, resident memory grew %ld KiB after "
                    "the first %ld\n",
                    calls, world.server().handshakes(), kovabench::residentKiB() - before,
                    calls / 10);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
