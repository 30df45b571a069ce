#ifndef KOVA_TOOL_PROBE_H
#define KOVA_TOOL_PROBE_H

#include "findings.h"
#include "settings.h"

#include <json/value.h>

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
    std::string tlsResult;     // "verified", or why not
    bool haveDate = false;     // the answer carried a Date header
    long long skewSeconds = 0; // the provider's clock minus ours
};

// One request through the library's web request component (what a call
// would meet), and, when its URL is accepted, one through libcurl for the
// TLS verification result and the Date header. No token is sent.
Probe probe(const Endpoint& endpoint, const kova::Settings& s);

// What an operator does about a web request error number.
std::string remedy(int error);

// Each endpoint of the road in force (both social types), whether it
// answers and how its TLS verifies, and the clock against the answers' Date.
void endpointFindings(const kova::Settings& s, Findings& f);

// The endpoints of `type` on the road of the settings in force that do not
// answer: [{"endpoint", "url", "error", "name"[, "tls"], "fix"}], the cause
// of a failed check.
Json::Value unansweredEndpoints(const std::string& type);

} // namespace tool

#endif
