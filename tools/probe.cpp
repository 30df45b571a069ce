/*
 * Sends a request to each provider endpoint at the same time and turns the outcomes into findings
 * or JSON causes. roadEndpoints picks the URLs; probeAll prepares a curl handle for each, runs
 * them in one multi handle and passes every result to a callback. conclude translates a finished
 * transfer into a Probe: answered or an error, the TLS verdict and the clock difference.
 * endpointFindings reports all of that to doctor, while unansweredEndpoints returns only the
 * failures. The handles hold pointers into their Asked objects, so these must stay in place until
 * the transfers are over.
 */
#include "probe.h"

#include "kovasocialaccount.h"
#include "providers/road_endpoints.h"

#include "output.h"
#include "platform/credrequest_outcome.h"
#include "platform/curl_handles.h"
#include "settings_view.h"

#include <curl/curl.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <utility>

namespace tool {
namespace {

// A provider whose Date is further off than this points at our clock.
constexpr long long kClockToleranceSeconds = 60;

using kova::CurlEasy;
using kova::CurlMulti;

// The body is not needed: this much shows that an answer came.
constexpr std::size_t kBodyKept = 64 * 1024;

// One endpoint's transfer and what it brought.
struct Asked {
    // libcurl is given this object's address for its callbacks, its error buffer and its private
    // pointer, so it must not be moved or copied once prepare has run.
    Probe probe;
    CurlEasy handle;
    std::string date;
    std::size_t bodyBytes = 0;
    // Set when onBody itself stopped the transfer, so that conclude does not take the resulting
    // curl error for a failure.
    bool capped = false;
    std::time_t started = 0;
    char errors[CURL_ERROR_SIZE] = "";
};

// libcurl passes one header line at a time, without a terminating null, hence the string built
// from the length. The value is trimmed of blanks and the line end. Returning anything but n would
// abort the transfer.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    const std::size_t n = size * count;
    std::string line(data, n);
    if (line.size() > 5 && (line.compare(0, 5, "Date:") == 0 || line.compare(0, 5, "date:") == 0)) {
        std::string value = line.substr(5);
        const auto first = value.find_first_not_of(" \t");
        const auto last = value.find_last_not_of(" \t\r\n");
        static_cast<Asked*>(user)->date =
            first == std::string::npos ? "" : value.substr(first, last - first + 1);
    }
    return n;
}

std::size_t onBody(char*, std::size_t size, std::size_t count, void* user) {
    Asked* asked = static_cast<Asked*>(user);
    asked->bodyBytes += size * count;
    // Exactly 65536 bytes still pass. Beyond that, returning 0 tells libcurl that the data was not
    // taken, which ends the transfer with a write error.
    if (asked->bodyBytes <= kBodyKept) return size * count;
    asked->capped = true;
    return 0;
}

// The options the web request component sets on its own requests (set here
// again: its setup is its own), and this probe's callbacks.
bool prepare(Asked& a, const kova::Settings& s) {
    a.handle.reset(curl_easy_init());
    CURL* c = a.handle.get();
    if (c == nullptr) return false;
    curl_easy_setopt(c, CURLOPT_URL, a.probe.endpoint.url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
    // This option exists from libcurl 7.85.0 on, hence the version test around it.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
#endif
    // A redirect is an answer in itself; following it would report on some other URL.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, s.timeoutSeconds);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // With no ca_file set, libcurl's default trust store stays in use.
    if (!s.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, s.caFile.c_str());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &a);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &a);
    // The buffer starts out empty, so conclude can tell whether libcurl wrote a message into it.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, a.errors);
    // Lets Transfers::run find the Asked that belongs to a finished handle.
    curl_easy_setopt(c, CURLOPT_PRIVATE, &a);
    return true;
}

// What the ended transfer says, in the web request component's terms.
void conclude(Asked& a, CURLcode result) {
    Probe& p = a.probe;
    CURL* c = a.handle.get();
    const std::time_t ended = std::time(nullptr);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    kova::Transfer transfer;
    // A transfer cut short by onBody did bring an answer, so its write error is replaced by
    // CURLE_OK before it is judged.
    transfer.code = a.capped ? CURLE_OK : result;
    transfer.status = status;
    const int error = kova::requestOutcome(transfer, std::string(), false).error;
    // A refused token counts as answered: the endpoint was reached and replied, which is what the
    // probe asks.
    if (error == KOVA::CRED_ERR_NONE || error == KOVA::CRED_ERR_TOKEN_REFUSED) {
        p.answered = true;
        p.status = status;
    } else {
        p.error = error;
    }
    p.caFileMissing = result == CURLE_SSL_CACERT_BADFILE;
    if (p.tls) {
        long verify = 0;
        curl_easy_getinfo(c, CURLINFO_SSL_VERIFYRESULT, &verify);
        // An HTTP status over https can only arrive after the handshake, and prepare has made
        // verification a condition of that. Without a status, the certificate's own verify error
        // is preferred, then libcurl's message for this transfer, then the general text for the
        // code.
        if (status != 0) {
            p.tlsVerified = true;
            p.tlsResult = "verified";
        } else if (verify != 0) {
            p.tlsResult = X509_verify_cert_error_string(verify);
        } else if (result != CURLE_OK) {
            p.tlsResult = a.errors[0] != '\0' ? a.errors : curl_easy_strerror(result);
        }
    }
    if (!a.date.empty()) {
        // curl_getdate gives -1 for a date it cannot parse; the probe then counts as having none.
        const time_t date = curl_getdate(a.date.c_str(), nullptr);
        if (date != -1) {
            p.haveDate = true;
            // The answer was dated somewhere between the two readings.
            const std::time_t ours = a.started + (ended - a.started) / 2;
            // Positive when the provider's clock is ahead. Started at 100 and ended at 110 gives
            // 105 for ours, so a Date of 170 is a skew of 65.
            p.skewSeconds = static_cast<long long>(date) - static_cast<long long>(ours);
        }
    }
}

// The transfers in one multi handle, taken out of it before either is freed.
class Transfers {
public:
    Transfers() : _multi(curl_multi_init()) {}
    ~Transfers() {
        // The body runs before the members are destroyed, so the handles leave the multi handle
        // while it still exists. The Asked objects must outlive this one, which is why probeAll
        // declares them first.
        for (Asked* a : _added)
            curl_multi_remove_handle(_multi.get(), a->handle.get());
    }
    Transfers(const Transfers&) = delete;
    Transfers& operator=(const Transfers&) = delete;

    bool add(Asked& a) {
        // Only handles that were really added are remembered, so the destructor removes no others.
        // A multi handle that could not be created makes each add fail.
        if (!_multi || curl_multi_add_handle(_multi.get(), a.handle.get()) != CURLM_OK)
            return false;
        _added.push_back(&a);
        return true;
    }

    // Until every transfer has ended; `ended` for each as it does. False
    // when the multi handle failed.
    bool run(const std::function<void(Asked&, CURLcode)>& ended) {
        int running = 0;
        do {
            if (curl_multi_perform(_multi.get(), &running) != CURLM_OK) return false;
            int left = 0;
            // Finished transfers are collected after each perform and before the loop condition is
            // tested, so those that end in the last round are reported too.
            while (CURLMsg* m = curl_multi_info_read(_multi.get(), &left)) {
                if (m->msg != CURLMSG_DONE) continue;
                void* data = nullptr;
                curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &data);
                // CURLMsg is libcurl's C union: a DONE message holds a result.
                ended(*static_cast<Asked*>(data),
                      m->data.result); // NOLINT(cppcoreguidelines-pro-type-union-access)
            }
            // Waits for network activity for up to 1000 ms, then performs again so that libcurl
            // can also act on its timeouts.
            if (running > 0 && curl_multi_poll(_multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK)
                return false;
        } while (running > 0);
        return true;
    }

private:
    CurlMulti _multi;
    std::vector<Asked*> _added;
};

} // namespace

std::vector<Endpoint> roadEndpoints(const kova::Settings& s, const std::string& type) {
    // The library's own road tables: doctor asks what the library asks.
    std::vector<Endpoint> out;
    const auto add = [&](kova::Provider provider) {
        for (const kova::RoadEndpoint& e : kova::roadEndpoints(provider, s.apiMode))
            out.push_back({e.setting, e.url(s)});
    };
    // An empty type asks both providers; a type that is neither name gives an empty list.
    if (type.empty() || type == "Facebook") add(kova::Provider::Facebook);
    if (type.empty() || type == "Google") add(kova::Provider::Google);
    return out;
}

void probeAll(const std::vector<Endpoint>& endpoints, const kova::Settings& s,
              const std::function<void(std::size_t, const Probe&)>& done) {
    // Sized once and not resized after: growth would move the objects that libcurl points to, and
    // report works out an index from an element's address.
    std::vector<Asked> asked(endpoints.size());
    std::vector<bool> reported(endpoints.size(), false);
    const auto report = [&](Asked& a) {
        const std::size_t i = static_cast<std::size_t>(&a - asked.data());
        reported[i] = true;
        done(i, a.probe);
    };
    Transfers transfers;
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        Asked& a = asked[i];
        a.probe.endpoint = endpoints[i];
        a.probe.tls = endpoints[i].url.compare(0, 8, "https://") == 0;
        // The library's own judgement of the URL, which sends nothing.
        KOVA::CredRequest request;
        // A URL that is turned down here is reported at once and never contacted.
        if (!request.SetURL(endpoints[i].url)) {
            a.probe.error = request.GetError();
            report(a);
            continue;
        }
        a.started = std::time(nullptr);
        // prepare must come first, because add needs the handle it creates. A failure is reported
        // and the loop goes on with the other endpoints.
        if (!prepare(a, s) || !transfers.add(a)) {
            a.probe.error = KOVA::CRED_ERR_INTERNAL;
            report(a);
        }
    }
    transfers.run([&](Asked& a, CURLcode result) {
        conclude(a, result);
        report(a);
    });
    // Covers a run that stopped early: endpoints with no result yet get an internal error, so done
    // is called exactly once for each endpoint.
    for (Asked& a : asked) {
        if (reported[static_cast<std::size_t>(&a - asked.data())]) continue;
        a.probe.error = KOVA::CRED_ERR_INTERNAL;
        report(a);
    }
}

std::string remedy(const Probe& p) {
    // Tested before the error code, as an unreadable ca_file has a more precise remedy than the
    // code alone would give.
    if (p.caFileMissing)
        return "ca_file names no file that can be read: give a PEM bundle that "
               "exists, or leave it empty for the system's trust store";
    switch (p.error) {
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

namespace {

// One endpoint's finding, and its Date for the clock's.
void endpointFinding(const Probe& p, Findings& f) {
    const std::string name = p.endpoint.setting + " " + printable(p.endpoint.url);
    // For an answered https endpoint tlsResult reads "verified", giving for example "answers (HTTP
    // 404), TLS verified". The status itself is not judged.
    if (p.answered) {
        std::string detail = name + " answers (HTTP " + std::to_string(p.status) + ")";
        detail += p.tls ? ", TLS " + p.tlsResult : ", plain http (loopback)";
        f.add("provider", Level::Ok, detail);
        return;
    }
    std::string detail =
        name + ": " + std::to_string(p.error) + " " + KOVA::CredRequestErrorName(p.error);
    if (p.caFileMissing)
        detail += "; ca_file cannot be read";
    else if (p.tls && !p.tlsResult.empty())
        detail += "; TLS: " + printable(p.tlsResult);
    f.add("provider", Level::Problem, detail, remedy(p));
}

// Keeps the largest difference in either direction: skews of -75 and 20 give 75, a problem, while
// exactly 60 still passes.
void clockFinding(const std::vector<Probe>& probes, Findings& f) {
    bool dated = false;
    long long worst = 0;
    std::string worstUrl;
    for (const Probe& p : probes) {
        if (!p.haveDate) continue;
        const long long skew = p.skewSeconds < 0 ? -p.skewSeconds : p.skewSeconds;
        // The first dated probe is taken even when its skew is 0; later ones must exceed the worst
        // so far.
        if (!dated || skew > worst) {
            worst = skew;
            worstUrl = p.endpoint.url;
        }
        dated = true;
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

} // namespace

void endpointFindings(const kova::Settings& s, Findings& f) {
    const std::vector<Endpoint> endpoints = roadEndpoints(s, "");
    std::vector<Probe> probes(endpoints.size());
    // Shown as each comes in; kept in the road's order where nobody watches.
    probeAll(endpoints, s, [&](std::size_t i, const Probe& p) {
        // Copied because the Probe lives inside probeAll and is gone when that returns, while the
        // clock finding needs them all.
        probes[i] = p;
        if (f.printing()) endpointFinding(p, f);
    });
    if (!f.printing()) {
        for (const Probe& p : probes)
            endpointFinding(p, f);
    }
    clockFinding(probes, f);
}

// Loads the settings afresh and blocks until the probes have ended. The array is empty when each
// endpoint answered.
Json::Value unansweredEndpoints(const std::string& type) {
    const kova::Settings s = loadSettings().report.settings;
    const std::vector<Endpoint> endpoints = roadEndpoints(s, type);
    std::vector<Probe> probes(endpoints.size());
    probeAll(endpoints, s, [&](std::size_t i, const Probe& p) { probes[i] = p; });
    Json::Value causes(Json::arrayValue);
    for (const Probe& p : probes) {
        if (p.answered) continue;
        Json::Value cause(Json::objectValue);
        cause["endpoint"] = p.endpoint.setting;
        cause["url"] = p.endpoint.url;
        cause["error"] = p.error;
        cause["name"] = KOVA::CredRequestErrorName(p.error);
        // "tls" is present only when there is something to say: an unreadable ca_file, or a TLS
        // result for an https URL.
        if (p.caFileMissing)
            cause["tls"] = "ca_file cannot be read";
        else if (p.tls && !p.tlsResult.empty())
            cause["tls"] = p.tlsResult;
        cause["fix"] = remedy(p);
        causes.append(cause);
    }
    return causes;
}

} // namespace tool
