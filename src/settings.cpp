#include "settings.h"

#include "log.h"
#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// A "#" that starts the value or follows a blank starts a comment; one inside
// a word (a secret, a URL's fragment) is part of the value.
std::string withoutComment(const std::string& value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '#' && (i == 0 || value[i - 1] == ' ' || value[i - 1] == '\t'))
            return trim(value.substr(0, i));
    }
    return value;
}

// A base URL that providers append paths to must end with "/".
std::string withTrailingSlash(const std::string& url) {
    if (!url.empty() && url.back() != '/') return url + '/';
    return url;
}

// A path segment: "v26.0", without slashes around it; empty for Graph's
// unversioned paths.
std::string graphVersion(const std::string& text) {
    const auto first = text.find_first_not_of('/');
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of('/') - first + 1);
}

const char* const kApiModes[] = {"classic", "current", nullptr};
const char* const kTokenChecks[] = {"always", "expiry", nullptr};
const char* const kPosterTokens[] = {"argument", "environment", nullptr};

// "classic" or "current"; anything else counts as classic.
bool chooseApiMode(Settings& s, const std::string& text) {
    s.apiMode = text == "current" ? ApiMode::Current : ApiMode::Classic;
    s.unknownApiMode = !text.empty() && text != "classic" && text != "current";
    return !s.unknownApiMode;
}

std::string showApiMode(const Settings& s) {
    return s.apiMode == ApiMode::Current ? "current" : "classic";
}

// "always" or "expiry"; anything else counts as the road's default.
bool chooseTokenCheck(Settings& s, const std::string& text) {
    s.tokenCheck = text == "always"   ? TokenCheck::Always
                   : text == "expiry" ? TokenCheck::Expiry
                                      : TokenCheck::Default;
    s.unknownTokenCheck = !text.empty() && s.tokenCheck == TokenCheck::Default;
    return !s.unknownTokenCheck;
}

std::string showTokenCheck(const Settings& s) {
    const std::string shown = effectiveTokenCheck(s) == TokenCheck::Always ? "always" : "expiry";
    return s.tokenCheck == TokenCheck::Default ? shown + " (the road's default)" : shown;
}

// "argument" or "environment"; anything else keeps the argument.
bool choosePosterToken(Settings& s, const std::string& text) {
    s.posterToken = text == "environment" ? PosterToken::Environment : PosterToken::Argument;
    s.unknownPosterToken = !text.empty() && text != "argument" && text != "environment";
    return !s.unknownPosterToken;
}

std::string showPosterToken(const Settings& s) {
    return s.posterToken == PosterToken::Environment ? "environment" : "argument";
}

// One key: where its value goes and how it is read. Text, Url and Secret
// keys fill `text`, Integer keys `number`, Enum keys go through `choose`.
struct Entry {
    SettingKey key;
    std::string Settings::*text;
    long Settings::*number;
    std::string (*normalise)(const std::string&);
    bool (*choose)(Settings&, const std::string&); // false: an unknown value
    std::string (*show)(const Settings&);
};

constexpr SettingKind kText = SettingKind::Text;
constexpr SettingKind kUrl = SettingKind::Url;
constexpr SettingKind kSecret = SettingKind::Secret;

Entry textKey(const char* name, const char* env, SettingKind kind, std::string Settings::*field,
              std::string (*normalise)(const std::string&) = nullptr) {
    return Entry{{name, env, kind, 0, 0, nullptr}, field, nullptr, normalise, nullptr, nullptr};
}

Entry integerKey(const char* name, const char* env, long Settings::*field, long min, long max) {
    return Entry{{name, env, SettingKind::Integer, min, max, nullptr},
                 nullptr,
                 field,
                 nullptr,
                 nullptr,
                 nullptr};
}

Entry enumKey(const char* name, const char* env, const char* const* choices,
              bool (*choose)(Settings&, const std::string&), std::string (*show)(const Settings&)) {
    return Entry{
        {name, env, SettingKind::Enum, 0, 0, choices}, nullptr, nullptr, nullptr, choose, show};
}

// Every key is one entry. The client id is shown like a secret: the log rule
// treats it as one.
const std::vector<Entry>& entries() {
    static const std::vector<Entry> table = {
        textKey("facebook_api_url", "KOVA_SOCIAL_FACEBOOK_API_URL", kUrl, &Settings::facebookApiUrl,
                withTrailingSlash),
        textKey("google_api_url", "KOVA_SOCIAL_GOOGLE_API_URL", kUrl, &Settings::googleApiUrl,
                withTrailingSlash),
        textKey("google_token_url", "KOVA_SOCIAL_GOOGLE_TOKEN_URL", kUrl,
                &Settings::googleTokenUrl),
        textKey("google_client_id", "KOVA_SOCIAL_GOOGLE_CLIENT_ID", kSecret,
                &Settings::googleClientId),
        textKey("google_client_secret", "KOVA_SOCIAL_GOOGLE_CLIENT_SECRET", kSecret,
                &Settings::googleClientSecret),
        textKey("ca_file", "KOVA_SOCIAL_CA_FILE", kText, &Settings::caFile),
        integerKey("timeout_seconds", "KOVA_SOCIAL_TIMEOUT_SECONDS", &Settings::timeoutSeconds, 1,
                   86400),
        enumKey("api_mode", "KOVA_SOCIAL_API_MODE", kApiModes, chooseApiMode, showApiMode),
        textKey("facebook_graph_version", "KOVA_SOCIAL_FACEBOOK_GRAPH_VERSION", kText,
                &Settings::facebookGraphVersion, graphVersion),
        textKey("google_people_url", "KOVA_SOCIAL_GOOGLE_PEOPLE_URL", kUrl,
                &Settings::googlePeopleUrl, withTrailingSlash),
        textKey("facebook_app_secret", "KOVA_SOCIAL_FACEBOOK_APP_SECRET", kSecret,
                &Settings::facebookAppSecret),
        enumKey("token_check", "KOVA_SOCIAL_TOKEN_CHECK", kTokenChecks, chooseTokenCheck,
                showTokenCheck),
        integerKey("expiry_margin_seconds", "KOVA_SOCIAL_EXPIRY_MARGIN_SECONDS",
                   &Settings::expiryMarginSeconds, 0, 86400),
        textKey("facebook_app_id", "KOVA_SOCIAL_FACEBOOK_APP_ID", kText, &Settings::facebookAppId),
        textKey("google_tokeninfo_url", "KOVA_SOCIAL_GOOGLE_TOKENINFO_URL", kUrl,
                &Settings::googleTokeninfoUrl),
        textKey("google_revoke_url", "KOVA_SOCIAL_GOOGLE_REVOKE_URL", kUrl,
                &Settings::googleRevokeUrl),
        enumKey("poster_token", "KOVA_SOCIAL_POSTER_TOKEN_MODE", kPosterTokens, choosePosterToken,
                showPosterToken),
        textKey("google_friends_scope", "KOVA_SOCIAL_GOOGLE_FRIENDS_SCOPE", kText,
                &Settings::googleFriendsScope),
        textKey("facebook_friends_scope", "KOVA_SOCIAL_FACEBOOK_FRIENDS_SCOPE", kText,
                &Settings::facebookFriendsScope),
        textKey("facebook_deletion_status_url", "KOVA_SOCIAL_FACEBOOK_DELETION_STATUS_URL", kUrl,
                &Settings::facebookDeletionStatusUrl),
        textKey("google_auth_url", "KOVA_SOCIAL_GOOGLE_AUTH_URL", kUrl, &Settings::googleAuthUrl),
        textKey("facebook_dialog_url", "KOVA_SOCIAL_FACEBOOK_DIALOG_URL", kUrl,
                &Settings::facebookDialogUrl, withTrailingSlash),
    };
    return table;
}

// A whole decimal integer in [min, max]; the problem otherwise.
bool readInteger(const std::string& text, const SettingKey& key, long& out, std::string& why) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0') {
        why = "not an integer";
        return false;
    }
    if (errno == ERANGE || value < key.min || value > key.max) {
        why = "out of range " + std::to_string(key.min) + "-" + std::to_string(key.max);
        return false;
    }
    out = value;
    return true;
}

// Sets one key from a value; an empty value restores the default. A value
// that cannot be used leaves what was in force and says why.
bool apply(const Entry& e, Settings& s, const std::string& value, std::string& why) {
    static const Settings defaults;
    if (e.text != nullptr) {
        s.*e.text = value.empty()            ? defaults.*e.text
                    : e.normalise != nullptr ? e.normalise(value)
                                             : value;
        return true;
    }
    if (e.number != nullptr) {
        if (value.empty()) {
            s.*e.number = defaults.*e.number;
            return true;
        }
        return readInteger(value, e.key, s.*e.number, why);
    }
    if (!e.choose(s, value)) {
        why = "unknown value";
        return false;
    }
    return true;
}

// A key read from the file may be named in a log line only when it looks
// like one: a line of noise could hold anything, a token among it.
std::string nameable(const std::string& key) {
    if (key.empty() || key.size() > 64) return std::string();
    for (const char c : key) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.'))
            return std::string();
    }
    return key;
}

const char* systemGetEnv(const char* name) {
    return std::getenv(name);
}

} // namespace

TokenCheck effectiveTokenCheck(const Settings& s) {
    if (s.tokenCheck != TokenCheck::Default) return s.tokenCheck;
    return s.apiMode == ApiMode::Current ? TokenCheck::Expiry : TokenCheck::Always;
}

const char* sourceName(SettingSource source) {
    switch (source) {
    case SettingSource::File:
        return "file";
    case SettingSource::Environment:
        return "environment";
    case SettingSource::Default:
        break;
    }
    return "default";
}

const std::vector<SettingKey>& settingKeys() {
    static const std::vector<SettingKey> keys = [] {
        std::vector<SettingKey> out;
        for (const Entry& e : entries())
            out.push_back(e.key);
        return out;
    }();
    return keys;
}

std::string shownValue(const Settings& s, const SettingKey& key) {
    for (const Entry& e : entries()) {
        if (std::strcmp(e.key.name, key.name) != 0) continue;
        if (e.key.kind == SettingKind::Secret) return (s.*e.text).empty() ? "unset" : "set";
        if (e.text != nullptr) return s.*e.text;
        if (e.number != nullptr) return std::to_string(s.*e.number);
        return e.show(s);
    }
    return std::string();
}

std::string problemText(const SettingProblem& p) {
    if (p.source == SettingSource::Environment) return p.key + ": " + p.what;
    const std::string where = "settings file line " + std::to_string(p.line);
    if (p.key.empty()) return where + ": " + p.what;
    return where + ": " + p.key + ": " + p.what;
}

SettingsReport readSettings(const std::string& fileText, const char* (*getEnv)(const char*)) {
    SettingsReport report;
    const std::vector<Entry>& table = entries();
    report.sources.assign(table.size(), SettingSource::Default);
    Settings& s = report.settings;

    std::istringstream lines(fileText);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const std::string text = trim(line);
        if (text.empty() || text[0] == '#') continue;
        const auto eq = text.find('=');
        if (eq == std::string::npos) {
            report.problems.push_back({SettingSource::File, number, "", "no \"=\""});
            continue;
        }
        const std::string key = trim(text.substr(0, eq));
        const std::string value = withoutComment(trim(text.substr(eq + 1)));
        bool known = false;
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (key != table[i].key.name) continue;
            known = true;
            std::string why;
            if (apply(table[i], s, value, why))
                report.sources[i] = SettingSource::File;
            else
                report.problems.push_back({SettingSource::File, number, key, why});
        }
        if (!known) {
            const std::string name = nameable(key);
            report.problems.push_back({SettingSource::File, number, name,
                                       name.empty() ? "unreadable key" : "unknown key"});
        }
    }
    // An empty variable counts as set: it is how a test or a caller clears a
    // value that the file gives.
    for (std::size_t i = 0; i < table.size(); ++i) {
        const char* value = getEnv(table[i].key.env);
        if (value == nullptr) continue;
        std::string why;
        if (apply(table[i], s, value, why))
            report.sources[i] = SettingSource::Environment;
        else
            report.problems.push_back({SettingSource::Environment, 0, table[i].key.env, why});
    }
    // The current road's token endpoint is another one, unless one was given.
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].text == &Settings::googleTokenUrl &&
            report.sources[i] == SettingSource::Default && s.apiMode == ApiMode::Current)
            s.googleTokenUrl = "https://oauth2.googleapis.com/token";
    }
    return report;
}

Settings parseSettings(const std::string& fileText, const char* (*getEnv)(const char*)) {
    return readSettings(fileText, getEnv).settings;
}

const char* settingsPath() {
    return KOVA_ROOT "/usr/kova/etc/filebrowser/socialaccount.conf";
}

SettingsFile readSettingsFile(const char* path) {
    // A settings file is a few lines; this bounds what a mistake can cost.
    constexpr off_t kMaxBytes = 1 << 20;
    SettingsFile file;
    file.path = path;
    // No link at the name, and no wait for a writer should it be a FIFO. The
    // checks and the read go through this one descriptor: a name looked at
    // twice could name another file the second time.
    const FileDescriptor fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.ok()) {
        if (errno == ENOENT || errno == ENOTDIR) return file;
        file.present = true;
        file.whyNot = errno == ELOOP ? "a symbolic link"
                                     : std::string("cannot be opened: ") + std::strerror(errno);
        return file;
    }
    file.present = true;
    struct stat st {};
    if (fstat(fd.get(), &st) == -1) {
        file.whyNot = "cannot be examined";
        return file;
    }
    file.owner = st.st_uid;
    file.mode = st.st_mode & 07777;
    if (!S_ISREG(st.st_mode)) {
        file.whyNot = "not a regular file";
    } else if (st.st_nlink != 1) {
        // Another name of the same file may be one that someone else wrote
        // (an upload the service stored) or a root file linked in.
        file.whyNot = "has " + std::to_string(st.st_nlink) + " hard links";
    } else if (st.st_uid != 0 && st.st_uid != geteuid()) {
        file.whyNot = "owned by uid " + std::to_string(st.st_uid) + ", neither root nor this user";
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        file.whyNot = "writable by group or others";
    } else if (st.st_size > kMaxBytes) {
        file.whyNot = "larger than 1 MiB";
    }
    if (!file.whyNot.empty()) return file;

    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            file.text.clear();
            file.whyNot = "cannot be read";
            return file;
        }
        file.text.append(buffer, static_cast<std::size_t>(n));
        if (file.text.size() > static_cast<std::size_t>(kMaxBytes)) {
            file.text.clear();
            file.whyNot = "larger than 1 MiB";
            return file;
        }
    }
    file.used = true;
    return file;
}

const Settings& settings() {
    static const Settings loaded = [] {
        const SettingsFile file = readSettingsFile(settingsPath());
        if (file.present && !file.used) KOVA_LOG("settings file ignored");
        SettingsReport report = readSettings(file.text, systemGetEnv);
        // Each problem once, naming the key, never the value. The two
        // unknown-choice lines keep the words callers know.
        for (const SettingProblem& p : report.problems) {
            if (p.what == "unknown value" &&
                (p.key == "api_mode" || p.key == "KOVA_SOCIAL_API_MODE")) {
                KOVA_LOG("unknown api_mode");
            } else if (p.what == "unknown value" &&
                       (p.key == "token_check" || p.key == "KOVA_SOCIAL_TOKEN_CHECK")) {
                KOVA_LOG("unknown token_check");
            } else if (p.what == "unknown value" &&
                       (p.key == "poster_token" || p.key == "KOVA_SOCIAL_POSTER_TOKEN_MODE")) {
                KOVA_LOG("unknown poster_token");
            } else {
                KOVA_LOG("%s", problemText(p).c_str());
            }
        }
        return report.settings;
    }();
    return loaded;
}

} // namespace kova
