#ifndef KOVA_TEST_LIFECYCLE_SUPPORT_H
#define KOVA_TEST_LIFECYCLE_SUPPORT_H

// The token lifecycle's tests against the fake provider: state rows planted
// and read through the library's own connection, and the paths of the
// requests the fake answered.

#include "provider_fixture.h"

#include <json/value.h>

#include <string>
#include <vector>

namespace kova_test {

// Runs one statement on the library's connection; false on failure.
bool runSql(const std::string& statement);
// The first column of the first row of `statement`, "" when there is none.
std::string sqlValue(const std::string& statement);

// Writes the pair's state row as the library would: `accessToken`'s digest
// and `expiresAt`.
void plantState(const std::string& uid, const std::string& type, const std::string& accessToken,
                long long expiresAt);
// The pair's state row's expiry and whether its digest is that of
// `accessToken`; -1 when the pair has no state row.
long long stateExpiry(const std::string& uid, const std::string& type,
                      const std::string& accessToken, bool* digestMatches = nullptr);

// "GET /path" for each request the fake answered since the last clear.
std::vector<std::string> requestLines();

// The stored record of a pair, or null.
Json::Value storedRecord(const std::string& uid, const std::string& type);

long long now();

} // namespace kova_test

#endif
