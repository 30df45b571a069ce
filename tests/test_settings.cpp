#include "settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <map>
#include <string>
#include <vector>

namespace {

// The variables the parser sees during the current test. The map is at namespace scope because the
// lookup function below receives only a name and has no other way to reach a test's data. It keeps
// its content from one test to the next until it is replaced.
std::map<std::string, std::string> g_env;

// Keeps getenv's contract: null for a variable that is not set, and an empty string for one that
// is set to nothing. Tests depend on the difference, since an empty variable overrides the file
// and an unset one leaves it alone. The returned pointer belongs to the map and goes stale once
// its entry is changed or the map is replaced.
const char* fakeGetEnv(const char* name) {
    const auto found = g_env.find(name);
    return found == g_env.end() ? nullptr : found->second.c_str();
}

// Parses the text with exactly the variables given. Leaving out the second argument means an empty
// environment, not the one left by the call before.
kova::Settings parse(const std::string& file, std::map<std::string, std::string> env = {}) {
    // Must come before the parse, which reads the variables through this map.
    g_env = std::move(env);
    return kova::parseSettings(file, fakeGetEnv);
}

TEST(Settings, DefaultsWithoutFileOrEnvironment) {
    // With no text and no variables, whatever comes back is a built-in default.
    const kova::Settings s = parse("");
    EXPECT_EQ(s.facebookApiUrl, "https://graph.facebook.com/");
    EXPECT_EQ(s.googleApiUrl, "https://www.googleapis.com/");
    EXPECT_EQ(s.googleTokenUrl, "https://accounts.google.com/o/oauth2/token");
    EXPECT_EQ(s.googleClientId, "");
    EXPECT_EQ(s.googleClientSecret, ""); // no built-in secret
    EXPECT_EQ(s.caFile, "");
    EXPECT_EQ(s.timeoutSeconds, 30);
}

TEST(Settings, FileLinesWithCommentsBlanksAndNoise) {
    // One text with many kinds of line, so that a bad line is also shown not to disturb its
    // neighbours. Blanks around keys and values are dropped, including the tab after the second
    // URL and the carriage return of a CRLF line end. The last line would turn 12 into 99 if a
    // commented-out setting were read.
    const kova::Settings s =
        parse("# the appliance's settings\n"
              "\n"
              "facebook_api_url = https://fb.example/api/\n"
              "  google_api_url=https://g.example/apis\t\n"
              "google_token_url = https://g.example/o/oauth2/token\r\n"
              "google_client_id = 123456789012-abc.apps.googleusercontent.com\n"
              "google_client_secret = s3cr3t_value = with equals\n"
              "ca_file = /etc/ssl/kova.pem\n"
              "timeout_seconds = 12\n"
              "no equals sign here\n"
              "unknown_key = ignored\n"
              "#timeout_seconds = 99\n");
    EXPECT_EQ(s.facebookApiUrl, "https://fb.example/api/");
    EXPECT_EQ(s.googleApiUrl, "https://g.example/apis/"); // a base URL always ends with "/"
    EXPECT_EQ(s.googleTokenUrl, "https://g.example/o/oauth2/token");
    EXPECT_EQ(s.googleClientId, "123456789012-abc.apps.googleusercontent.com");
    // Only the first "=" separates key from value; the later one stays in the value, along with
    // the spaces around it.
    EXPECT_EQ(s.googleClientSecret, "s3cr3t_value = with equals");
    EXPECT_EQ(s.caFile, "/etc/ssl/kova.pem");
    EXPECT_EQ(s.timeoutSeconds, 12);
}

TEST(Settings, EnvironmentOverridesFile) {
    // The file gives all three keys a usable value, so each result below can only have come from
    // the variable.
    const kova::Settings s = parse("facebook_api_url = https://file.example/\n"
                                   "google_client_secret = from-file\n"
                                   "timeout_seconds = 12\n",
                                   {{"KOVA_SOCIAL_FACEBOOK_API_URL", "http://127.0.0.1:8080/fb"},
                                    {"KOVA_SOCIAL_GOOGLE_CLIENT_SECRET", ""},
                                    {"KOVA_SOCIAL_TIMEOUT_SECONDS", "3"}});
    // The closing slash is added to a value from the environment too, not just to one from the
    // file.
    EXPECT_EQ(s.facebookApiUrl, "http://127.0.0.1:8080/fb/");
    EXPECT_EQ(s.googleClientSecret, ""); // an empty variable clears the file's value
    EXPECT_EQ(s.timeoutSeconds, 3);
}

TEST(Settings, UnusableTimeoutKeepsTheDefault) {
    // The numbers 0 and 86401 lie one step outside the accepted range of 1 to 86400, and the
    // twenty-digit one does not fit a 64-bit integer. "12s" must not be read as 12. The empty
    // string produces a line with a key and no value.
    for (const char* bad : {"0", "-5", "ten", "12s", "", "99999999999999999999", "86401"}) {
        // A number out of range gives the default of 30 and is not moved to the nearest limit:
        // 86401 does not become 86400.
        EXPECT_EQ(parse(std::string("timeout_seconds = ") + bad + "\n").timeoutSeconds, 30)
            << "timeout_seconds = " << bad;
    }
    // The upper limit itself is accepted, which together with 86401 above pins down the exact
    // edge.
    EXPECT_EQ(parse("timeout_seconds = 86400\n").timeoutSeconds, 86400);
}

TEST(Settings, TodaysApis) {
    const kova::Settings d = parse("");
    EXPECT_EQ(d.apiMode, kova::ApiMode::Classic);
    EXPECT_FALSE(d.unknownApiMode);
    EXPECT_EQ(d.facebookGraphVersion, "v26.0");
    EXPECT_EQ(d.googlePeopleUrl, "https://people.googleapis.com/");
    EXPECT_EQ(d.facebookAppSecret, "");

    // The version is written with a slash at both ends and the People URL without one at its end,
    // so the two opposite corrections are seen side by side: one strips slashes, the other adds
    // one. The secret is given twice to show that the variable wins.
    const kova::Settings s = parse("api_mode = current\n"
                                   "facebook_graph_version = /v25.0/\n"
                                   "google_people_url = https://people.example/base\n"
                                   "facebook_app_secret = from-file\n",
                                   {{"KOVA_SOCIAL_FACEBOOK_APP_SECRET", "from-env"}});
    EXPECT_EQ(s.apiMode, kova::ApiMode::Current);
    EXPECT_EQ(s.facebookGraphVersion, "v25.0"); // a path segment, without slashes
    EXPECT_EQ(s.googlePeopleUrl, "https://people.example/base/");
    EXPECT_EQ(s.facebookAppSecret, "from-env");
}

// The keys with a fixed set of choices, and the defaults that follow the
// road, from the file's text and the key's variable: the value in force as
// an operator sees it, and whether an unknown choice was flagged.
TEST(Settings, ChoicesAndTheRoadsDefaults) {
    // A null and an empty variable are different cases: with "api_mode = current" in the file,
    // null leaves "current" in force while "" brings back "classic". An unknown choice in the
    // variable does not fall back to the file either: "current" in the file and "modern" in the
    // variable give "classic", flagged. The flag concerns only the source that decides, so "bogus"
    // in the file goes unflagged once the variable says "current".
    struct Case {
        const char* key;
        const char* file;
        const char* env; // the key's variable; null: unset
        const char* shown;
        bool unknown;
    } const cases[] = {
        {"api_mode", "", nullptr, "classic", false},
        {"api_mode", "api_mode = classic", nullptr, "classic", false},
        {"api_mode", "api_mode = current", "classic", "classic", false},
        {"api_mode", "api_mode = classic", "current", "current", false},
        {"api_mode", "api_mode = current", "", "classic", false}, // cleared: the default
        {"api_mode", "api_mode = Current", nullptr, "classic", true},
        {"api_mode", "api_mode = graph-v2", nullptr, "classic", true},
        {"api_mode", "api_mode = current", "modern", "classic", true},
        {"api_mode", "api_mode = bogus", "current", "current", false},

        {"poster_token", "", nullptr, "argument", false},
        {"poster_token", "poster_token = argument", nullptr, "argument", false},
        {"poster_token", "poster_token = environment", nullptr, "environment", false},
        {"poster_token", "poster_token = environment", "argument", "argument", false},
        {"poster_token", "poster_token = argument", "environment", "environment", false},
        {"poster_token", "poster_token = environment", "", "argument", false}, // cleared
        {"poster_token", "poster_token = Environment", nullptr, "argument", true},
        {"poster_token", "poster_token = env", nullptr, "argument", true},
        {"poster_token", "poster_token = bogus", "environment", "environment", false},

        {"token_check", "", nullptr, "always (the road's default)", false},
        {"token_check", "api_mode = current", nullptr, "expiry (the road's default)", false},
        {"token_check", "token_check = expiry", nullptr, "expiry", false},
        {"token_check", "api_mode = current\ntoken_check = always", nullptr, "always", false},
        {"token_check", "api_mode = current\ntoken_check = sometimes", nullptr,
         "expiry (the road's default)", true},
        {"token_check", "token_check = Expiry", nullptr, "always (the road's default)", true},
        {"token_check", "api_mode = current\ngoogle_token_url = https://t.example/token", nullptr,
         "expiry (the road's default)", false},

        {"google_token_url", "", nullptr, "https://accounts.google.com/o/oauth2/token", false},
        {"google_token_url", "api_mode = current", nullptr, "https://oauth2.googleapis.com/token",
         false},
        {"google_token_url", "token_check = expiry", nullptr,
         "https://accounts.google.com/o/oauth2/token", false},
        {"google_token_url", "api_mode = current\ntoken_check = always", nullptr,
         "https://oauth2.googleapis.com/token", false},
        {"google_token_url", "api_mode = current\ntoken_check = sometimes", nullptr,
         "https://oauth2.googleapis.com/token", false},
        {"google_token_url", "token_check = Expiry", nullptr,
         "https://accounts.google.com/o/oauth2/token", false},
        {"google_token_url", "api_mode = current\ngoogle_token_url = https://t.example/token",
         nullptr, "https://t.example/token", false},
    };
    // Picks the flag that belongs to the key under test. The token URL takes free text and has no
    // such flag, so its rows expect false even where the same text holds an unknown token_check.
    const auto unknownFlag = [](const kova::Settings& s, const std::string& key) {
        if (key == "api_mode") return s.unknownApiMode;
        if (key == "token_check") return s.unknownTokenCheck;
        if (key == "poster_token") return s.unknownPosterToken;
        return false;
    };
    const std::vector<kova::SettingKey>& keys = kova::settingKeys();
    for (const Case& c : cases) {
        // Names the row in each failure message below, as the rows have no description of their
        // own.
        SCOPED_TRACE(std::string(c.key) + ": " + c.file + " / " + (c.env ? c.env : "unset"));
        std::size_t i = 0;
        // Wrapping the name in a string makes this compare characters; two plain pointers would be
        // compared by address.
        while (i < keys.size() && std::string(keys[i].name) != c.key)
            ++i;
        // Guards the indexing below: a key missing from the list leaves i at its size. The
        // assertion ends the whole test, so later rows are not run.
        ASSERT_LT(i, keys.size());
        std::map<std::string, std::string> env;
        // The variable's name is taken from the key list, so a row needs only the key. A null
        // leaves the map empty, which means unset.
        if (c.env != nullptr) env[keys[i].env] = c.env;
        // The rows leave out the final line end, so it is added here. Rows that set two keys carry
        // the line end between them.
        const kova::Settings r = parse(std::string(c.file) + "\n", env);
        // Besides the value, the shown text tells a followed default from a given choice: "expiry
        // (the road's default)" when only api_mode is set, plain "expiry" when token_check says
        // so.
        EXPECT_EQ(kova::shownValue(r, keys[i]), c.shown);
        EXPECT_EQ(unknownFlag(r, c.key), c.unknown);
    }
}

// What each line or variable gives, and what it reports: the key in force as
// an operator sees it, its source, and the problems (never holding a value).
TEST(Settings, LinesAndVariablesReportTheirProblems) {
    // Each row gives its variables as a map, so it can name a variable in full and leave it unset
    // by leaving it out. The expected problems are the complete list, so an empty one asserts that
    // nothing is reported. A rejected value does not count as a source: a bad number in the
    // variable leaves the file's 12 in force with File as its source. An accepted empty value does
    // count, so the last row shows the default 300 with Environment as its source.
    struct Case {
        const char* what;
        const char* file;
        std::map<std::string, std::string> env;
        const char* key;   // the key looked at
        const char* shown; // its value in force as shown
        kova::SettingSource source;
        std::vector<std::string> problems; // problemText() of each
    } const cases[] = {
        {"a comment after a value",
         "timeout_seconds = 12 # seconds\n",
         {},
         "timeout_seconds",
         "12",
         kova::SettingSource::File,
         {}},
        {"a comment after a tab",
         "google_api_url = https://g.example/\t# mirror\n",
         {},
         "google_api_url",
         "https://g.example/",
         kova::SettingSource::File,
         {}},
        {"a # inside a value stays",
         "ca_file = /etc/ssl/a#b.pem\n",
         {},
         "ca_file",
         "/etc/ssl/a#b.pem",
         kova::SettingSource::File,
         {}},
        {"a value that is only a comment",
         "ca_file = # none yet\n",
         {},
         "ca_file",
         "",
         kova::SettingSource::File,
         {}},
        {"not an integer",
         "timeout_seconds = abc\n",
         {},
         "timeout_seconds",
         "30",
         kova::SettingSource::Default,
         {"settings file line 1: timeout_seconds: not an integer"}},
        {"negative",
         "\ntimeout_seconds = -5\n",
         {},
         "timeout_seconds",
         "30",
         kova::SettingSource::Default,
         {"settings file line 2: timeout_seconds: out of range 1-86400"}},
        {"trailing unit",
         "timeout_seconds = 12s\n",
         {},
         "timeout_seconds",
         "30",
         kova::SettingSource::Default,
         {"settings file line 1: timeout_seconds: not an integer"}},
        {"beyond long",
         "expiry_margin_seconds = 99999999999999999999\n",
         {},
         "expiry_margin_seconds",
         "300",
         kova::SettingSource::Default,
         {"settings file line 1: expiry_margin_seconds: out of range 0-86400"}},
        {"a bad variable keeps the file's value",
         "timeout_seconds = 12\n",
         {{"KOVA_SOCIAL_TIMEOUT_SECONDS", "0"}},
         "timeout_seconds",
         "12",
         kova::SettingSource::File,
         {"KOVA_SOCIAL_TIMEOUT_SECONDS: out of range 1-86400"}},
        {"an unknown key",
         "google_client_secert = x\n",
         {},
         "google_client_secret",
         "unset",
         kova::SettingSource::Default,
         {"settings file line 1: google_client_secert: unknown key"}},
        {"a line of noise is not named",
         "ya29.a-token-pasted here = 1\n",
         {},
         "ca_file",
         "",
         kova::SettingSource::Default,
         {"settings file line 1: unreadable key"}},
        {"a line without =",
         "timeout_seconds 12\n",
         {},
         "timeout_seconds",
         "30",
         kova::SettingSource::Default,
         {"settings file line 1: no \"=\""}},
        {"an unknown choice",
         "api_mode = graph\n",
         {},
         "api_mode",
         "classic",
         kova::SettingSource::Default,
         {"settings file line 1: api_mode: unknown value"}},
        {"an unknown token check",
         "",
         {{"KOVA_SOCIAL_TOKEN_CHECK", "never"}},
         "token_check",
         "always (the road's default)",
         kova::SettingSource::Default,
         {"KOVA_SOCIAL_TOKEN_CHECK: unknown value"}},
        {"the road's token check",
         "api_mode = current\n",
         {},
         "token_check",
         "expiry (the road's default)",
         kova::SettingSource::Default,
         {}},
        {"a token check given",
         "api_mode = current\ntoken_check = always\n",
         {},
         "token_check",
         "always",
         kova::SettingSource::File,
         {}},
        {"a secret is shown as set",
         "",
         {{"KOVA_SOCIAL_FACEBOOK_APP_SECRET", "s3"}},
         "facebook_app_secret",
         "set",
         kova::SettingSource::Environment,
         {}},
        {"the current road's token endpoint",
         "api_mode = current\n",
         {},
         "google_token_url",
         "https://oauth2.googleapis.com/token",
         kova::SettingSource::Default,
         {}},
        {"a token endpoint given on the current road",
         "api_mode = current\ngoogle_token_url = https://t.example/token\n",
         {},
         "google_token_url",
         "https://t.example/token",
         kova::SettingSource::File,
         {}},
        {"the poster's token",
         "poster_token = environment\n",
         {},
         "poster_token",
         "environment",
         kova::SettingSource::File,
         {}},
        {"an empty variable restores the default",
         "expiry_margin_seconds = 60\n",
         {{"KOVA_SOCIAL_EXPIRY_MARGIN_SECONDS", ""}},
         "expiry_margin_seconds",
         "300",
         kova::SettingSource::Environment,
         {}},
    };
    // The position of a key in this list is also its position in the report's sources, so the
    // index found below serves for both.
    const std::vector<kova::SettingKey>& keys = kova::settingKeys();
    for (const Case& c : cases) {
        // Set directly because this test calls readSettings, which returns the sources and
        // problems as well, instead of going through the helper above.
        g_env = c.env;
        const kova::SettingsReport r = kova::readSettings(c.file, fakeGetEnv);
        std::size_t i = 0;
        while (i < keys.size() && std::string(keys[i].name) != c.key)
            ++i;
        ASSERT_LT(i, keys.size()) << c.key;
        EXPECT_EQ(kova::shownValue(r.settings, keys[i]), c.shown) << c.what;
        EXPECT_EQ(r.sources[i], c.source) << c.what;
        // The problems are turned into text first, so that one comparison covers their number,
        // order and wording, and a failure prints them readably.
        std::vector<std::string> problems;
        for (const kova::SettingProblem& p : r.problems)
            problems.push_back(kova::problemText(p));
        EXPECT_EQ(problems, c.problems) << c.what;
    }
}

// Every key of the settings tables is known, with its variable.
TEST(Settings, EveryKeyIsKnown) {
    // Written out in full instead of being built from the key names, because the variable is not
    // always the key in capitals: poster_token goes with KOVA_SOCIAL_POSTER_TOKEN_MODE. A new key
    // has to be added here as well, or the comparison below fails.
    const std::map<std::string, std::string> expected = {
        {"facebook_api_url", "KOVA_SOCIAL_FACEBOOK_API_URL"},
        {"google_api_url", "KOVA_SOCIAL_GOOGLE_API_URL"},
        {"google_token_url", "KOVA_SOCIAL_GOOGLE_TOKEN_URL"},
        {"google_client_id", "KOVA_SOCIAL_GOOGLE_CLIENT_ID"},
        {"google_client_secret", "KOVA_SOCIAL_GOOGLE_CLIENT_SECRET"},
        {"ca_file", "KOVA_SOCIAL_CA_FILE"},
        {"timeout_seconds", "KOVA_SOCIAL_TIMEOUT_SECONDS"},
        {"api_mode", "KOVA_SOCIAL_API_MODE"},
        {"facebook_graph_version", "KOVA_SOCIAL_FACEBOOK_GRAPH_VERSION"},
        {"google_people_url", "KOVA_SOCIAL_GOOGLE_PEOPLE_URL"},
        {"facebook_app_secret", "KOVA_SOCIAL_FACEBOOK_APP_SECRET"},
        {"token_check", "KOVA_SOCIAL_TOKEN_CHECK"},
        {"expiry_margin_seconds", "KOVA_SOCIAL_EXPIRY_MARGIN_SECONDS"},
        {"facebook_app_id", "KOVA_SOCIAL_FACEBOOK_APP_ID"},
        {"google_tokeninfo_url", "KOVA_SOCIAL_GOOGLE_TOKENINFO_URL"},
        {"google_revoke_url", "KOVA_SOCIAL_GOOGLE_REVOKE_URL"},
        {"poster_token", "KOVA_SOCIAL_POSTER_TOKEN_MODE"},
        {"google_friends_scope", "KOVA_SOCIAL_GOOGLE_FRIENDS_SCOPE"},
        {"facebook_friends_scope", "KOVA_SOCIAL_FACEBOOK_FRIENDS_SCOPE"},
        {"facebook_deletion_status_url", "KOVA_SOCIAL_FACEBOOK_DELETION_STATUS_URL"},
        {"google_auth_url", "KOVA_SOCIAL_GOOGLE_AUTH_URL"},
        {"facebook_dialog_url", "KOVA_SOCIAL_FACEBOOK_DIALOG_URL"},
    };
    // Collected into a map so that the order of the library's list does not matter.
    std::map<std::string, std::string> known;
    for (const kova::SettingKey& k : kova::settingKeys())
        known[k.name] = k.env;
    EXPECT_EQ(known, expected);
    std::string file;
    // Variables left by an earlier test would otherwise be read along with the text and could add
    // problems of their own.
    g_env.clear();
    // Gives every key an empty value, as in "timeout_seconds =". That must pass without a problem
    // even for numbers and fixed choices, so any problem reported would mean a key was not
    // recognised.
    for (const auto& [key, env] : expected)
        file += key + " =\n";
    EXPECT_TRUE(kova::readSettings(file, fakeGetEnv).problems.empty());
}

// The file is used only when nobody but root or this user can have written it.
TEST(Settings, FileTrust) {
    // A writable array, since mkdtemp puts the name it chose over the six X characters in place.
    char dirTemplate[] = "/tmp/kova-settings-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    const std::string text = "timeout_seconds = 7\n";
    // The mode is set by a separate chmod because fopen creates a file with the process's umask
    // applied. Under a umask of 022, for example, a new file would be 0644 and the write bits that
    // two of the cases need would be missing.
    const auto write = [&](const std::string& name, mode_t mode) {
        const std::string path = dir + "/" + name;
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
        chmod(path.c_str(), mode);
        return path;
    };
    write("plain", 0644);
    write("private", 0600);
    write("group-writable", 0664);
    // Others may write but the group may not, while the file before it is the reverse, so each of
    // the two bits is tested alone.
    write("world-writable", 0646);
    const std::string other = write("other-owner", 0644);
    // Only root can give a file to another user. Otherwise the file stays with the user running
    // the test, and its row below expects it to be used like any plain one.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
    }
    // The link leads to a file that is accepted under its own name, so a refusal can only be due
    // to the link itself.
    ASSERT_EQ(symlink((dir + "/plain").c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "/directory").c_str(), 0755), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
    // reader that did so before checking the file type would hang this test.
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);

    // A missing file is not a refusal: it is reported as not present, not used and with no reason.
    // Anything that exists but is refused is present and carries a reason.
    struct Case {
        const char* name;
        bool present;
        bool used;
        const char* why;
    } const cases[] = {
        {"plain", true, true, ""},
        {"private", true, true, ""},
        {"absent", false, false, ""},
        {"group-writable", true, false, "writable by group or others"},
        {"world-writable", true, false, "writable by group or others"},
        {"link", true, false, "a symbolic link"},
        {"directory", true, false, "not a regular file"},
        {"fifo", true, false, "not a regular file"},
        {"other-owner", true, !root, root ? "owned by uid 65534, neither root nor this user" : ""},
    };
    for (const Case& c : cases) {
        const kova::SettingsFile f = kova::readSettingsFile((dir + "/" + c.name).c_str());
        EXPECT_EQ(f.present, c.present) << c.name;
        EXPECT_EQ(f.used, c.used) << c.name;
        EXPECT_EQ(f.whyNot, c.why) << c.name;
        // The content of a refused file must not come back to the caller, even though it could be
        // read.
        EXPECT_EQ(f.text, c.used ? text : "") << c.name;
    }
    // The mode is reported for a refused file too, and holds the permission bits alone, without
    // the file type.
    EXPECT_EQ(kova::readSettingsFile((dir + "/group-writable").c_str()).mode, 0664u);
    std::system(("rm -rf " + dir).c_str());
}

// The lifecycle's other settings keep their defaults unless given (the token
// check and the token endpoint, which follow the road, are in the table
// above).
TEST(Settings, LifecycleDefaultsFollowTheRoad) {
    using kova::TokenCheck;
    const kova::Settings d = parse("");
    EXPECT_EQ(d.expiryMarginSeconds, 300);
    EXPECT_EQ(d.facebookAppId, "");
    EXPECT_EQ(d.googleTokeninfoUrl, "https://oauth2.googleapis.com/tokeninfo");
    EXPECT_EQ(d.googleRevokeUrl, "https://oauth2.googleapis.com/revoke");

    const kova::Settings s = parse("expiry_margin_seconds = 60\nfacebook_app_id = 42\n",
                                   {{"KOVA_SOCIAL_TOKEN_CHECK", "expiry"},
                                    {"KOVA_SOCIAL_GOOGLE_REVOKE_URL", "https://r.example/revoke"}});
    EXPECT_EQ(s.expiryMarginSeconds, 60);
    EXPECT_EQ(s.facebookAppId, "42");
    EXPECT_EQ(kova::effectiveTokenCheck(s), TokenCheck::Expiry);
    EXPECT_EQ(s.googleRevokeUrl, "https://r.example/revoke");
    // The values -1 and 86401 lie just outside this key's range of 0 to 86400, which unlike the
    // timeout's admits 0. "1e3" is not taken as 1000, nor cut short to 1.
    for (const char* bad : {"-1", "x", "86401", "1e3"})
        EXPECT_EQ(parse(std::string("expiry_margin_seconds = ") + bad).expiryMarginSeconds, 300)
            << bad;
}

TEST(Settings, FileLivesUnderTheRoot) {
    // The expected path is built on KOVA_ROOT, so the check holds for any root the macro names;
    // only the part below it is fixed.
    EXPECT_EQ(std::string(kova::settingsPath()),
              std::string(KOVA_ROOT) + "/usr/kova/etc/filebrowser/socialaccount.conf");
}

} // namespace
