#include "providers/roads.h"

#include "kova_socialaccount.h"

#include "platform/hmac.h"
#include "platform/urlescape.h"

namespace kova {
namespace {

// Every token, cursor and paging token goes into a URL percent-encoded. The
// encoding can fail (out of memory): the URL is then "", which SetURL refuses.
std::string withParam(const std::string& url, const char* name, const std::string& value) {
    if (url.empty()) return url;
    return withQueryValue(url + "&" + name + "=", value);
}

WebRequest get(std::string url) {
    WebRequest r;
    r.url = std::move(url);
    return r;
}

// ---------------------------------------------------------------- classic road

namespace classic {

// Facebook: the "me" object and one FQL query, the token in the URL.
constexpr const char* kFriendQuery = "fql?q=SELECT%20uid,%20name,%20pic%20FROM%20user%20"
                                     "WHERE%20uid%20IN%20(SELECT%20uid2%20FROM%20friend%20WHERE%"
                                     "20uid1%20=%20me())%20ORDER%20BY%20name";

WebRequest facebookMe(const RoadInput& in) {
    return get(withQueryValue(in.apiUrl + "me?access_token=", in.accessToken));
}

std::string facebookPictureBase(const RoadInput& in) {
    return in.apiUrl;
}

WebRequest facebookFriends(const RoadInput& in) {
    return get(withQueryValue(in.apiUrl + kFriendQuery + "&access_token=", in.accessToken));
}

// Google+: the token in the URL for the person, in a header for the list.
std::string googleApiUrl(const Settings& s) {
    return s.googleApiUrl;
}

WebRequest googleMe(const RoadInput& in) {
    return get(withQueryValue(in.apiUrl + "plus/v1/people/me?access_token=", in.accessToken));
}

WebRequest googlePeople(const RoadInput& in) {
    std::string url = in.apiUrl + "plus/v1/people/me/people/visible?maxResults=100";
    if (!in.nextToken.empty()) url = withParam(url, "pageToken", in.nextToken);
    WebRequest r = get(std::move(url));
    r.headers = Json::Value(Json::objectValue);
    r.headers["Authorization"] = "Bearer " + in.accessToken;
    r.headers["X-JavaScript-User-Agent"] = "Google APIs Explore";
    return r;
}

} // namespace classic

// ---------------------------------------------------------------- current road

namespace current {

// Graph API: versioned paths; every request carries the token and, when the
// app has a secret, appsecret_proof (Facebook refuses calls without it when
// the app requires it).
std::string graphBase(const RoadInput& in) {
    if (in.facebookGraphVersion.empty()) return in.apiUrl;
    return in.apiUrl + in.facebookGraphVersion + "/";
}

std::string graphUrl(const RoadInput& in, const std::string& pathAndQuery) {
    std::string url = withParam(graphBase(in) + pathAndQuery, "access_token", in.accessToken);
    if (url.empty() || in.facebookAppSecret.empty()) return url;
    const std::string proof = hmacSha256Hex(in.facebookAppSecret, in.accessToken);
    if (proof.empty()) return std::string(); // never a request without its proof
    return url + "&appsecret_proof=" + proof;
}

// A Graph URL carrying `token` as its access token (and its proof).
std::string graphUrlWithToken(const RoadInput& in, const std::string& pathAndQuery,
                              const std::string& token) {
    RoadInput with = in;
    with.accessToken = token;
    return graphUrl(with, pathAndQuery);
}

WebRequest facebookCheck(const RoadInput& in) {
    return get(graphUrl(in, "me?fields=id"));
}

WebRequest facebookMe(const RoadInput& in) {
    return get(graphUrl(in, "me?fields=id,name"));
}

WebRequest facebookFriends(const RoadInput& in) {
    std::string url = graphUrl(in, "me/friends?fields=id,name,picture&limit=100");
    if (!in.nextToken.empty()) url = withParam(url, "after", in.nextToken);
    return get(std::move(url));
}

// People API: the token only ever in the Authorization header.
std::string peopleApiUrl(const Settings& s) {
    return s.googlePeopleUrl;
}

WebRequest people(std::string url, const RoadInput& in) {
    WebRequest r = get(std::move(url));
    r.headers = Json::Value(Json::objectValue);
    r.headers["Authorization"] = "Bearer " + in.accessToken;
    return r;
}

WebRequest googleProbe(const RoadInput& in) {
    return people(in.apiUrl + "v1/people/me?personFields=names", in);
}

WebRequest googleMe(const RoadInput& in) {
    return people(in.apiUrl + "v1/people/me?personFields=names,photos", in);
}

WebRequest googleConnections(const RoadInput& in) {
    std::string url = in.apiUrl + "v1/people/me/connections?personFields=names,photos&pageSize=100";
    if (!in.nextToken.empty()) url = withParam(url, "pageToken", in.nextToken);
    return people(std::move(url), in);
}

} // namespace current

// The road tables. Every road-specific choice is an entry here; the
// providers only ever ask the table.

const FacebookRoad kFacebookClassic = {
    "classic",
    classic::facebookMe, // token check
    classic::facebookMe, // profile
    readGraphProfile,    //
    classic::facebookPictureBase,
    classic::facebookFriends, // FQL
    readFqlFriends,
    nullptr, // linking: the token check vouches
    nullptr,
    nullptr, // no revocation
    roadEndpoints(Provider::Facebook, ApiMode::Classic),
};

const FacebookRoad kFacebookCurrent = {
    "current",
    current::facebookCheck,   // me?fields=id
    current::facebookMe,      // me?fields=id,name
    readGraphProfile,         //
    current::graphBase,       // picture under the versioned path
    current::facebookFriends, // me/friends, cursor paging
    readGraphFriends,
    facebookDebugToken,
    facebookTokenExchange,
    facebookRevoke, // DELETE me/permissions
    roadEndpoints(Provider::Facebook, ApiMode::Current),
};

const GoogleRoad kGoogleClassic = {
    "classic",
    classic::googleApiUrl,
    classic::googleMe,     // probe: the same request as the profile
    classic::googleMe,     // profile
    readGooglePlusProfile, //
    classic::googlePeople, // people/visible, pageToken paging
    readGooglePlusPeople,
    googleTokenRefresh,
    nullptr, // linking: the token check (and its renewal) vouches
    nullptr, // no revocation
    roadEndpoints(Provider::Google, ApiMode::Classic),
};

const GoogleRoad kGoogleCurrent = {
    "current",
    current::peopleApiUrl,
    current::googleProbe,       // people/me?personFields=names
    current::googleMe,          // people/me?personFields=names,photos
    readPeopleApiProfile,       //
    current::googleConnections, // people/me/connections, pageToken paging
    readPeopleConnections,
    googleTokenRefresh,
    googleTokenInfo,
    googleRevoke,
    roadEndpoints(Provider::Google, ApiMode::Current),
};

} // namespace

RoadInput roadInput(const KOVA::SocialAccount& account, const Settings& settings) {
    return RoadInput{account._apiUrl, account._accessToken, account._nextToken,
                     settings.facebookGraphVersion, settings.facebookAppSecret};
}

const FacebookRoad& facebookRoad(ApiMode mode) {
    return mode == ApiMode::Current ? kFacebookCurrent : kFacebookClassic;
}

const GoogleRoad& googleRoad(ApiMode mode) {
    return mode == ApiMode::Current ? kGoogleCurrent : kGoogleClassic;
}

WebRequest googleTokenRefresh(const Settings& settings, const std::string& refreshToken) {
    WebRequest r = get(settings.googleTokenUrl);
    r.form = Json::Value(Json::objectValue);
    r.form["client_id"] = settings.googleClientId;
    r.form["client_secret"] = settings.googleClientSecret;
    r.form["refresh_token"] = refreshToken;
    r.form["grant_type"] = "refresh_token";
    return r;
}

WebRequest googleTokenInfo(const Settings& settings, const std::string& accessToken) {
    WebRequest r = get(settings.googleTokeninfoUrl);
    r.form = Json::Value(Json::objectValue);
    r.form["access_token"] = accessToken;
    return r;
}

WebRequest googleRevoke(const Settings& settings, const std::string& token) {
    WebRequest r = get(settings.googleRevokeUrl);
    r.form = Json::Value(Json::objectValue);
    r.form["token"] = token;
    return r;
}

WebRequest facebookDebugToken(const RoadInput& in, const std::string& appId,
                              const std::string& inputToken) {
    const std::string query = withQueryValue("debug_token?input_token=", inputToken);
    if (query.empty()) return get(std::string());
    return get(current::graphUrlWithToken(in, query, appId + "|" + in.facebookAppSecret));
}

WebRequest facebookTokenExchange(const RoadInput& in, const std::string& appId,
                                 const std::string& shortLivedToken) {
    std::string url = current::graphBase(in) + "oauth/access_token?grant_type=fb_exchange_token";
    url = withParam(url, "client_id", appId);
    url = withParam(url, "client_secret", in.facebookAppSecret);
    url = withParam(url, "fb_exchange_token", shortLivedToken);
    return get(std::move(url));
}

WebRequest googleCodeGrant(const Settings& settings, const std::string& code,
                           const std::string& redirectUri, const std::string& verifier) {
    WebRequest r = get(settings.googleTokenUrl);
    r.form = Json::Value(Json::objectValue);
    r.form["grant_type"] = "authorization_code";
    r.form["code"] = code;
    r.form["redirect_uri"] = redirectUri;
    r.form["client_id"] = settings.googleClientId;
    r.form["client_secret"] = settings.googleClientSecret;
    r.form["code_verifier"] = verifier;
    return r;
}

WebRequest facebookCodeGrant(const RoadInput& in, const std::string& appId,
                             const std::string& redirectUri, const std::string& code,
                             const std::string& verifier) {
    std::string url =
        withQueryValue(current::graphBase(in) + "oauth/access_token?client_id=", appId);
    url = withParam(url, "redirect_uri", redirectUri);
    url = withParam(url, "client_secret", in.facebookAppSecret);
    url = withParam(url, "code", code);
    url = withParam(url, "code_verifier", verifier);
    return get(std::move(url));
}

WebRequest facebookRevoke(const RoadInput& in) {
    std::string url =
        withQueryValue(current::graphBase(in) + "me/permissions?access_token=", in.accessToken);
    if (!url.empty() && !in.facebookAppSecret.empty()) {
        const std::string proof = hmacSha256Hex(in.facebookAppSecret, in.accessToken);
        url = proof.empty() ? std::string() : url + "&appsecret_proof=" + proof;
    }
    WebRequest r = get(std::move(url));
    r.method = "DELETE";
    return r;
}

} // namespace kova
