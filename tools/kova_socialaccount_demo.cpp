// Shows the library at work in the root it was built with: a user's token
// records stored, read, updated and deleted, and account objects obtained
// from the registry and the factory. The library's log lines go to stderr.

#include "kovasocialaccount.h"

#include <json/writer.h>

#include <syslog.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace {

std::string json(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

int g_step = 0;

void step(const std::string& what, bool ok, const Json::Value& shown = Json::Value()) {
    std::cout << ++g_step << ". " << what << ": " << (ok ? "ok" : "failed");
    if (!shown.isNull()) std::cout << " " << json(shown);
    std::cout << std::endl;
}

Json::Value pair(const char* uid, const char* type) {
    Json::Value r;
    r["uid"] = uid;
    r["social_type"] = type;
    return r;
}

const char* className(const KOVA::SocialAccount* account) {
    if (dynamic_cast<const KOVA::Facebook*>(account)) return "KOVA::Facebook";
    if (dynamic_cast<const KOVA::Google*>(account)) return "KOVA::Google";
    return "none";
}

} // namespace

int main() {
    // The library never opens the log itself; a program may, to see its lines.
    openlog("kova_socialaccount_demo", LOG_PERROR, LOG_USER);
    KOVA::SocialAccountHelper store;

    Json::Value google = pair("admin", "Google");
    google["social_id"] = "108234567890123456789";
    google["access_token"] = "ya29.demo-access-token";
    google["refresh_token"] = "1//demo-refresh-token";
    step("link admin to Google (saveToken)", store.saveToken(google), google);

    Json::Value facebook = pair("admin", "Facebook");
    facebook["social_id"] = "100004321";
    facebook["access_token"] = "EAAB.demo-access-token";
    step("link admin to Facebook (saveToken)", store.saveToken(facebook), facebook);

    step("link admin to Facebook again (refused: one record per pair)", !store.saveToken(facebook));

    Json::Value record;
    step("read admin's Google record (getToken)", store.getToken(pair("admin", "Google"), record),
         record);

    Json::Value renewed = pair("admin", "Google");
    renewed["access_token"] = "ya29.demo-renewed-token";
    step("store a renewed Google token (updateToken)", store.updateToken(renewed), renewed);
    record = Json::Value();
    step("read it back", store.getToken(pair("admin", "Google"), record), record);

    for (const char* type : {"Facebook", "Google", "Twitter"}) {
        std::unique_ptr<KOVA::SocialAccount> account(KOVA::SocialAccountManager::getInstance(type));
        Json::Value shown;
        shown["class"] = className(account.get());
        if (account) shown["api_url"] = account->_apiUrl;
        step(std::string("registry: account for \"") + type + "\"", account != nullptr, shown);
    }

    Json::Value request = pair("admin", "Google");
    std::unique_ptr<KOVA::SocialAccount> account(
        KOVA::SocialAccountFactory::createSocialAccount(request));
    Json::Value shown;
    shown["error"] = KOVA::SocialAccountFactory::getError();
    step("factory: validated Google account for admin", account != nullptr,
         account ? Json::Value() : shown);

    step("unlink admin from Google (deleteToken)", store.deleteToken(pair("admin", "Google")));
    record = Json::Value();
    step("read admin's Google record (none left)", !store.getToken(pair("admin", "Google"), record));
    step("unlink admin from Facebook (deleteToken)", store.deleteToken(pair("admin", "Facebook")));
    return 0;
}
