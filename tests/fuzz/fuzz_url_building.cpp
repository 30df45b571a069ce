// Tokens, cursors and paging tokens placed in a provider URL: whatever bytes
// they hold, every request keeps its scheme, host and path and exactly its
// own query parameters, and each value decodes back to the token. On the
// current road a Graph request's appsecret_proof is the proof of the token it
// carries, and a People API request carries the token in its one header only.
//
// Input: the access token, a NUL byte, the next-page token. Each request's
// answer is a connection that could not be made, so every call stops after
// its first request. The road (classic or current) is the api_mode setting
// of the run.

#include "fuzz_check.h"
#include "scripted_credrequest.h"
#include "url_parts.h"

#include "kova_socialaccount.h"
#include "settings.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kFacebookBase = "http://127.0.0.1/fb/";
const char* const kGoogleBase = "http://127.0.0.1/g/";
const char* const kPeopleBase = "http://127.0.0.1/people/";
const char* const kAppSecret = "fuzz-app-secret";

// What each call's first request must look like: its path and its query
// parameters, "$T" standing for the access token, "$N" for the next token
// (no parameter when it is empty) and "$P" for the token's appsecret_proof.
struct Expected {
    const char* call;
    const char* path;
    kova_fuzz::Params query;
    bool bearerOnly = false; // the token in "Authorization: Bearer", no other header
};

const std::vector<Expected> kClassic = {
    {"fb-check", "/fb/me", {{"access_token", "$T"}}},
    {"fb-profile", "/fb/me", {{"access_token", "$T"}}},
    {"fb-friends",
     "/fb/fql",
     {{"q", "SELECT uid, name, pic FROM user WHERE uid IN (SELECT uid2 FROM friend WHERE uid1 = "
            "me()) ORDER BY name"},
      {"access_token", "$T"}}},
    {"g-check", "/g/plus/v1/people/me", {{"access_token", "$T"}}},
    {"g-profile", "/g/plus/v1/people/me", {{"access_token", "$T"}}},
    {"g-friends",
     "/g/plus/v1/people/me/people/visible",
     {{"maxResults", "100"}, {"pageToken", "$N"}}},
};

const std::vector<Expected> kCurrent = {
    {"fb-check",
     "/fb/v26.0/me",
     {{"fields", "id"}, {"access_token", "$T"}, {"appsecret_proof", "$P"}}},
    {"fb-profile",
     "/fb/v26.0/me",
     {{"fields", "id,name"}, {"access_token", "$T"}, {"appsecret_proof", "$P"}}},
    {"fb-friends",
     "/fb/v26.0/me/friends",
     {{"fields", "id,name,picture"},
      {"limit", "100"},
      {"access_token", "$T"},
      {"appsecret_proof", "$P"},
      {"after", "$N"}}},
    {"g-check", "/people/v1/people/me", {{"personFields", "names"}}, true},
    {"g-profile", "/people/v1/people/me", {{"personFields", "names,photos"}}, true},
    {"g-friends",
     "/people/v1/people/me/connections",
     {{"personFields", "names,photos"}, {"pageSize", "100"}, {"pageToken", "$N"}},
     true},
};

// Worked out here with libcrypto, apart from the library's own code.
std::string proofOf(const std::string& token) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    FUZZ_CHECK(HMAC(EVP_sha256(), kAppSecret,
                    static_cast<int>(std::char_traits<char>::length(kAppSecret)),
                    reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest,
                    &length) != nullptr,
               "HMAC");
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

void checkRequest(const Expected& e, const kova_fuzz::SentRequest& r, const std::string& token,
                  const std::string& next) {
    FUZZ_CHECK(r.urlAccepted, "%s: URL refused: %s", e.call, r.url.c_str());
    const kova_fuzz::UrlParts u = kova_fuzz::urlParts(r.url);
    FUZZ_CHECK(u.parsed, "%s: bad URL %s", e.call, r.url.c_str());
    FUZZ_CHECK(u.scheme == "http" && u.host == "127.0.0.1", "%s: host", e.call);
    FUZZ_CHECK(u.path == e.path, "%s: path %s", e.call, u.path.c_str());
    FUZZ_CHECK(!u.hasFragment, "%s: fragment", e.call);
    FUZZ_CHECK(u.everyParamHasValue, "%s: parameter without a value: %s", e.call, r.url.c_str());
    kova_fuzz::Params want;
    for (const auto& [name, value] : e.query) {
        if (value == "$N" && next.empty()) continue; // no page asked for: no parameter
        want.emplace_back(name, value == "$T"   ? token
                                : value == "$N" ? next
                                : value == "$P" ? proofOf(token)
                                                : value);
    }
    // Providers read parameters by name: their order is no promise.
    kova_fuzz::Params got = u.query;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    FUZZ_CHECK(got == want, "%s: query parameters of %s", e.call, r.url.c_str());
    if (e.bearerOnly) {
        Json::Value headers(Json::objectValue);
        headers["Authorization"] = "Bearer " + token;
        FUZZ_CHECK(r.headers == headers, "%s: headers %s", e.call,
                   r.headers.toStyledString().c_str());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("KOVA_SOCIAL_FACEBOOK_API_URL", kFacebookBase, 1);
    setenv("KOVA_SOCIAL_GOOGLE_API_URL", kGoogleBase, 1);
    setenv("KOVA_SOCIAL_GOOGLE_PEOPLE_URL", kPeopleBase, 1);
    setenv("KOVA_SOCIAL_FACEBOOK_GRAPH_VERSION", "v26.0", 1);
    setenv("KOVA_SOCIAL_FACEBOOK_APP_SECRET", kAppSecret, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto nul = input.find('\0');
    const std::string token = input.substr(0, nul);
    const std::string next = nul == std::string::npos ? std::string() : input.substr(nul + 1);

    const bool current = kova::settings().apiMode == kova::ApiMode::Current;
    for (const Expected& e : current ? kCurrent : kClassic) {
        const bool google = e.call[0] == 'g';
        std::unique_ptr<KOVA::SocialAccount> account(
            google ? static_cast<KOVA::SocialAccount*>(new KOVA::Google())
                   : static_cast<KOVA::SocialAccount*>(new KOVA::Facebook()));
        Json::Value record;
        record["access_token"] = token;
        record["next_token"] = next;
        account->init(record);
        kova_fuzz::script({});
        Json::Value result;
        const std::string call = e.call;
        if (call.find("check") != std::string::npos) {
            account->isTokenValid();
        } else if (call.find("profile") != std::string::npos) {
            account->getUserInfo("50", result);
        } else {
            account->getFriendList(result);
        }
        FUZZ_CHECK(kova_fuzz::sent().size() == 1, "%s: %zu requests", e.call,
                   kova_fuzz::sent().size());
        checkRequest(e, kova_fuzz::sent()[0], token, next);
    }
    return 0;
}
