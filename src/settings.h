#ifndef KOVA_SETTINGS_H
#define KOVA_SETTINGS_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kova {

// Which provider APIs the library talks to: the original ones, or today's
// (Graph API with cursors, People API). One road for both providers.
enum class ApiMode { Classic, Current };

// When the factory asks the provider about a stored token. Default is the
// road's own choice (always on the classic road, expiry on the current one).
enum class TokenCheck { Default, Always, Expiry };

// How the poster gets the access token: in its parameter text, or in its
// environment (which only its owner can read).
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
    TokenCheck tokenCheck = TokenCheck::Default;
    bool unknownTokenCheck = false; // logged once, on load
    long expiryMarginSeconds = 300;
    std::string facebookAppId; // empty: linking cannot ask debug_token
    std::string googleTokeninfoUrl = "https://oauth2.googleapis.com/tokeninfo";
    std::string googleRevokeUrl = "https://oauth2.googleapis.com/revoke";
    PosterToken posterToken = PosterToken::Argument;
    bool unknownPosterToken = false; // neither: counts as argument, logged once, on load
    std::string googleFriendsScope = "https://www.googleapis.com/auth/contacts.readonly";
    std::string facebookFriendsScope = "user_friends";
    std::string facebookDeletionStatusUrl; // empty: a deletion callback answers "url": ""
    std::string googleAuthUrl = "https://accounts.google.com/o/oauth2/v2/auth";
    std::string facebookDialogUrl = "https://www.facebook.com/";
};

// The token check in force: the road's default resolved.
TokenCheck effectiveTokenCheck(const Settings& s);

// ------------------------------------------------------------ the keys

// What a key holds, which says how it is read and how it may be shown.
enum class SettingKind { Text, Url, Secret, Integer, Enum };

// Where the value in force came from.
enum class SettingSource { Default, File, Environment };

const char* sourceName(SettingSource source); // "default", "file", "environment"

// One key of the settings file and its environment variable.
struct SettingKey {
    const char* name;
    const char* env;
    SettingKind kind;
    long min; // Integer: the accepted range
    long max;
    const char* const* choices; // Enum: the accepted values, null-terminated
};

// Every key, in the order the settings file documents them.
const std::vector<SettingKey>& settingKeys();

// A key's value in force as an operator may see it: a Secret reads "set" or
// "unset", never its text.
std::string shownValue(const Settings& s, const SettingKey& key);

// One problem with the settings. `key` names the key (or the environment
// variable) but never holds a value; it is empty for a line without "=".
struct SettingProblem {
    SettingSource source; // File or Environment
    int line;             // the file's line, 0 for the environment
    std::string key;
    std::string what; // "unknown key", "not an integer", "out of range 1-86400", ...
};

// The settings with the source of each key (in settingKeys() order) and the
// problems met while reading them.
struct SettingsReport {
    Settings settings;
    std::vector<SettingSource> sources;
    std::vector<SettingProblem> problems;
};

// The settings from the text of a settings file and an environment lookup.
// getEnv returns null for an unset variable.
SettingsReport readSettings(const std::string& fileText, const char* (*getEnv)(const char*));
Settings parseSettings(const std::string& fileText, const char* (*getEnv)(const char*));

// A problem as one log line's text: it names the key, never the value.
std::string problemText(const SettingProblem& problem);

// ------------------------------------------------------------ the file

// The settings file, under the build's root.
const char* settingsPath();

// The settings file as the library judges it: used only when it is a regular
// file reached without a symbolic link, owned by root or the effective uid,
// and writable by nobody else. It is read through the descriptor that was
// checked.
struct SettingsFile {
    std::string path;
    bool present = false; // something is at the path
    bool used = false;
    std::string whyNot; // when present but not used
    uid_t owner = 0;
    mode_t mode = 0; // permission bits
    std::string text;
};
SettingsFile readSettingsFile(const char* path);

// Read once per process, on first use; the file's problems are logged then,
// each once.
const Settings& settings();

} // namespace kova

#endif
