#include "probe.h"

#include "kovasocialaccount.h"
#include "providers/road_endpoints.h"

#include <curl/curl.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>

namespace tool {
namespace {

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct Answer {
    std::string date;
    std::size_t bodyBytes = 0;
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    const std::size_t n = size * count;
    std::string line(data, n);
    if (line.size() > 5 && (line.compare(0, 5, "Date:") == 0 || line.compare(0, 5, "date:") == 0)) {
        std::string value = line.substr(5);
        const auto first = value.find_first_not_of(" \t");
        const auto last = value.find_last_not_of(" \t\r\n");
        static_cast<Answer*>(user)->date =
            first == std::string::npos ? "" : value.substr(first, last - first + 1);
    }
    return n;
}

// The body is not needed; a large one ends the transfer.
std::size_t onBody(char*, std::size_t size, std::size_t count, void* user) {
    Answer* answer = static_cast<Answer*>(user);
    answer->bodyBytes += size * count;
    return answer->bodyBytes > (1u << 20) ? 0 : size * count;
}

void curlProbe(Probe& p, const kova::Settings& s) {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return;
    Answer answer;
    char errors[CURL_ERROR_SIZE] = "";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, p.endpoint.url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
#endif
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, s.timeoutSeconds);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!s.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, s.caFile.c_str());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errors);
    const std::time_t before = std::time(nullptr);
    const CURLcode result = curl_easy_perform(c);
    const std::time_t after = std::time(nullptr);

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (p.tls) {
        long verify = 0;
        curl_easy_getinfo(c, CURLINFO_SSL_VERIFYRESULT, &verify);
        if (status != 0) {
            p.tlsVerified = true;
            p.tlsResult = "verified";
        } else if (verify != 0) {
            p.tlsResult = X509_verify_cert_error_string(verify);
        } else if (result != CURLE_OK) {
            p.tlsResult = errors[0] != '\0' ? errors : curl_easy_strerror(result);
        }
    }
    if (!answer.date.empty()) {
        const time_t date = curl_getdate(answer.date.c_str(), nullptr);
        if (date != -1) {
            p.haveDate = true;
            // The answer was dated somewhere between the two readings.
            const std::time_t ours = before + (after - before) / 2;
            p.skewSeconds = static_cast<long long>(date) - static_cast<long long>(ours);
        }
    }
}

} // namespace

std::vector<Endpoint> roadEndpoints(const kova::Settings& s, const std::string& type) {
    // The library's own road tables: doctor asks what the library asks.
    std::vector<Endpoint> out;
    const auto add = [&](kova::Provider provider) {
        for (const kova::RoadEndpoint& e : kova::roadEndpoints(provider, s.apiMode))
            out.push_back({e.setting, e.url(s)});
    };
    if (type.empty() || type == "Facebook") add(kova::Provider::Facebook);
    if (type.empty() || type == "Google") add(kova::Provider::Google);
    return out;
}

Probe probe(const Endpoint& endpoint, const kova::Settings& s) {
    Probe p;
    p.endpoint = endpoint;
    p.tls = endpoint.url.compare(0, 8, "https://") == 0;
    KOVA::CredRequest request;
    if (!request.SetURL(endpoint.url)) {
        p.error = request.GetError();
        return p;
    }
    if (request.Process(false, 0) || request.GetError() == KOVA::CRED_ERR_TOKEN_REFUSED) {
        p.answered = true;
        p.status = request.GetStatus();
    } else {
        p.error = request.GetError();
    }
    curlProbe(p, s);
    return p;
}

std::string remedy(int error) {
    switch (error) {
    case KOVA::CRED_ERR_INVALID_URL:
        return "use an https:// URL (plain http:// only to a loopback host)";
    case KOVA::CRED_ERR_CONNECT:
        return "check the host name, DNS, the route and the firewall";
    case KOVA::CRED_ERR_TLS:
        return "check ca_file and the clock; the provider's certificate must verify";
    case KOVA::CRED_ERR_TIMEOUT:
        return "the provider did not answer within timeout_seconds: check the network or a proxy";
    case KOVA::CRED_ERR_TRANSFER:
        return "the connection broke: check a proxy or firewall between here and the provider";
    default:
        return "check the URL and the network";
    }
}

} // namespace tool
