#ifndef KOVA_TOOL_ACCOUNT_H
#define KOVA_TOOL_ACCOUNT_H

// What the commands about one user's account share: the pair they name, the
// account the factory hands out for it, and how the library's codes become
// exit statuses and messages.

#include "kovasocialaccount.h"

#include <json/value.h>

#include <memory>
#include <string>

namespace tool {

using Account = std::unique_ptr<KOVA::SocialAccount>;

// The local user and the social type a command names.
struct Pair {
    std::string uid;
    std::string type;
};

// {"uid", "social_type"[, "next_token"]}.
Json::Value pairRequest(const Pair& pair, const std::string& nextToken = "");

// A library code as the tool's exit status, with the failure said.
int failWithCode(const std::string& command, int code, const std::string& what);

// 0 when the library has a provider for `type`; else the exit status of
// saying so (with the name it has, when only the case is wrong).
int knownType(const std::string& command, const std::string& type);

// Whether the token store can be read at all: a broken database is a store
// failure, not an account that is not linked.
bool storeReadable(const std::string& uid);
int storeFailure(const std::string& command);

// "1 provider request", "2 provider requests".
std::string requestsText(unsigned long n);

// The account of a valid token, or null with `status` set and the failure
// said. With `requests`, the provider requests the factory took are counted
// there and named in a failure. With `ask`, the provider is asked even about
// a token known to be fresh.
Account validAccount(const std::string& command, const Pair& pair, int& status,
                     const std::string& nextToken = "", unsigned long* requests = nullptr,
                     bool ask = false);

// A result's "error" as an exit status and message; 0 when it has none.
int resultFailure(const std::string& command, const Json::Value& result, const std::string& what);

// An expiry as operators read it: "2027-02-21 13:05 UTC", or "unknown".
std::string expiryText(const Json::Value& expiresAt);

} // namespace tool

#endif
