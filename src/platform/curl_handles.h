#ifndef KOVA_PLATFORM_CURL_HANDLES_H
#define KOVA_PLATFORM_CURL_HANDLES_H

// Owners of what libcurl hands out, one deleter type each, for every unit
// that calls it.

#include <curl/curl.h>

#include <memory>

namespace kova {

struct CurlEasyCleanup {
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct CurlMultiCleanup {
    void operator()(CURLM* m) const noexcept { curl_multi_cleanup(m); }
};
struct CurlFree {
    void operator()(char* p) const noexcept { curl_free(p); }
};
struct CurlUrlCleanup {
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
struct CurlSlistFree {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;        // curl_easy_init
using CurlMulti = std::unique_ptr<CURLM, CurlMultiCleanup>;     // curl_multi_init
using CurlString = std::unique_ptr<char, CurlFree>;             // curl_easy_escape, curl_url_get
using CurlUrl = std::unique_ptr<CURLU, CurlUrlCleanup>;         // curl_url
using CurlHeaders = std::unique_ptr<curl_slist, CurlSlistFree>; // curl_slist_append

} // namespace kova

#endif
