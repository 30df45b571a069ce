#ifndef KOVA_ROADS_H
#define KOVA_ROADS_H

// The two roads: which request each provider operation sends, and which
// reader reads its answer. The classic road is the providers' original APIs
// (FQL, the Google+ people API), the current road today's (Graph API with
// versioned paths and cursors, the People API). Everything else (failure
// mapping, the friend-list shape, the refresh) is shared (decisions.h).

#include "answers/answers.h"
#include "answers/friend_list.h"
#include "exchange.h"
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
};

struct GoogleRoad {
    const char* name;
    std::string (*apiUrl)(const Settings&); // the account's base URL on this road
    WebRequest (*probe)(const RoadInput&);
    WebRequest (*profile)(const RoadInput&);
    ProfileReader readProfile;
    WebRequest (*friends)(const RoadInput&);
    ListReader readFriends;
};

const FacebookRoad& facebookRoad(ApiMode mode);
const GoogleRoad& googleRoad(ApiMode mode);

// The OAuth 2.0 refresh-token grant, the same on both roads.
WebRequest googleTokenRefresh(const Settings& settings, const std::string& refreshToken);

// Linking and unlinking on the current road.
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

} // namespace kova

#endif
