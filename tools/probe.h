#ifndef KOVA_TOOL_PROBE_H
#define KOVA_TOOL_PROBE_H

// The provider endpoints of the road in force, asked without a token, all at
// once: whether each answers, how its TLS verifies, and what its Date says
// of our clock.

#include "findings.h"
#include "settings.h"

#include <json/value.h>

#include <functional>
#include <string>
#include <vector>

namespace tool {

// A provider endpoint of the road in force: the setting it comes from and
// the URL the library's requests start with.
struct Endpoint {
    std::string setting;
    std::string url;
};

// The endpoints the library uses on the road in force, for one social type
// ("Facebook", "Google") or, with an empty type, for both.
std::vector<Endpoint> roadEndpoints(const kova::Settings& s, const std::string& type);

// What asking an endpoint without a token gave.
struct Probe {
    Endpoint endpoint;
    bool answered = false; // an HTTP answer came, whatever its status
    long status = 0;
    int error = 0;    // the web request component's number; 0 when answered
    bool tls = false; // an https URL
    bool tlsVerified = false;
    std::string tlsResult;      // "verified", or why not
    bool caFileMissing = false; // ca_file names no file that can be read
    bool haveDate = false;      // the answer carried a Date header
    long long skewSeconds = 0;  // the provider's clock minus ours
};

// One request to each endpoint, all at once, with the web request
// component's URL rules, options and error numbers; `done` is called with
// each endpoint's index as soon as its answer (or failure) is in. No token is
// sent.
void probeAll(const std::vector<Endpoint>& endpoints, const kova::Settings& s,
              const std::function<void(std::size_t, const Probe&)>& done);

// What an operator does about a probe's failure.
std::string remedy(const Probe& p);

// Each endpoint of the road in force (both social types), whether it
// answers and how its TLS verifies, each added as it comes in, and the clock
// against the answers' Date.
void endpointFindings(const kova::Settings& s, Findings& f);

// The endpoints of `type` on the road of the settings in force that do not
// answer: [{"endpoint", "url", "error", "name"[, "tls"], "fix"}], the cause
// of a failed check.
Json::Value unansweredEndpoints(const std::string& type);

} // namespace tool

#endif
