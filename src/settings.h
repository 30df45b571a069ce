#ifndef KOVA_SETTINGS_H
#define KOVA_SETTINGS_H

#include <string>

namespace kova {

// Which provider APIs the library talks to: the original ones, or today's
// (Graph API with cursors, People API). One road for both providers.
enum class ApiMode { Classic, Current };

// When the factory asks the provider about a stored token: every time, or
// only when its expiry is not known to lie beyond the margin.
enum class TokenCheck { Always, Expiry };

// The library's settings: the settings file, overridden by the environment.
// No value is ever logged.
struct Settings {
    std::string facebookApiUrl = "https://graph.facebook.com/";
    std::string googleApiUrl = "https://www.googleapis.com/";
    std::string googleTokenUrl = "https://accounts.google.com/o/oauth2/token";
    std::string googleClientId;
    std::string googleClientSecret;
    std::string caFile; // empty: the system's trust store
    long timeoutSeconds = 30;
    ApiMode apiMode = ApiMode::Classic;
    bool unknownApiMode = false; // an api_mode that is neither: logged once, on load
    std::string facebookGraphVersion = "v26.0";
    std::string googlePeopleUrl = "https://people.googleapis.com/";
    std::string facebookAppSecret; // empty: no appsecret_proof
    // The road's default unless set: always (classic), expiry (current).
    TokenCheck tokenCheck = TokenCheck::Always;
    bool unknownTokenCheck = false; // logged once, on load
    long expiryMarginSeconds = 300;
    std::string facebookAppId; // empty: linking cannot ask debug_token
    std::string googleTokeninfoUrl = "https://oauth2.googleapis.com/tokeninfo";
    std::string googleRevokeUrl = "https://oauth2.googleapis.com/revoke";
    // Parsing only: what was given, resolved against the road at the end.
    std::string tokenCheckText;
    bool googleTokenUrlSet = false;
};

// Read once per process, on first use; an unknown api_mode is logged then.
const Settings& settings();

// The settings from the text of a settings file and an environment lookup.
// getEnv returns null for an unset variable.
Settings parseSettings(const std::string& fileText, const char* (*getEnv)(const char*));

// The settings file, under the build's root.
const char* settingsPath();

} // namespace kova

#endif
