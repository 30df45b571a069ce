/*
 * Runs the account factory and the token store against a fake provider and checks what each answer
 * about a token does to the stored record. A test saves a record, may script the provider's
 * answer, asks the factory for an account, then compares the account, the factory's error and the
 * record that is left. A refused token costs the record, an unreachable provider leaves it, a
 * renewal rewrites it, and a record linked anew meanwhile outlives them. The factory's error stays
 * as it was after a success, so tests that check it then first provoke a known failure with the
 * unlinked user "nobody".
 */
#include "provider_fixture.h"

#include "child_process.h"
#include "fake_routes.h"
#include "log_origin.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using kova_test::Account;
using kova_test::accountRequest;
using kova_test::FakeProvider;
using kova_test::json;
using kova_test::tokenRecord;
using kova_test::route::kFacebookMe;
using kova_test::route::kGoogleToken;
using Factory = KOVA::SocialAccountFactory;

// Reads and writes the records through its own store helper, apart from the factory, so that a
// test sees what really reached the database.
class FactoryTest : public kova_test::ProviderTest {
protected:
    // Tells whether a record exists for this uid and type. The caller's record is overwritten even
    // on a miss, so no value from an earlier lookup can pass for a fresh one.
    bool stored(const std::string& uid, const std::string& type, Json::Value* record = nullptr) {
        Json::Value found;
        const bool ok = _store.getToken(accountRequest(uid, type), found);
        if (record != nullptr) *record = found;
        return ok;
    }
    KOVA::SocialAccountHelper _store;
};

TEST_F(FactoryTest, AcceptedTokenGivesAFilledAccount) {
    ASSERT_TRUE(_store.saveToken(tokenRecord("f-ok", "Facebook", "EAAB-valid", "", "100004321")));
    // Fail once so that the code to keep is known.
    ASSERT_EQ(Factory::createSocialAccount(accountRequest("nobody", "Facebook")), nullptr);
    ASSERT_EQ(Factory::getError(), WEBAPI_SOCIAL_ERR_NO_TOKEN);

    // The page token travels in the request and not in the record, which is why the second account
    // below, asked for without one, starts with an empty one.
    Account account(Factory::createSocialAccount(accountRequest("f-ok", "Facebook", "page-9")));
    ASSERT_TRUE(account);
    // The concrete class follows from the record's type; the factory itself returns a common base
    // pointer.
    EXPECT_NE(dynamic_cast<KOVA::Facebook*>(account.get()), nullptr);
    EXPECT_EQ(account->_uid, "f-ok");
    EXPECT_EQ(account->_socialId, "100004321");
    EXPECT_EQ(account->_accessToken, "EAAB-valid");
    EXPECT_EQ(account->_refreshToken, "");
    EXPECT_EQ(account->_nextToken, "page-9");
    EXPECT_EQ(Factory::getError(), WEBAPI_SOCIAL_ERR_NO_TOKEN); // a success writes nothing

    Account firstPage(Factory::createSocialAccount(accountRequest("f-ok", "Facebook")));
    ASSERT_TRUE(firstPage);
    EXPECT_EQ(firstPage->_nextToken, "");
}

TEST_F(FactoryTest, RejectedTokenDeletesTheRecord) {
    ASSERT_TRUE(_store.saveToken(tokenRecord("f-rejected", "Facebook", "EAAB-expired")));
    ASSERT_TRUE(_store.saveToken(tokenRecord("f-rejected", "Google", "ya29.valid")));
    EXPECT_EQ(Factory::createSocialAccount(accountRequest("f-rejected", "Facebook")), nullptr);
    EXPECT_EQ(Factory::getError(), WEBAPI_SOCIAL_ERR_TOKEN_INVALID);
    EXPECT_FALSE(stored("f-rejected", "Facebook"));
    EXPECT_TRUE(stored("f-rejected", "Google")); // only that pair
    // Asking again shows the deletion from the caller's side: the error moves from an invalid
    // token to no token at all.
    EXPECT_EQ(Factory::createSocialAccount(accountRequest("f-rejected", "Facebook")), nullptr);
    EXPECT_EQ(Factory::getError(), WEBAPI_SOCIAL_ERR_NO_TOKEN);
    expectNotLogged({"EAAB-expired"});
}

TEST_F(FactoryTest, UnreachableProviderKeepsTheRecord) {
    ASSERT_TRUE(_store.saveToken(tokenRecord("f-down", "Facebook", "EAAB-valid")));
    // The token is one the provider otherwise accepts, so the 502 alone makes the check fail. A
    // failure that says nothing about the token must not delete it.
    FakeProvider::script(kFacebookMe, 502, "bad gateway");
    EXPECT_EQ(Factory::createSocialAccount(accountRequest("f-down", "Facebook")), nullptr);
    EXPECT_EQ(Factory::getError(), WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
    EXPECT_TRUE(stored("f-down", "Facebook"));
}

TEST_F(FactoryTest, UnregisteredTypeIsLookedUpAfterTheRecord) {
    // With no record the missing token is reported, although the type is unknown too. Only once a
    // record is saved does the same request reach the type lookup and fail there.
    EXPECT_EQ(Factory::createSocialAccount(accountRequest("f-type", "Twitter")), nullptr);
    EXPECT_EQ(Factory::getError(), WEBAPI_SOCIAL_ERR_NO_TOKEN);
    ASSERT_TRUE(_store.saveToken(tokenRecord("f-type", "Twitter", "t")));
    EXPECT_EQ(Factory::createSocialAccount(accountRequest("f-type", "Twitter")), nullptr);
    EXPECT_EQ(Factory::getError(), WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE);
    EXPECT_TRUE(stored("f-type", "Twitter"));
    EXPECT_TRUE(kova_test::logLines().empty()) << kova_test::logText();
    EXPECT_EQ(FakeProvider::requests().size(), 0u);
}

TEST_F(FactoryTest, GoogleRenewalOutcomesDecideTheRecord) {
    struct Case {
        const char* what;
        std::string refreshToken;
        int tokenStatus; // 0: the endpoint's own behaviour
        bool created;
        _WEBAPI_SOCIAL_ERR error;
        bool recordStays;
    } const cases[] = {
        {"renewed", "1//refresh", 0, true, WEBAPI_SOCIAL_ERR_NO_TOKEN, true},
        {"refresh token revoked", "1//revoked", 0, false, WEBAPI_SOCIAL_ERR_TOKEN_INVALID, false},
        {"token endpoint down", "1//refresh", 503, false, WEBAPI_SOCIAL_ERR_REQUEST_FAILED, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A uid per case keeps the outcome of one case from touching the record of the next.
        const std::string uid = "g-factory-" + std::to_string(n++);
        ASSERT_TRUE(_store.saveToken(tokenRecord(uid, "Google", "ya29.expired", c.refreshToken)));
        if (c.tokenStatus != 0) FakeProvider::script(kGoogleToken, c.tokenStatus, "x");
        // known code: 7003
        ASSERT_EQ(Factory::createSocialAccount(accountRequest("nobody", "Google")), nullptr);
        Account account(Factory::createSocialAccount(accountRequest(uid, "Google")));
        EXPECT_EQ(account != nullptr, c.created);
        EXPECT_EQ(Factory::getError(), c.error);
        Json::Value record;
        EXPECT_EQ(stored(uid, "Google", &record), c.recordStays);
        if (account) {
            // rfind with position 0 can match only at the start, so this is a prefix test; the
            // rest of the renewed token varies.
            EXPECT_EQ(account->_accessToken.rfind("ya29.renewed-", 0), 0u);
            // The renewed token must be written back, or the next account would start from the
            // expired one again. The refresh token stays the one saved.
            EXPECT_EQ(record["access_token"].asString(), account->_accessToken);
            EXPECT_EQ(record["refresh_token"], c.refreshToken);
        }
    }
}

// While the provider takes its time over a token, the user links the
// account anew from another process (another web service). The answer about
// the old token must not cost the new one.
TEST_F(FactoryTest, ARelinkDuringTheCheckSurvivesItsOutcome) {
    // The first two cases end in a deletion and the last two in a write, so both kinds of late
    // change are tried against the new record.
    struct Case {
        const char* what;
        std::string type, stored, refresh, relinked;
        std::string slowPath;
        int status;
        Json::Value body;
        bool created;
        _WEBAPI_SOCIAL_ERR error;
    } const cases[] = {
        {"Facebook refuses the old token", "Facebook", "EAAB-old", "", "EAAB-relinked", kFacebookMe,
         400,
         json(R"({"error":{"message":"Error validating access token","type":"OAuthException",)"
              R"("code":190}})"),
         false, WEBAPI_SOCIAL_ERR_TOKEN_INVALID},
        {"Google refuses the refresh token", "Google", "ya29.expired", "1//refresh",
         "ya29.relinked", kGoogleToken, 400,
         json(R"({"error":"invalid_grant","error_description":"Token has been revoked."})"), false,
         WEBAPI_SOCIAL_ERR_TOKEN_INVALID},
        {"Google renews the old token", "Google", "ya29.expired", "1//refresh", "ya29.relinked",
         kGoogleToken, 200, json(R"({"access_token":"ya29.renewed-slowly"})"), true,
         WEBAPI_SOCIAL_ERR_NO_TOKEN},
        {"Google renews the old token and rotates its refresh token", "Google", "ya29.expired",
         "1//refresh", "ya29.relinked", kGoogleToken, 200,
         json(R"({"access_token":"ya29.renewed-slowly","refresh_token":"1//rotated-slowly"})"),
         true, WEBAPI_SOCIAL_ERR_NO_TOKEN},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string uid = "relink-" + std::to_string(n++);
        ASSERT_TRUE(_store.saveToken(tokenRecord(uid, c.type, c.stored, c.refresh, "1082")));
        // The answer is held back for 1500 ms. The other process acts after 300 ms, which leaves
        // about 1200 ms to replace the record while the factory still waits.
        FakeProvider::script(c.slowPath, c.status, c.body, 1500);
        // Started before the factory is called, because that call blocks until the provider
        // answers. The "nobody" request in between fails at the record lookup and so does not use
        // up the scripted answer.
        const int relinker = kova_test::startChild([&] {
            usleep(300 * 1000); // the check is waiting on the provider by now
            KOVA::SocialAccountHelper store;
            // Deleting and then saving makes this a new link and not an update of the old record,
            // as when a user unlinks and links again.
            EXPECT_TRUE(store.deleteToken(accountRequest(uid, c.type)));
            EXPECT_TRUE(store.saveToken(tokenRecord(uid, c.type, c.relinked, "1//new", "1082")));
        });
        // known code: 7003
        ASSERT_EQ(Factory::createSocialAccount(accountRequest("nobody", c.type)), nullptr);
        Account account(Factory::createSocialAccount(accountRequest(uid, c.type)));
        // Waits for the other process before the record is read, and brings its failed
        // expectations into this test, where they would otherwise go unseen.
        kova_test::expectChildPassed(relinker);
        // A renewal still yields an account, working with the renewed old token, even though the
        // record keeps the token of the new link.
        EXPECT_EQ(account != nullptr, c.created);
        EXPECT_EQ(Factory::getError(), c.error);
        Json::Value record;
        ASSERT_TRUE(stored(uid, c.type, &record));
        EXPECT_EQ(record["access_token"], c.relinked);
        // Neither the old "1//refresh" nor the rotated "1//rotated-slowly" may end up beside the
        // new access token, as the pair would then come from two different links.
        EXPECT_EQ(record["refresh_token"], "1//new");
    }
    expectNotLogged({"EAAB-old", "ya29.expired", "ya29.relinked", "EAAB-relinked"});
}

// Without a re-link the same outcomes still reach the record.
TEST_F(FactoryTest, TheCheckedTokensOwnRecordIsDeletedOrRenewed) {
    ASSERT_TRUE(_store.saveToken(tokenRecord("held-f", "Facebook", "EAAB-expired")));
    EXPECT_EQ(Factory::createSocialAccount(accountRequest("held-f", "Facebook")), nullptr);
    EXPECT_FALSE(stored("held-f", "Facebook"));

    ASSERT_TRUE(_store.saveToken(tokenRecord("held-g", "Google", "ya29.expired", "1//refresh")));
    Account account(Factory::createSocialAccount(accountRequest("held-g", "Google")));
    ASSERT_TRUE(account);
    Json::Value record;
    ASSERT_TRUE(stored("held-g", "Google", &record));
    // The account and the record must agree on the renewed token; the next check rules out that
    // both simply kept the expired one.
    EXPECT_EQ(record["access_token"].asString(), account->_accessToken);
    EXPECT_NE(account->_accessToken, "ya29.expired");
}

TEST_F(FactoryTest, CheckTokenValidAsksTheProviderOnly) {
    KOVA::SocialAccountHelper helper;
    Json::Value request;
    request["social_type"] = "Facebook";
    request["access_token"] = "EAAB-valid";
    EXPECT_TRUE(helper.checkTokenValid(request));
    request["access_token"] = "EAAB-expired";
    EXPECT_FALSE(helper.checkTokenValid(request));

    // Google without a refresh token to fall back on: only the access token
    // of the request is taken, whatever else it holds, and no refresh is sent.
    request["social_type"] = "Google";
    request["access_token"] = "ya29.expired";
    request["refresh_token"] = "1//refresh";
    request["uid"] = "f-check";
    // The same expired token with "1//refresh" is renewed when an account is created, so a false
    // here shows that the refresh token in the request was ignored.
    EXPECT_FALSE(helper.checkTokenValid(request));
    const Json::Value sent = FakeProvider::requests();
    // One request for each of the three checks. The Google one is at index 2 and must not have
    // gone to the token endpoint.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[2]["path"], kGoogleToken);
    EXPECT_TRUE(kova_test::logLines().empty()) << kova_test::logText();

    kova_test::clearLog();
    // Type names are case sensitive: "google" is unknown. Unlike a refused token, which logs
    // nothing, this leaves one line.
    request["social_type"] = "google";
    EXPECT_FALSE(helper.checkTokenValid(request));
    // Must stop the test when it fails, since the next check reads the first line.
    ASSERT_EQ(kova_test::logLines().size(), 1u);
    EXPECT_TRUE(kova_test::writtenWhereItSays(kova_test::logLines()[0].text))
        << kova_test::logText();
    EXPECT_TRUE(kova_test::logContains(" get social instance failed"));
}

// The whole road, as a caller walks it.
TEST_F(FactoryTest, LinkValidateProfileFriendsAndUnlink) {
    // The record starts out expired, so the very first account already needs a renewal.
    ASSERT_TRUE(
        _store.saveToken(tokenRecord("road", "Google", "ya29.expired", "1//refresh", "1082")));
    std::string next;
    std::vector<std::string> names;
    int pages = 0;
    // Each page gets a new account, as separate web requests would, and only the page token is
    // carried over. The limit of 10 ends the loop if the page token never becomes empty.
    do {
        if (pages == 1) {
            // The token expires between two pages: the next request renews it again.
            Json::Value expire = accountRequest("road", "Google");
            expire["access_token"] = "ya29.expired-again";
            // Only the access token is given here. The renewal that follows needs the refresh
            // token, so the update must have left that in place.
            ASSERT_TRUE(_store.updateToken(expire));
        }
        Account account(Factory::createSocialAccount(accountRequest("road", "Google", next)));
        ASSERT_TRUE(account) << "page " << pages << ": " << Factory::getError();
        if (pages == 0) {
            Json::Value profile;
            ASSERT_TRUE(account->getUserInfo("96", profile));
            EXPECT_EQ(profile["name"], "Ann Example");
            // The size asked for, "96", comes back in the picture's address as sz=96.
            EXPECT_EQ(profile["pic"], "https://lh3.googleusercontent.example/ann/photo.jpg?sz=96");
        }
        Json::Value friends;
        ASSERT_TRUE(account->getFriendList(friends));
        for (const Json::Value& entry : friends["data"])
            names.push_back(entry["name"].asString());
        // The total covers the whole list and is the same on each page, not the number of entries
        // on it.
        EXPECT_JSON_EQ(friends["total"], 5);
        next = friends["next_token"].asString();
        ++pages;
    } while (!next.empty() && pages < 10);
    EXPECT_EQ(pages, 3);
    // Five names over three pages, in the provider's order, with none lost or repeated where pages
    // meet.
    EXPECT_EQ(names, (std::vector<std::string>{"Dee Dunn", "Eli Ezra", "Fay Fox", "Gus Gray",
                                               "Hal Hunt"}));
    int refreshes = 0;
    for (const Json::Value& sent : FakeProvider::requests()) {
        // The comparison is evaluated first and adds 1 for each request to the token endpoint.
        refreshes += sent["path"] == kGoogleToken;
    }
    // Page 0 renews the expired token and page 1 the one expired on purpose; page 2 takes the
    // stored token as it is. A third refresh would mean that a renewal was not saved.
    EXPECT_EQ(refreshes, 2);

    // Facebook for the same user, rejected: no record is left behind.
    ASSERT_TRUE(_store.saveToken(tokenRecord("road", "Facebook", "EAAB-expired")));
    EXPECT_EQ(Factory::createSocialAccount(accountRequest("road", "Facebook")), nullptr);
    EXPECT_FALSE(stored("road", "Facebook"));

    // Succeeds only if the Facebook refusal just before left the same user's Google record alone.
    EXPECT_TRUE(_store.deleteToken(accountRequest("road", "Google")));
    EXPECT_FALSE(stored("road", "Google"));
    expectNotLogged({"ya29.expired", "1//refresh", "EAAB-expired"});
    // Renewals, a refusal and an unlink are all normal events, so the whole run leaves the log
    // empty.
    EXPECT_TRUE(kova_test::logLines().empty()) << kova_test::logText();
}

} // namespace
