#ifndef KOVA_SETTINGS_H
#define KOVA_SETTINGS_H

#include <string>

namespace kova {

// Which provider APIs the library talks to: the original ones, or today's
// (Graph API with cursors, People API). One road for both providers.
enum class ApiMode { Classic, Current };

// How the Facebook poster gets the access token: inside the parameter text
// on its command line, or in its environment, which only its owner can read.
enum class PosterToken { Argument, Environment };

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
    PosterToken posterToken = PosterToken::Argument;
    bool unknownPosterToken = false; // neither: counts as argument, logged once by the poster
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
