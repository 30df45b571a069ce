// The settings file reader: any file text gives settings within their
// bounds; comment lines, blank lines and the environment work as documented.

#include "fuzz_check.h"

#include "settings.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

const char* noEnvironment(const char*) {
    return nullptr;
}

const char* overridingEnvironment(const char* name) {
    if (std::strcmp(name, "KOVA_SOCIAL_FACEBOOK_API_URL") == 0) return "http://127.0.0.1/env";
    if (std::strcmp(name, "KOVA_SOCIAL_TIMEOUT_SECONDS") == 0) return "7";
    return nullptr;
}

bool same(const kova::Settings& a, const kova::Settings& b) {
    return a.facebookApiUrl == b.facebookApiUrl && a.googleApiUrl == b.googleApiUrl &&
           a.googleTokenUrl == b.googleTokenUrl && a.googleClientId == b.googleClientId &&
           a.googleClientSecret == b.googleClientSecret && a.caFile == b.caFile &&
           a.timeoutSeconds == b.timeoutSeconds;
}

void checkBounds(const kova::Settings& s) {
    FUZZ_CHECK(s.timeoutSeconds > 0 && s.timeoutSeconds <= 86400, "timeout %ld", s.timeoutSeconds);
    for (const std::string* base : {&s.facebookApiUrl, &s.googleApiUrl})
        FUZZ_CHECK(base->empty() || base->back() == '/', "base URL without its slash");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const kova::Settings s = kova::parseSettings(text, noEnvironment);
    checkBounds(s);

    // Comments and blank lines around the text change nothing.
    const kova::Settings wrapped = kova::parseSettings(
        "# facebook_api_url = http://x/\n\n" + text + "\n  # timeout_seconds = 1\n", noEnvironment);
    FUZZ_CHECK(same(s, wrapped), "a comment or blank line changed the settings");

    // The environment wins over the file.
    const kova::Settings env = kova::parseSettings(text, overridingEnvironment);
    checkBounds(env);
    FUZZ_CHECK(env.facebookApiUrl == "http://127.0.0.1/env/" && env.timeoutSeconds == 7,
               "the environment did not win");
    return 0;
}
