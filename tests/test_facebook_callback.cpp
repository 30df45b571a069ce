// Facebook's deauthorize and data deletion callbacks against the account
// database: a verified request deletes every Facebook link of its user,
// whatever the local uid, with the state rows, and nothing else; one that
// does not verify changes nothing. Nothing is ever sent to a provider.
// CallbackStatusUrl* and CallbackWithoutSecret* run with their own settings
// (tests/CMakeLists.txt).

#include "lifecycle_support.h"

#include "signed_request.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

namespace {

using kova_test::now;
using kova_test::storedRecord;
using kova_test::tokenRecord;
using Factory = KOVA::SocialAccountFactory;

// Form body of a well-formed callback for one user, issued now and signed with the helper's
// default secret. Cases that need another secret, a missing user or an old issue time build their
// own body instead.
std::string callbackBody(const std::string& userId) {
    return "signed_request=" + kova_test::signedRequest(kova_test::callbackPayload(
                                   "HMAC-SHA256", userId, std::to_string(now())));
}

// Gives one local user a token record and a state row for the same token, valid for an hour. The
// token is the provider's prefix plus the uid, so "cb-ann" holds "EAAB-cb-ann" and a test can name
// the state row again. A failed save ends only this helper, not the calling test, and then no
// state row is planted.
void link(const std::string& uid, const std::string& type, const std::string& socialId) {
    KOVA::SocialAccountHelper store;
    const std::string token = (type == "Google" ? "ya29." : "EAAB-") + uid;
    ASSERT_TRUE(store.saveToken(tokenRecord(uid, type, token, "", socialId)));
    kova_test::plantState(uid, type, token, now() + 3600);
}

class Callback : public kova_test::ProviderTest {};

TEST_F(Callback, DeauthorizeDeletesEveryLinkOfTheUser) {
    link("cb-ann", "Facebook", "100777");
    link("cb-ann-again", "Facebook", "100777"); // another local user, same Facebook user
    link("cb-bo", "Facebook", "100778");
    link("cb-ann-google", "Google", "100777"); // a Google id that happens to match
    Json::Value result;
    ASSERT_TRUE(Factory::handleFacebookCallback("deauthorize", callbackBody("100777"), result))
        << kova_test::text(result);
    // Counts links, not rows: two records went, and their state rows do not add to the number.
    EXPECT_EQ(result, kova_test::json(R"({"deleted":2})"));
    EXPECT_TRUE(storedRecord("cb-ann", "Facebook").isNull());
    EXPECT_TRUE(storedRecord("cb-ann-again", "Facebook").isNull());
    // -1 stands for a state row that is gone; a surviving row gives its expiry, which is above 0.
    EXPECT_EQ(kova_test::stateExpiry("cb-ann", "Facebook", "EAAB-cb-ann"), -1);
    EXPECT_FALSE(storedRecord("cb-bo", "Facebook").isNull());
    EXPECT_FALSE(storedRecord("cb-ann-google", "Google").isNull());
    EXPECT_GT(kova_test::stateExpiry("cb-bo", "Facebook", "EAAB-cb-bo"), 0);

    // Again: nothing left to delete is no failure.
    ASSERT_TRUE(Factory::handleFacebookCallback("deauthorize", callbackBody("100777"), result));
    // The same result value is passed in again, so the exact match also shows that the earlier 2
    // was replaced.
    EXPECT_EQ(result, kova_test::json(R"({"deleted":0})"));
    EXPECT_EQ(requests().size(), 0u);
}

TEST_F(Callback, DeletionAnswersWithAConfirmationCode) {
    link("cb-del", "Facebook", "100779");
    Json::Value first, second;
    ASSERT_TRUE(Factory::handleFacebookCallback("deletion", callbackBody("100779"), first));
    // The second request finds no link any more and must still be answered in full, with a code of
    // its own.
    ASSERT_TRUE(Factory::handleFacebookCallback("deletion", callbackBody("100779"), second));
    EXPECT_EQ(first["deleted"], 1);
    EXPECT_EQ(second["deleted"], 0);
    // regex_match needs the whole string to fit, so the code is exactly 32 lowercase hex digits.
    const std::regex hex32("[0-9a-f]{32}");
    EXPECT_TRUE(std::regex_match(first["confirmation_code"].asString(), hex32))
        << kova_test::text(first);
    EXPECT_NE(first["confirmation_code"], second["confirmation_code"]);
    EXPECT_EQ(first["url"], ""); // no status page is set
    EXPECT_EQ(first.size(), 3u);
}

TEST_F(Callback, ARequestThatDoesNotVerifyChangesNothing) {
    link("cb-kept", "Facebook", "100780");
    // Named with an underscore because the table below still calls now() for its old request,
    // 90000 seconds or 25 hours back.
    const std::string now_ = std::to_string(now());
    struct Case {
        const char* what;
        std::string kind;
        std::string body;
    } const cases[] = {
        {"an unknown kind", "revoke", callbackBody("100780")},
        {"another app's secret", "deauthorize",
         "signed_request=" +
             kova_test::signedRequest(kova_test::callbackPayload("HMAC-SHA256", "100780", now_),
                                      "other-secret")},
        {"a day old", "deletion",
         "signed_request=" + kova_test::signedRequest(kova_test::callbackPayload(
                                 "HMAC-SHA256", "100780", std::to_string(now() - 90000)))},
        {"no user", "deauthorize",
         "signed_request=" +
             kova_test::signedRequest(kova_test::callbackPayload("HMAC-SHA256", "", now_))},
        {"not a signed request", "deletion", "signed_request=hello"},
        {"an empty body", "deletion", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log is emptied for each case, otherwise the count of one line below would include
        // earlier refusals.
        kova_test::clearLog();
        Json::Value result;
        EXPECT_FALSE(Factory::handleFacebookCallback(c.kind, c.body, result));
        EXPECT_EQ(result, kova_test::json(R"({"error":7001})"));
        EXPECT_EQ(Factory::getError(), WEBAPI_SOCIAL_ERR_BAD_REQUEST);
        EXPECT_FALSE(storedRecord("cb-kept", "Facebook").isNull());
        // A line says why, and holds nothing of the request.
        EXPECT_EQ(kova_test::logLines().size(), 1u) << kova_test::logText();
        // "signed_request=" is 15 characters long, so "signed_request=hello" leaves "hello" to
        // search for. The length check skips the empty body, where substr(15) would throw, and
        // keeps an empty search text out.
        if (c.body.size() > 15) expectNotLogged({c.body.substr(15)});
        expectNotLogged({kova_test::kFacebookAppSecret});
    }
}

TEST(CallbackStatusUrl, IsTheStatusPageWithTheCode) {
    Json::Value result;
    // No link exists for this user: the status page is given even when there was nothing to
    // delete.
    ASSERT_TRUE(Factory::handleFacebookCallback("deletion", callbackBody("100781"), result));
    const std::string code = result["confirmation_code"].asString();
    // The variable must be set for this run, since a std::string cannot be built from a null
    // pointer.
    EXPECT_EQ(result["url"], std::string(std::getenv("KOVA_SOCIAL_FACEBOOK_DELETION_STATUS_URL")) +
                                 "?code=" + code);
    Json::Value deauthorized;
    ASSERT_TRUE(
        Factory::handleFacebookCallback("deauthorize", callbackBody("100781"), deauthorized));
    EXPECT_FALSE(deauthorized.isMember("url"));
}

TEST(CallbackWithoutSecret, CannotVerifyAnything) {
    link("cb-nosecret", "Facebook", "100782");
    Json::Value result;
    // The body is built like the ones accepted above, so the failure comes from the missing
    // setting. That is why 7006 is expected here and not the 7001 of a bad request.
    EXPECT_FALSE(Factory::handleFacebookCallback("deletion", callbackBody("100782"), result));
    EXPECT_EQ(result, kova_test::json(R"({"error":7006})"));
    EXPECT_EQ(Factory::getError(), WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
    EXPECT_FALSE(storedRecord("cb-nosecret", "Facebook").isNull());
}

} // namespace
