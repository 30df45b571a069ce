// Walks the library's whole road for one local user and prints each step's
// JSON: link (save the token records), validate, profile, friends (every
// page), the renewal of an expired Google token, a Facebook post, a rejected
// token, and unlink. scripts/show.sh runs it against the test suite's fake
// provider, once on each road (KOVA_SOCIAL_API_MODE); the library's own log
// lines go to stderr.

#include "kovasocialaccount.h"

#include <json/writer.h>

#include <syslog.h>

#include <iostream>
#include <memory>
#include <string>

namespace {

using Account = std::unique_ptr<KOVA::SocialAccount>;
using Factory = KOVA::SocialAccountFactory;

// An empty indentation makes the writer put the whole value on one line, so each step takes at
// most two lines of JSON and title.
std::string json(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

int g_step = 0;
int g_failed = 0;

// Numbers and prints one step and counts it if it failed; a null value prints no JSON. shown must
// stay a reference: calls such as step(..., store.getToken(..., record), record) fill record while
// the arguments are evaluated, and a copy might be taken before that.
void step(const std::string& what, bool ok, const Json::Value& shown = Json::Value()) {
    std::cout << ++g_step << ". " << what << ": " << (ok ? "ok" : "FAILED");
    if (!shown.isNull()) std::cout << "\n   " << json(shown);
    std::cout << std::endl;
    if (!ok) ++g_failed;
}

// Names one linked account for the store and the factory. An empty next leaves the paging token
// out, which asks for the first page.
Json::Value pair(const std::string& uid, const std::string& type, const std::string& next = "") {
    Json::Value r;
    r["uid"] = uid;
    r["social_type"] = type;
    if (!next.empty()) r["next_token"] = next;
    return r;
}

// For a null account it shows the factory's last error, so it has to be called before another
// factory call can change that. Any class other than Google is shown as Facebook; a third provider
// would need a case of its own here.
Json::Value describe(const KOVA::SocialAccount* account) {
    Json::Value d;
    if (account == nullptr) {
        d["error"] = Factory::getError();
        return d;
    }
    d["class"] = dynamic_cast<const KOVA::Google*>(account) ? "KOVA::Google" : "KOVA::Facebook";
    d["uid"] = account->_uid;
    d["social_id"] = account->_socialId;
    d["access_token"] = account->_accessToken;
    return d;
}

} // namespace

// The steps build on each other and their order matters: records are saved before the factory
// validates them, the renewal needs the refused Google token stored first, and the deletions come
// last. A failed step is counted and the walk goes on.
int main() {
    // The library never opens the log itself; a program may, to see its lines.
    openlog("kova_socialaccount_demo", LOG_PERROR, LOG_USER);
    KOVA::SocialAccountHelper store;

    Json::Value facebook = pair("admin", "Facebook");
    facebook["social_id"] = "100004321";
    facebook["access_token"] = "EAAB-demo-token";
    step("link admin to Facebook (saveToken)", store.saveToken(facebook), facebook);

    Json::Value google = pair("admin", "Google");
    google["social_id"] = "108234567890123456789";
    google["access_token"] = "ya29.expired-demo-token"; // Google refuses it: to be renewed
    google["refresh_token"] = "1//demo-refresh-token";
    step("link admin to Google (saveToken)", store.saveToken(google), google);

    // Carries the new access token and no social id. The getToken step that follows shows what the
    // record holds after the update, and the validation further down works with this new token.
    Json::Value relinked = pair("admin", "Facebook");
    relinked["access_token"] = "EAAB-demo-token-relinked";
    step("the user re-links Facebook: new token (updateToken)", store.updateToken(relinked),
         relinked);
    Json::Value record;
    step("read admin's Facebook record (getToken)",
         store.getToken(pair("admin", "Facebook"), record), record);

    struct Lookup {
        const char* type;
        bool registered;
    } const lookups[] = {{"Facebook", true}, {"Google", true}, {"google", false}};
    // The step passes when the outcome matches the expectation, not when an account is found: for
    // "google" a null account is the right answer and counts as ok.
    for (const Lookup& lookup : lookups) {
        Account account(KOVA::SocialAccountManager::getInstance(lookup.type));
        Json::Value shown;
        if (account) {
            shown = describe(account.get());
            shown["api_url"] = account->_apiUrl;
        }
        step(std::string("registry: a new account for \"") + lookup.type + "\"" +
                 (lookup.registered ? "" : " (none: names are exact)"),
             (account != nullptr) == lookup.registered, shown);
    }

    Account fb(Factory::createSocialAccount(pair("admin", "Facebook")));
    step("validate admin's Facebook token (createSocialAccount)", fb != nullptr,
         describe(fb.get()));
    // Without an account there is nothing to call these methods on. The steps are then skipped and
    // not counted; the failed validation above already is.
    if (fb) {
        Json::Value profile;
        step("Facebook profile (getUserInfo, 100 px)", fb->getUserInfo("100", profile), profile);
        Json::Value post;
        post["to"] = "100001";
        post["message"] = "Shared from my file manager: it's \"here\"; enjoy $(nothing runs)";
        post["links"] = "https://files.example/s/abc";
        step("post to Facebook (sendMessage)", fb->sendMessage(post), post);
    }

    // The classic road gives Facebook's list in one answer; the current road
    // pages it with cursors, like Google's.
    std::string fbNext;
    // A page token goes in through the factory, so each page gets an account of its own. The loop
    // ends on a failed page, on an answer without next_token, which reads as empty text, or after
    // 10 pages.
    for (int page = 1; fb && page <= 10; ++page) {
        Account pageAccount(Factory::createSocialAccount(pair("admin", "Facebook", fbNext)));
        Json::Value friends;
        const bool ok = pageAccount && pageAccount->getFriendList(friends);
        step("Facebook friends, page " + std::to_string(page) + " (getFriendList)", ok, friends);
        fbNext = ok ? friends["next_token"].asString() : "";
        if (fbNext.empty()) break;
    }

    // The stored token is one that Google refuses, so an account comes back only if the renewal
    // worked. The step after it reads the store again to show that the new token was written there
    // and not just kept in memory.
    Account g(Factory::createSocialAccount(pair("admin", "Google")));
    step("validate admin's Google token: refused, renewed with the refresh token", g != nullptr,
         describe(g.get()));
    Json::Value renewed;
    step("the renewed token is stored (getToken)", store.getToken(pair("admin", "Google"), renewed),
         renewed);
    if (g) {
        Json::Value profile;
        step("Google profile (getUserInfo, 100 px)", g->getUserInfo("100", profile), profile);
    }
    std::string next;
    // Runs even when the validation above failed: page 1 then counts as one more failed step, next
    // stays empty, and the loop ends.
    for (int page = 1; page <= 10; ++page) {
        Account pageAccount(Factory::createSocialAccount(pair("admin", "Google", next)));
        Json::Value friends;
        const bool ok = pageAccount && pageAccount->getFriendList(friends);
        step("Google people, page " + std::to_string(page) + " (getFriendList)", ok, friends);
        next = ok ? friends["next_token"].asString() : "";
        if (next.empty()) break;
    }

    Json::Value stale = pair("bob", "Facebook");
    stale["access_token"] = "EAAB-expired-demo-token";
    store.saveToken(stale);
    // Three things must hold together: no account, the error for a rejected token, and no record
    // left. They are tested in this order, so the factory's error is read before the store is
    // asked again.
    Account rejected(Factory::createSocialAccount(pair("bob", "Facebook")));
    Json::Value gone;
    step("bob's Facebook token is rejected (7005) and his record deleted",
         rejected == nullptr && Factory::getError() == WEBAPI_SOCIAL_ERR_TOKEN_INVALID &&
             !store.getToken(pair("bob", "Facebook"), gone),
         describe(rejected.get()));

    // Deletes straight from the store, whereas the unlink command of kova-social goes through the
    // factory's unlinkSocialAccount.
    step("unlink admin from Google (deleteToken)", store.deleteToken(pair("admin", "Google")));
    step("unlink admin from Facebook (deleteToken)", store.deleteToken(pair("admin", "Facebook")));
    Json::Value none;
    step("admin has no record left", !store.getToken(pair("admin", "Google"), none) &&
                                         !store.getToken(pair("admin", "Facebook"), none));
    std::cout << (g_failed == 0 ? "every step worked"
                                : std::to_string(g_failed) + " step(s) failed")
              << std::endl;
    // One failed step is enough for exit status 1, so a calling script need not read the output.
    return g_failed == 0 ? 0 : 1;
}
