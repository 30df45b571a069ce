#include "settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

std::map<std::string, std::string> g_env;

const char* fakeGetEnv(const char* name) {
    const auto found = g_env.find(name);
    return found == g_env.end() ? nullptr : found->second.c_str();
}

kova::Settings parse(const std::string& file, std::map<std::string, std::string> env = {}) {
    g_env = std::move(env);
    return kova::parseSettings(file, fakeGetEnv);
}

TEST(Settings, DefaultsWithoutFileOrEnvironment) {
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
    EXPECT_EQ(s.googleClientSecret, "s3cr3t_value = with equals");
    EXPECT_EQ(s.caFile, "/etc/ssl/kova.pem");
    EXPECT_EQ(s.timeoutSeconds, 12);
}

TEST(Settings, EnvironmentOverridesFile) {
    const kova::Settings s = parse("facebook_api_url = https://file.example/\n"
                                   "google_client_secret = from-file\n"
                                   "timeout_seconds = 12\n",
                                   {{"KOVA_SOCIAL_FACEBOOK_API_URL", "http://127.0.0.1:8080/fb"},
                                    {"KOVA_SOCIAL_GOOGLE_CLIENT_SECRET", ""},
                                    {"KOVA_SOCIAL_TIMEOUT_SECONDS", "3"}});
    EXPECT_EQ(s.facebookApiUrl, "http://127.0.0.1:8080/fb/");
    EXPECT_EQ(s.googleClientSecret, ""); // an empty variable clears the file's value
    EXPECT_EQ(s.timeoutSeconds, 3);
}

TEST(Settings, UnusableTimeoutKeepsTheDefault) {
    for (const char* bad : {"0", "-5", "ten", "12s", "", "99999999999999999999", "86401"}) {
        EXPECT_EQ(parse(std::string("timeout_seconds = ") + bad + "\n").timeoutSeconds, 30)
            << "timeout_seconds = " << bad;
    }
    EXPECT_EQ(parse("timeout_seconds = 86400\n").timeoutSeconds, 86400);
}

TEST(Settings, TodaysApis) {
    const kova::Settings d = parse("");
    EXPECT_EQ(d.apiMode, kova::ApiMode::Classic);
    EXPECT_FALSE(d.unknownApiMode);
    EXPECT_EQ(d.facebookGraphVersion, "v26.0");
    EXPECT_EQ(d.googlePeopleUrl, "https://people.googleapis.com/");
    EXPECT_EQ(d.facebookAppSecret, "");

    const kova::Settings s = parse("api_mode = current\n"
                                   "facebook_graph_version = /v25.0/\n"
                                   "google_people_url = https://people.example/base\n"
                                   "facebook_app_secret = from-file\n",
                                   {{"KOVA_SOCIAL_FACEBOOK_APP_SECRET", "from-env"}});
    EXPECT_EQ(s.apiMode, kova::ApiMode::Current);
    EXPECT_EQ(s.facebookGraphVersion, "v25.0"); // a path segment, without slashes
    EXPECT_EQ(s.googlePeopleUrl, "https://people.example/base/");
    EXPECT_EQ(s.facebookAppSecret, "from-env");

    struct Case {
        const char* file;
        const char* env; // null: unset
        kova::ApiMode mode;
        bool unknown;
    } const cases[] = {
        {"classic", nullptr, kova::ApiMode::Classic, false},
        {"current", "classic", kova::ApiMode::Classic, false},
        {"classic", "current", kova::ApiMode::Current, false},
        {"current", "", kova::ApiMode::Classic, false}, // cleared: the default
        {"Current", nullptr, kova::ApiMode::Classic, true},
        {"graph-v2", nullptr, kova::ApiMode::Classic, true},
        {"current", "modern", kova::ApiMode::Classic, true},
        {"bogus", "current", kova::ApiMode::Current, false},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> env;
        if (c.env != nullptr) env["KOVA_SOCIAL_API_MODE"] = c.env;
        const kova::Settings r = parse(std::string("api_mode = ") + c.file + "\n", env);
        EXPECT_EQ(r.apiMode, c.mode) << c.file << " / " << (c.env ? c.env : "unset");
        EXPECT_EQ(r.unknownApiMode, c.unknown) << c.file << " / " << (c.env ? c.env : "unset");
    }
}

// token_check and the token endpoint default by road; the lifecycle's other
// settings keep their defaults unless given.
TEST(Settings, LifecycleDefaultsFollowTheRoad) {
    using kova::TokenCheck;
    struct Case {
        const char* file;
        TokenCheck check;
        bool unknown;
        const char* tokenUrl;
    } const cases[] = {
        {"", TokenCheck::Always, false, "https://accounts.google.com/o/oauth2/token"},
        {"api_mode = current", TokenCheck::Expiry, false, "https://oauth2.googleapis.com/token"},
        {"token_check = expiry", TokenCheck::Expiry, false,
         "https://accounts.google.com/o/oauth2/token"},
        {"api_mode = current\ntoken_check = always", TokenCheck::Always, false,
         "https://oauth2.googleapis.com/token"},
        {"api_mode = current\ntoken_check = sometimes", TokenCheck::Expiry, true,
         "https://oauth2.googleapis.com/token"},
        {"token_check = Expiry", TokenCheck::Always, true,
         "https://accounts.google.com/o/oauth2/token"},
        {"api_mode = current\ngoogle_token_url = https://t.example/token", TokenCheck::Expiry,
         false, "https://t.example/token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const kova::Settings s = parse(c.file);
        EXPECT_EQ(s.tokenCheck, c.check);
        EXPECT_EQ(s.unknownTokenCheck, c.unknown);
        EXPECT_EQ(s.googleTokenUrl, c.tokenUrl);
    }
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
    EXPECT_EQ(s.tokenCheck, TokenCheck::Expiry);
    EXPECT_EQ(s.googleRevokeUrl, "https://r.example/revoke");
    for (const char* bad : {"-1", "x", "86401", "1e3"})
        EXPECT_EQ(parse(std::string("expiry_margin_seconds = ") + bad).expiryMarginSeconds, 300)
            << bad;
}

TEST(Settings, FileLivesUnderTheRoot) {
    EXPECT_EQ(std::string(kova::settingsPath()),
              std::string(KOVA_ROOT) + "/usr/kova/etc/filebrowser/socialaccount.conf");
}

} // namespace
