#ifndef KOVA_THROTTLE_H
#define KOVA_THROTTLE_H

// A provider's word to wait, shared by every process on the account
// database. An answer that asks the app or one user to wait sets a throttle
// in the table socialThrottle; every request that a throttle covers reads
// the table first and, while one holds, is not sent (kova::send refuses it
// with 7009). A public call opens a ThrottleScope naming its provider and
// user; send() finds it there.

#include "exchange.h"

#include "kova_socialerror.h"

#include "store/throttles.h"

#include <json/value.h>

#include <string>

namespace kova {

constexpr long long kRetryAfterDefault = 60; // a 429 without a usable Retry-After
constexpr long long kRetryAfterMax = 3600;   // however long a provider asks for
constexpr long long kGraphLimitWait = 300;   // Graph's rate-limit codes and usage figures

// ------------------------------------------------------------ decisions

// The seconds a Retry-After value asks for: delay-seconds or an HTTP date
// (as from `now`), 60 when absent or unreadable, at most 3600, never
// negative.
long long retryAfterSeconds(const std::string& header, long long now);

// Whether a Graph usage header (X-App-Usage, X-Business-Use-Case-Usage)
// holds a figure (call_count, total_cputime, total_time) of 95 or more.
bool usageNearLimit(const std::string& header);

// What an answer asks for: seconds for the whole app and for the user of
// the call (0: nothing).
struct ThrottleOrder {
    long long appSeconds = 0;
    long long userSeconds = 0;
};
// A 429 throttles the user for its Retry-After; on Facebook, Graph's error
// code 4 or a usage figure of 95 or more the whole app, and codes 17, 32 and
// 613 the user, for 300 seconds each.
ThrottleOrder decideThrottle(const Exchange& answer, bool facebook, long long now);

// ------------------------------------------------------------ the scope

// The provider and user of the requests a public call sends, for send().
// Scopes nest on a thread; a refusal is noted in every open one.
// Ownership: on the stack of the call. Thread-safety: one thread's own.
class ThrottleScope {
public:
    // `uid` ("" when the call has none) outlives the scope.
    ThrottleScope(const char* provider, const std::string& uid) noexcept;
    ~ThrottleScope();
    ThrottleScope(const ThrottleScope&) = delete;
    ThrottleScope& operator=(const ThrottleScope&) = delete;

    // The innermost scope of this thread; null outside any.
    static ThrottleScope* current();

    // Seconds until the throttle that holds for this scope ends; 0 when none.
    long long heldFor(long long now) const;
    // Sets what `answer` asks for. A user's throttle needs a user: a call
    // without a uid sets none.
    void heed(const Exchange& answer, long long now);
    // A request of this call was refused; `seconds` until it may go.
    void noteRefused(long long seconds);

    // Whether a throttle refused a request of this call, and the wait it gave.
    bool refused() const { return _retryAfter > 0; }
    long long retryAfter() const { return _retryAfter; }

private:
    const char* _provider;
    const std::string& _uid;
    ThrottleScope* _outer;
    long long _retryAfter = 0;
};

// The result of a call that a throttle refused: "error" 7009 and
// "retry_after"; the result's other members stay.
void markThrottled(Json::Value& result, long long retryAfter) noexcept;

// Runs a provider call that fills `result` under a scope of its own; when it
// fails and a throttle refused one of its requests, the result says 7009.
template <typename F>
bool throttledCall(const char* provider, const std::string& uid, Json::Value& result, F&& call) {
    ThrottleScope scope(provider, uid);
    const bool ok = call();
    if (!ok && scope.refused()) markThrottled(result, scope.retryAfter());
    return ok;
}

// The same for a call that reports through its account's error.
template <typename Account, typename F>
bool throttledCheck(const char* provider, Account& account, F&& call) {
    ThrottleScope scope(provider, account._uid);
    const bool ok = call();
    if (!ok && scope.refused()) account.setError(WEBAPI_SOCIAL_ERR_THROTTLED);
    return ok;
}

} // namespace kova

#endif
