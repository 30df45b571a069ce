#ifndef KOVA_ROADS_H
#define KOVA_ROADS_H

// The two roads: one table per provider and road holds every choice the road
// makes, as curl's TLS backends each fill one table: which request each
// provider operation sends and which reader reads its answer, the requests
// of linking and unlinking (null where a road has none), the renewal, and
// the endpoints doctor checks. The classic road is the providers' original
// APIs (FQL, the Google+ people API), the current road today's (Graph API
// with versioned paths and cursors, the People API). Everything else
// (failure mapping, the friend-list shape, the refresh's answer) is shared
// (decisions.h).

#include "answers/answers.h"
#include "answers/friend_list.h"
#include "exchange.h"
#include "providers/road_endpoints.h"
#include "settings.h"

#include <string>

namespace KOVA {
class SocialAccount;
}

namespace kova {

// What a request is built from: the account's members and the settings
// the road needs.
struct RoadInput {
    std::string apiUrl; // the account's base URL, ending with "/"
    std::string accessToken;
    std::string nextToken;            // "" for the first page
    std::string facebookGraphVersion; // current road
    std::string facebookAppSecret;    // current road; "" for no appsecret_proof
};

RoadInput roadInput(const KOVA::SocialAccount& account, const Settings& settings);

using ProfileReader = ProfileRead (*)(const std::string& body);

struct FacebookRoad {
    const char* name;
    WebRequest (*tokenCheck)(const RoadInput&);
    WebRequest (*profile)(const RoadInput&);
    ProfileReader readProfile;
    std::string (*pictureBase)(const RoadInput&); // "pic" = this + id + "/picture?..."
    WebRequest (*friends)(const RoadInput&);
    ListReader readFriends;
    // Linking: debug_token and the long-lived exchange, given together;
    // null: the road vouches for a token with its token check.
    WebRequest (*debugToken)(const RoadInput&, const std::string& appId,
                             const std::string& inputToken);
    WebRequest (*tokenExchange)(const RoadInput&, const std::string& appId,
                                const std::string& shortLivedToken);
    // Unlinking: null where the road revokes nothing.
    WebRequest (*revoke)(const RoadInput&);
    RoadEndpoints endpoints;
};

struct GoogleRoad {
    const char* name;
    std::string (*apiUrl)(const Settings&); // the account's base URL on this road
    WebRequest (*probe)(const RoadInput&);
    WebRequest (*profile)(const RoadInput&);
    ProfileReader readProfile;
    WebRequest (*friends)(const RoadInput&);
    ListReader readFriends;
    // The refresh-token grant that renews a token.
    WebRequest (*renewal)(const Settings&, const std::string& refreshToken);
    // Linking: null: the road vouches with its token check (and a renewal).
    WebRequest (*tokenInfo)(const Settings&, const std::string& accessToken);
    // Unlinking: null where the road revokes nothing.
    WebRequest (*revoke)(const Settings&, const std::string& token);
    RoadEndpoints endpoints;
};

const FacebookRoad& facebookRoad(ApiMode mode);
const GoogleRoad& googleRoad(ApiMode mode);

// The OAuth 2.0 refresh-token grant, the same on both roads.
WebRequest googleTokenRefresh(const Settings& settings, const std::string& refreshToken);

// The requests of the current road's tables, by name for their tests.
// Google: tokeninfo and revoke, each a POST with the token in the form.
WebRequest googleTokenInfo(const Settings& settings, const std::string& accessToken);
WebRequest googleRevoke(const Settings& settings, const std::string& token);
// Facebook: debug_token with the app token (app id "|" app secret) and its
// appsecret_proof; the fb_exchange_token exchange, which carries no access
// token; the DELETE of the user's permissions.
WebRequest facebookDebugToken(const RoadInput& in, const std::string& appId,
                              const std::string& inputToken);
WebRequest facebookTokenExchange(const RoadInput& in, const std::string& appId,
                                 const std::string& shortLivedToken);
WebRequest facebookRevoke(const RoadInput& in);

// The authorization-code grant with its PKCE verifier (RFC 7636): Google's
// POST to the token endpoint, Graph's GET of oauth/access_token. Neither
// carries an access token.
WebRequest googleCodeGrant(const Settings& settings, const std::string& code,
                           const std::string& redirectUri, const std::string& verifier);
WebRequest facebookCodeGrant(const RoadInput& in, const std::string& appId,
                             const std::string& redirectUri, const std::string& code,
                             const std::string& verifier);

} // namespace kova

#endif
