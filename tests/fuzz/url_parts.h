#ifndef KOVA_FUZZ_URL_PARTS_H
#define KOVA_FUZZ_URL_PARTS_H

// A request URL taken apart by libcurl's own URL parser (what the real web
// request component hands it to), so a harness checks what a server would
// see, not what the library meant to build.

#include "fuzz_check.h"

#include <curl/curl.h>

#include <string>
#include <utility>
#include <vector>

namespace kova_fuzz {

using Params = std::vector<std::pair<std::string, std::string>>;

struct UrlParts {
    bool parsed = false;
    std::string scheme, host, path;
    bool hasFragment = false;
    bool everyParamHasValue = true; // false: an item without "="
    Params query;                   // names as sent, values percent-decoded
};

inline std::string percentDecode(const std::string& text) {
    int n = 0;
    char* out = curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &n);
    FUZZ_CHECK(out != nullptr, "unescape");
    std::string s(out, static_cast<std::size_t>(n));
    curl_free(out);
    return s;
}

inline UrlParts urlParts(const std::string& url) {
    UrlParts p;
    CURLU* h = curl_url();
    FUZZ_CHECK(h != nullptr, "curl_url");
    const auto part = [h](CURLUPart which, std::string& out) {
        char* text = nullptr;
        if (curl_url_get(h, which, &text, 0) != CURLUE_OK) return false;
        out = text;
        curl_free(text);
        return true;
    };
    if (curl_url_set(h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        p.parsed = true;
        part(CURLUPART_SCHEME, p.scheme);
        part(CURLUPART_HOST, p.host);
        part(CURLUPART_PATH, p.path);
        std::string fragment, query;
        p.hasFragment = part(CURLUPART_FRAGMENT, fragment);
        if (part(CURLUPART_QUERY, query)) {
            for (std::size_t at = 0; at <= query.size();) {
                auto amp = query.find('&', at);
                if (amp == std::string::npos) amp = query.size();
                const std::string item = query.substr(at, amp - at);
                const auto eq = item.find('=');
                if (eq == std::string::npos) {
                    p.everyParamHasValue = false;
                    p.query.emplace_back(item, std::string());
                } else {
                    p.query.emplace_back(item.substr(0, eq), percentDecode(item.substr(eq + 1)));
                }
                at = amp + 1;
            }
        }
    }
    curl_url_cleanup(h);
    return p;
}

} // namespace kova_fuzz

#endif
