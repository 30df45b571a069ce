#ifndef KOVA_BENCH_WORLD_H
#define KOVA_BENCH_WORLD_H

// What the benchmarks run against: the TLS server on 127.0.0.1 answering as
// both providers, the library's settings pointed at it, a token record per
// provider in the account database, and the naive client that the whole call
// is measured against.

#include "tls_server.h"

#include <curl/curl.h>
#include <json/value.h>

#include <cstddef>
#include <memory>
#include <string>

namespace kovabench {

// Provider answers of `people` entries, shaped and sized as the providers'
// own (about 240 bytes an entry, so 100 people make some 24 KB).
std::string facebookFriendsAnswer(int people);
std::string googlePeopleAnswer(int people);
// The current road's answers: Graph's me/friends page and the People API's
// connections, each as its API gives them (picture objects, metadata, paging).
std::string graphFriendsAnswer(int people);
std::string peopleConnectionsAnswer(int people);
// The profile answers of getUserInfo, per road.
std::string facebookProfileAnswer();   // Graph "me", both roads
std::string googlePlusProfileAnswer(); // classic road
std::string peopleProfileAnswer();     // current road

enum class Provider { Facebook, Google };
const char* providerName(Provider p);

class World {
public:
    // Built on first use, before any library call: the library reads its
    // settings once per process.
    static World& get();

    TlsServer& server() { return _server; }
    // The account request of the bench user of `p`, whose record is stored.
    const Json::Value& request(Provider p) const;
    // The raw URLs of the two requests of a whole call, for the naive client.
    const std::string& checkUrl(Provider p) const;
    const std::string& listUrl(Provider p) const;
    const std::string& accessToken(Provider p) const;
    const std::string& caFile() const { return _caFile; }
    const std::string& databasePath() const { return _databasePath; }

    ~World();

private:
    World();
    std::string _dir;
    std::string _caFile;
    std::string _databasePath;
    TlsServer _server;
    Json::Value _requests[2];
    std::string _checkUrls[2], _listUrls[2], _tokens[2];
};

// createSocialAccount then getFriendList, as a caller makes them. True when
// the list came back with its entries.
bool libraryWholeCall(Provider p);

// The same two requests with plain libcurl, one reused handle per thread,
// the answer parsed and normalised with jsoncpp.
bool naiveWholeCall(Provider p);

// The naive client's two requests alone, the answer left unread: the part of
// a whole call that every client pays (TLS, HTTP, the kernel's loopback, the
// server), which bounds how far below the naive client any client can go.
bool naiveRequests(Provider p);

// The process's resident memory, in KiB.
long residentKiB();

// The naive client's plain libcurl pieces, shared by every benchmark that
// measures against it: a body collector and the handles' deleters.
inline std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}
struct CurlCleanup {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The naive client's reused handle: plain GETs trusting `caFile`, each
// answer's body in `body`.
struct NaiveHandle {
    std::unique_ptr<CURL, CurlCleanup> handle;
    std::string body;

    explicit NaiveHandle(const std::string& caFile) : handle(curl_easy_init()) {
        CURL* h = handle.get();
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    }

    // True on a 200 answer.
    bool get(const std::string& url, curl_slist* headers = nullptr) {
        CURL* h = handle.get();
        body.clear();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        long status = 0;
        return curl_easy_perform(h) == CURLE_OK &&
               curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    }
};

} // namespace kovabench

#endif
