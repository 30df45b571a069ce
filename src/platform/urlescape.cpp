#include "urlescape.h"

#include "platform/curl_handles.h"

#include <curl/curl.h>

#include <climits>

namespace kova {

std::string withQueryValue(std::string url, const std::string& value) {
    if (value.empty()) return url;
    if (value.size() > static_cast<std::size_t>(INT_MAX)) return std::string();
    // libcurl keeps exactly the unreserved characters of RFC 3986; its handle
    // argument has been unused since 7.82.
    const CurlString escaped(
        curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size())));
    if (!escaped) return std::string();
    url += escaped.get();
    return url;
}

} // namespace kova
