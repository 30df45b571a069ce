// The two digests of a call on the current road: Facebook's appsecret_proof
// (HMAC-SHA256 of the token) and the token's SHA-256 that its state row is
// found by; each against OpenSSL's one-shot call, at 1 and 8 threads, where
// a lock shared by the threads shows.

#include "platform/hmac.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

namespace {

const std::string kSecret = "bench-app-secret";
const std::string kToken = "EAAB" + std::string(196, 'f');

void proofOurs(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(kova::hmacSha256Hex(kSecret, kToken));
}

void proofOneShot(benchmark::State& state) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(HMAC(
            EVP_sha256(), kSecret.data(), static_cast<int>(kSecret.size()),
            reinterpret_cast<const unsigned char*>(kToken.data()), kToken.size(), digest, &length));
    }
}

void digestOurs(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(kova::sha256Hex(kToken));
}

void digestOneShot(benchmark::State& state) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            EVP_Digest(kToken.data(), kToken.size(), digest, &length, EVP_sha256(), nullptr));
    }
}

BENCHMARK(proofOurs)->Name("appsecret_proof/ours")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(proofOneShot)->Name("appsecret_proof/one_shot")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(digestOurs)->Name("token_digest/ours")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(digestOneShot)->Name("token_digest/one_shot")->Threads(1)->Threads(8)->UseRealTime();

} // namespace
