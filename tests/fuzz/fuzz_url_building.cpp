// Tokens, cursors and paging tokens placed in a provider URL: whatever bytes
// they hold, every request keeps its scheme, host and path and exactly its
// own query parameters, and each value decodes back to the token.
//
// Input: the access token, a NUL byte, the next-page token. Each request's
// answer is a connection that could not be made, so every call stops after
// its first request.

#include "fuzz_check.h"
#include "scripted_credrequest.h"

#include "kova_socialaccount.h"

#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kFacebookBase = "http://127.0.0.1/fb/";
const char* const kGoogleBase = "http://127.0.0.1/g/";

// What each call's first request must look like: its path and its query
// parameters, "$T" standing for the access token and "$N" for the next token.
struct Expected {
    const char* call;
    const char* path;
    std::vector<std::pair<std::string, std::string>> query;
};

// The classic road; the current road's requests go beside them as their own table.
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
    {"g-friends", "/g/plus/v1/people/me/people/visible", {{"maxResults", "100"}, {"pageToken", "$N"}}},
};

struct CurlUrl {
    CURLU* h = curl_url();
    ~CurlUrl() { curl_url_cleanup(h); }
    std::string part(CURLUPart which, unsigned flags = 0) {
        char* text = nullptr;
        if (curl_url_get(h, which, &text, flags) != CURLUE_OK) return std::string("<none>");
        std::string s(text);
        curl_free(text);
        return s;
    }
};

std::string decode(const std::string& text) {
    int n = 0;
    char* out = curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &n);
    FUZZ_CHECK(out != nullptr, "unescape");
    std::string s(out, static_cast<std::size_t>(n));
    curl_free(out);
    return s;
}

void checkRequest(const Expected& e, const kova_fuzz::SentRequest& r, const std::string& token,
                  const std::string& next) {
    FUZZ_CHECK(r.urlAccepted, "%s: URL refused: %s", e.call, r.url.c_str());
    CurlUrl u;
    FUZZ_CHECK(curl_url_set(u.h, CURLUPART_URL, r.url.c_str(), 0) == CURLUE_OK, "%s: bad URL %s",
               e.call, r.url.c_str());
    FUZZ_CHECK(u.part(CURLUPART_SCHEME) == "http" && u.part(CURLUPART_HOST) == "127.0.0.1",
               "%s: host", e.call);
    FUZZ_CHECK(u.part(CURLUPART_PATH) == e.path, "%s: path %s", e.call,
               u.part(CURLUPART_PATH).c_str());
    FUZZ_CHECK(u.part(CURLUPART_FRAGMENT) == "<none>", "%s: fragment", e.call);
    const std::string query = u.part(CURLUPART_QUERY);
    std::vector<std::pair<std::string, std::string>> got;
    for (std::size_t at = 0; at <= query.size();) {
        auto amp = query.find('&', at);
        if (amp == std::string::npos) amp = query.size();
        const std::string item = query.substr(at, amp - at);
        const auto eq = item.find('=');
        FUZZ_CHECK(eq != std::string::npos, "%s: parameter without a value: %s", e.call,
                   r.url.c_str());
        got.emplace_back(item.substr(0, eq), decode(item.substr(eq + 1)));
        at = amp + 1;
    }
    std::vector<std::pair<std::string, std::string>> want;
    for (const auto& [name, value] : e.query) {
        if (value == "$N" && next.empty()) continue; // no page asked for: no parameter
        want.emplace_back(name, value == "$T" ? token : value == "$N" ? next : value);
    }
    FUZZ_CHECK(got == want, "%s: query parameters of %s", e.call, r.url.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("KOVA_SOCIAL_FACEBOOK_API_URL", kFacebookBase, 1);
    setenv("KOVA_SOCIAL_GOOGLE_API_URL", kGoogleBase, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto nul = input.find('\0');
    const std::string token = input.substr(0, nul);
    const std::string next = nul == std::string::npos ? std::string() : input.substr(nul + 1);

    for (const Expected& e : kClassic) {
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
        FUZZ_CHECK(!kova_fuzz::sent().empty(), "%s: no request", e.call);
        checkRequest(e, kova_fuzz::sent()[0], token, next);
    }
    return 0;
}
