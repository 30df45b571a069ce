#include "probe.h"

#include "kovasocialaccount.h"

#include "output.h"
#include "settings_view.h"

#include <curl/curl.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>

namespace tool {
namespace {

// A provider whose Date is further off than this points at our clock.
constexpr long long kClockToleranceSeconds = 60;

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
    const bool current = s.apiMode == kova::ApiMode::Current;
    std::vector<Endpoint> out;
    if (type.empty() || type == "Facebook") {
        std::string graph = s.facebookApiUrl;
        if (current && !s.facebookGraphVersion.empty()) graph += s.facebookGraphVersion + "/";
        out.push_back({"facebook_api_url", graph});
    }
    if (type.empty() || type == "Google") {
        if (current)
            out.push_back({"google_people_url", s.googlePeopleUrl});
        else
            out.push_back({"google_api_url", s.googleApiUrl});
        out.push_back({"google_token_url", s.googleTokenUrl});
        if (current) {
            out.push_back({"google_tokeninfo_url", s.googleTokeninfoUrl});
            out.push_back({"google_revoke_url", s.googleRevokeUrl});
        }
    }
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

void endpointFindings(const kova::Settings& s, Findings& f) {
    bool dated = false;
    long long worst = 0;
    std::string worstUrl;
    for (const Endpoint& e : roadEndpoints(s, "")) {
        const Probe p = probe(e, s);
        const std::string name = e.setting + " " + printable(e.url);
        if (p.haveDate) {
            const long long skew = p.skewSeconds < 0 ? -p.skewSeconds : p.skewSeconds;
            if (!dated || skew > worst) {
                worst = skew;
                worstUrl = e.url;
            }
            dated = true;
        }
        if (p.answered) {
            std::string detail = name + " answers (HTTP " + std::to_string(p.status) + ")";
            detail += p.tls ? ", TLS " + p.tlsResult : ", plain http (loopback)";
            f.add("provider", Level::Ok, detail);
            continue;
        }
        std::string detail =
            name + ": " + std::to_string(p.error) + " " + KOVA::CredRequestErrorName(p.error);
        if (p.tls && !p.tlsResult.empty()) detail += "; TLS: " + printable(p.tlsResult);
        f.add("provider", Level::Problem, detail, remedy(p.error));
    }
    if (!dated)
        f.add("clock", Level::Warning, "no provider answered with a Date: the clock is unchecked",
              "make sure the appliance keeps time (NTP)");
    else if (worst > kClockToleranceSeconds)
        f.add("clock", Level::Problem,
              "off by " + std::to_string(worst) + " s against " + printable(worstUrl) +
                  "'s Date: TLS and token expiry depend on it",
              "set the clock (NTP, or date -s)");
    else
        f.add("clock", Level::Ok,
              "within " + std::to_string(worst) + " s of the providers' Date headers");
}

Json::Value unansweredEndpoints(const std::string& type) {
    const kova::Settings s = loadSettings().report.settings;
    Json::Value causes(Json::arrayValue);
    for (const Endpoint& e : roadEndpoints(s, type)) {
        const Probe p = probe(e, s);
        if (p.answered) continue;
        Json::Value cause(Json::objectValue);
        cause["endpoint"] = e.setting;
        cause["url"] = e.url;
        cause["error"] = p.error;
        cause["name"] = KOVA::CredRequestErrorName(p.error);
        if (p.tls && !p.tlsResult.empty()) cause["tls"] = p.tlsResult;
        cause["fix"] = remedy(p.error);
        causes.append(cause);
    }
    return causes;
}

} // namespace tool
