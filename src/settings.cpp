#include "settings.h"

#include "log.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kova {
namespace {

std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// A base URL that providers append paths to must end with "/".
std::string withTrailingSlash(std::string url) {
    if (!url.empty() && url.back() != '/') url += '/';
    return url;
}

// A positive number of seconds up to a day; anything else keeps the default.
void setTimeout(Settings& s, const std::string& text) {
    if (text.empty()) return;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value <= 0 || value > 86400) return;
    s.timeoutSeconds = value;
}

// "classic" or "current"; empty restores the default; anything else counts
// as classic and is remembered so that loading logs it (without the value).
void setApiMode(Settings& s, const std::string& text) {
    s.unknownApiMode = false;
    s.apiMode = ApiMode::Classic;
    if (text == "current") {
        s.apiMode = ApiMode::Current;
    } else if (!text.empty() && text != "classic") {
        s.unknownApiMode = true;
    }
}

// A path segment: "v26.0", without slashes around it; empty for Graph's
// unversioned paths.
std::string graphVersion(const std::string& text) {
    const auto first = text.find_first_not_of('/');
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of('/') - first + 1);
}

// Seconds from 0 up to a day; anything else keeps the default.
void setMargin(Settings& s, const std::string& text) {
    if (text.empty()) return;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < 0 || value > 86400) return;
    s.expiryMarginSeconds = value;
}

// The road decides the defaults of these two, so they are resolved once
// every line and variable has been read.
void resolveRoadDefaults(Settings& s) {
    const bool current = s.apiMode == ApiMode::Current;
    if (current && !s.googleTokenUrlSet) s.googleTokenUrl = "https://oauth2.googleapis.com/token";
    s.unknownTokenCheck = false;
    s.tokenCheck = current ? TokenCheck::Expiry : TokenCheck::Always;
    if (s.tokenCheckText == "always") {
        s.tokenCheck = TokenCheck::Always;
    } else if (s.tokenCheckText == "expiry") {
        s.tokenCheck = TokenCheck::Expiry;
    } else if (!s.tokenCheckText.empty()) {
        s.unknownTokenCheck = true;
    }
}

struct Key {
    const char* file;
    const char* env;
    void (*apply)(Settings&, const std::string&);
};

const Key kKeys[] = {
    {"facebook_api_url", "KOVA_SOCIAL_FACEBOOK_API_URL",
     [](Settings& s, const std::string& v) { s.facebookApiUrl = withTrailingSlash(v); }},
    {"google_api_url", "KOVA_SOCIAL_GOOGLE_API_URL",
     [](Settings& s, const std::string& v) { s.googleApiUrl = withTrailingSlash(v); }},
    {"google_token_url", "KOVA_SOCIAL_GOOGLE_TOKEN_URL",
     [](Settings& s, const std::string& v) {
         s.googleTokenUrl = v;
         s.googleTokenUrlSet = true;
     }},
    {"google_client_id", "KOVA_SOCIAL_GOOGLE_CLIENT_ID",
     [](Settings& s, const std::string& v) { s.googleClientId = v; }},
    {"google_client_secret", "KOVA_SOCIAL_GOOGLE_CLIENT_SECRET",
     [](Settings& s, const std::string& v) { s.googleClientSecret = v; }},
    {"ca_file", "KOVA_SOCIAL_CA_FILE", [](Settings& s, const std::string& v) { s.caFile = v; }},
    {"timeout_seconds", "KOVA_SOCIAL_TIMEOUT_SECONDS", setTimeout},
    {"api_mode", "KOVA_SOCIAL_API_MODE", setApiMode},
    {"facebook_graph_version", "KOVA_SOCIAL_FACEBOOK_GRAPH_VERSION",
     [](Settings& s, const std::string& v) { s.facebookGraphVersion = graphVersion(v); }},
    {"google_people_url", "KOVA_SOCIAL_GOOGLE_PEOPLE_URL",
     [](Settings& s, const std::string& v) { s.googlePeopleUrl = withTrailingSlash(v); }},
    {"facebook_app_secret", "KOVA_SOCIAL_FACEBOOK_APP_SECRET",
     [](Settings& s, const std::string& v) { s.facebookAppSecret = v; }},
    {"token_check", "KOVA_SOCIAL_TOKEN_CHECK",
     [](Settings& s, const std::string& v) { s.tokenCheckText = v; }},
    {"expiry_margin_seconds", "KOVA_SOCIAL_EXPIRY_MARGIN_SECONDS", setMargin},
    {"facebook_app_id", "KOVA_SOCIAL_FACEBOOK_APP_ID",
     [](Settings& s, const std::string& v) { s.facebookAppId = v; }},
    {"google_tokeninfo_url", "KOVA_SOCIAL_GOOGLE_TOKENINFO_URL",
     [](Settings& s, const std::string& v) { s.googleTokeninfoUrl = v; }},
    {"google_revoke_url", "KOVA_SOCIAL_GOOGLE_REVOKE_URL",
     [](Settings& s, const std::string& v) { s.googleRevokeUrl = v; }},
};

const char* systemGetEnv(const char* name) {
    return std::getenv(name);
}

} // namespace

Settings parseSettings(const std::string& fileText, const char* (*getEnv)(const char*)) {
    Settings s;
    std::istringstream lines(fileText);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string text = trim(line);
        if (text.empty() || text[0] == '#') continue;
        const auto eq = text.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(text.substr(0, eq));
        const std::string value = trim(text.substr(eq + 1));
        for (const Key& k : kKeys) {
            if (key == k.file) k.apply(s, value);
        }
    }
    // An empty variable counts as set: it is how a test or a caller clears a
    // value that the file gives.
    for (const Key& k : kKeys) {
        if (const char* value = getEnv(k.env)) k.apply(s, value);
    }
    resolveRoadDefaults(s);
    return s;
}

const char* settingsPath() {
    return KOVA_ROOT "/usr/kova/etc/filebrowser/socialaccount.conf";
}

const Settings& settings() {
    static const Settings loaded = [] {
        std::ifstream file(settingsPath());
        std::ostringstream text;
        if (file) text << file.rdbuf();
        Settings parsed = parseSettings(text.str(), systemGetEnv);
        if (parsed.unknownApiMode) KOVA_LOG("unknown api_mode");
        if (parsed.unknownTokenCheck) KOVA_LOG("unknown token_check");
        return parsed;
    }();
    return loaded;
}

} // namespace kova
