#ifndef KOVA_TEST_FAKE_ROUTES_H
#define KOVA_TEST_FAKE_ROUTES_H

// The fake provider's routes (tests/fake_provider.py) as the library reaches
// them under the URLs the fake hands it: the paths the fake records and the
// keys its scripted answers take. Named here once for every test.

#include <string>

namespace kova_test::route {

// The classic road: the Graph API without a version, FQL, Google+.
inline const std::string kFacebookMe = "/facebook/me";
inline const std::string kFql = "/facebook/fql";
inline const std::string kPlusMe = "/google/plus/v1/people/me";
inline const std::string kPlusVisible = "/google/plus/v1/people/me/people/visible";

// Google's token endpoint, on both roads.
inline const std::string kGoogleToken = "/google/o/oauth2/token";

// The current road: the Graph API at facebook_graph_version's default, and
// Google's People API, token information and revocation.
inline const std::string kGraphMe = "/facebook/v26.0/me";
inline const std::string kGraphFriends = "/facebook/v26.0/me/friends";
inline const std::string kDebugToken = "/facebook/v26.0/debug_token";
inline const std::string kExchange = "/facebook/v26.0/oauth/access_token";
inline const std::string kPermissions = "/facebook/v26.0/me/permissions";
inline const std::string kPeopleMe = "/people/v1/people/me";
inline const std::string kConnections = "/people/v1/people/me/connections";
inline const std::string kTokenInfo = "/google/tokeninfo";
inline const std::string kRevoke = "/google/revoke";

} // namespace kova_test::route

#endif
