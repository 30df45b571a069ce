#include "loopback.h"

#include "platform/curl_handles.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

namespace kova {

bool isLoopbackHost(const std::string& host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        const std::string inner = host.substr(1, host.size() - 2);
        in6_addr a6{};
        return inet_pton(AF_INET6, inner.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
    }
    in_addr a4{};
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1) {
        return (ntohl(a4.s_addr) >> 24) == 127;
    }
    return strcasecmp(host.c_str(), "localhost") == 0;
}

bool secureOrLoopbackUrl(const std::string& url) {
    const CurlUrl parsed(curl_url());
    if (!parsed || url.empty() || url.find('\0') != std::string::npos ||
        curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    char* raw = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return false;
    const CurlString scheme(raw);
    raw = nullptr;
    if (strcasecmp(scheme.get(), "https") == 0) return true;
    if (strcasecmp(scheme.get(), "http") != 0) return false;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) return false;
    const CurlString host(raw);
    return isLoopbackHost(host.get());
}

} // namespace kova
