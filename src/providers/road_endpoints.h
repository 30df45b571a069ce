#ifndef KOVA_ROAD_ENDPOINTS_H
#define KOVA_ROAD_ENDPOINTS_H

// The endpoints each provider's requests start at on each road, by the
// setting that names them. Part of the road tables (roads.h), and written
// as header-only data so that kova-social's doctor, which links only the
// exported interface, checks exactly the endpoints the library asks.

#include "settings.h"

#include <cstddef>
#include <string>

namespace kova {

enum class Provider { Facebook, Google };

// One endpoint: the settings key it comes from and the URL the requests
// start with, under the given settings.
struct RoadEndpoint {
    const char* setting;
    std::string (*url)(const Settings&);
};

struct RoadEndpoints {
    const RoadEndpoint* list;
    std::size_t count;
    const RoadEndpoint* begin() const { return list; }
    const RoadEndpoint* end() const { return list + count; }
};

namespace endpoints {

inline std::string facebookApi(const Settings& s) {
    return s.facebookApiUrl;
}
// The Graph API's versioned paths.
inline std::string facebookGraph(const Settings& s) {
    if (s.facebookGraphVersion.empty()) return s.facebookApiUrl;
    return s.facebookApiUrl + s.facebookGraphVersion + "/";
}
inline std::string googleApi(const Settings& s) {
    return s.googleApiUrl;
}
inline std::string googlePeople(const Settings& s) {
    return s.googlePeopleUrl;
}
inline std::string googleToken(const Settings& s) {
    return s.googleTokenUrl;
}
inline std::string googleTokeninfo(const Settings& s) {
    return s.googleTokeninfoUrl;
}
inline std::string googleRevoke(const Settings& s) {
    return s.googleRevokeUrl;
}

inline constexpr RoadEndpoint kFacebookClassic[] = {{"facebook_api_url", facebookApi}};
inline constexpr RoadEndpoint kFacebookCurrent[] = {{"facebook_api_url", facebookGraph}};
inline constexpr RoadEndpoint kGoogleClassic[] = {{"google_api_url", googleApi},
                                                  {"google_token_url", googleToken}};
inline constexpr RoadEndpoint kGoogleCurrent[] = {{"google_people_url", googlePeople},
                                                  {"google_token_url", googleToken},
                                                  {"google_tokeninfo_url", googleTokeninfo},
                                                  {"google_revoke_url", googleRevoke}};

template <std::size_t N>
constexpr RoadEndpoints all(const RoadEndpoint (&list)[N]) {
    return RoadEndpoints{list, N};
}

} // namespace endpoints

// The endpoints of one provider on one road: what its road table holds.
constexpr RoadEndpoints roadEndpoints(Provider provider, ApiMode mode) {
    const bool current = mode == ApiMode::Current;
    if (provider == Provider::Facebook)
        return endpoints::all(current ? endpoints::kFacebookCurrent : endpoints::kFacebookClassic);
    return current ? endpoints::all(endpoints::kGoogleCurrent)
                   : endpoints::all(endpoints::kGoogleClassic);
}

} // namespace kova

#endif
