// Linking and unlinking against the fake provider: what each provider is
// asked before anything is stored, what is stored, the failures, and the
// revocation after an unlink. Suites run on the current road unless named
// ClassicRoad* or *WithoutAppId* (tests/CMakeLists.txt).

#include "fake_routes.h"
#include "lifecycle_support.h"
#include "platform/hmac.h"
#include "settings.h"
#include "store/token_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kova_test::accountRequest;
using kova_test::FakeProvider;
using kova_test::json;
using kova_test::now;
using kova_test::requestLines;
using kova_test::stateExpiry;
using kova_test::storedRecord;
using kova_test::tokenRecord;
using kova_test::route::kDebugToken;
using kova_test::route::kExchange;
using kova_test::route::kPermissions;
using kova_test::route::kRevoke;
using kova_test::route::kTokenInfo;
using Factory = KOVA::SocialAccountFactory;
using Lines = std::vector<std::string>;

// The scripted debug_token bodies below spell out the same id. If the two drift apart, those rows
// fail for belonging to another app and no longer test what their names say.
const std::string kAppId = "1234567890123456";
// Also the key with which the tests compute the appsecret_proof they expect, so it must equal the
// secret the library is configured with.
const std::string kAppSecret = "fake-facebook-app-secret";
constexpr long long kLongLived = 5183944; // the fake's exchanged lifetime
// Seconds of life the fake gives a Google access token, both when tokeninfo describes it and when
// the token endpoint renews it.
constexpr long long kGoogleLife = 3599;

// With an empty refresh token the member is left out altogether. That is the form in which a
// re-link says it brings no refresh token, and the rules for keeping the stored one depend on it.
Json::Value linkRecord(const std::string& uid, const std::string& type, const std::string& access,
                       const std::string& refresh = "") {
    Json::Value r(Json::objectValue);
    r["uid"] = uid;
    r["social_type"] = type;
    r["access_token"] = access;
    if (!refresh.empty()) r["refresh_token"] = refresh;
    return r;
}

// No Google token in any URL of the requests the fake saw.
void expectNoTokenInUrls(const std::vector<std::string>& tokens) {
    // Looks only at requests the fake still holds, so it must run before clearRequests. Path and
    // query are searched, the form is not, because that is where the tokens belong.
    for (const Json::Value& r : FakeProvider::requests()) {
        for (const std::string& token : tokens) {
            EXPECT_EQ(r["query"].asString().find(token), std::string::npos)
                << r["query"].asString();
            EXPECT_EQ(r["path"].asString().find(token), std::string::npos) << r["path"].asString();
        }
    }
}

// The road's check names the user: only an accepted answer with a non-empty
// "id" text vouches for the token. A page that does not parse, whatever its
// status, says nothing of it; nothing is stored unless it vouched.
void expectGraphCheckVerdicts(const std::string& checkPath) {
    // Shared by the two roads on which the user check is the first and only question; they differ
    // in the path alone. A 403 whose page does not parse gives 7006, while a 400 with a readable
    // OAuth error gives 7005: only the second is the provider's own word on the token.
    struct Case {
        const char* what;
        int status;
        Json::Value body;
        int error; // 0: linked with social id "555"
    } const cases[] = {
        {"a captive portal's page", 200, Json::Value("<html>Log in to the Wi-Fi</html>"), 7006},
        {"an object without an id", 200, json(R"({"name":"Someone"})"), 7006},
        {"an empty id", 200, json(R"({"id":""})"), 7006},
        {"a number is no id text", 200, json(R"({"id":100004321})"), 7006},
        {"an id that is an object", 200, json(R"({"id":{"v":"555"}})"), 7006},
        {"a proxy's 403 page", 403, Json::Value("<html>Forbidden</html>"), 7006},
        {"refused", 400, json(R"({"error":{"code":190,"type":"OAuthException"}})"), 7005},
        {"accepted", 200, json(R"({"id":"555"})"), 0},
    };
    // A fresh uid for each row, fb-check-1 and onwards, so that a record stored by one row cannot
    // hide a failure in another.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string uid = "fb-check-" + std::to_string(++n);
        FakeProvider::clearRequests();
        // The script is cleared before the new answer is set; the other way round the row would
        // lose its own answer.
        FakeProvider::clearScript();
        FakeProvider::script(checkPath, c.status, c.body);
        Json::Value result;
        const bool linked =
            Factory::linkSocialAccount(linkRecord(uid, "Facebook", "EAAB-check"), result);
        // Checked before the outcome is looked at: one request in the accepted case as in the
        // failed ones, with no exchange after it.
        EXPECT_EQ(requestLines(), Lines{"GET " + checkPath});
        if (c.error != 0) {
            EXPECT_FALSE(linked);
            // The whole object is compared, so a failure may leave nothing beside the error, such
            // as a social_id read before the refusal.
            EXPECT_JSON_EQ(result, json(R"({"error":)" + std::to_string(c.error) + "}"));
            EXPECT_EQ(Factory::getError(), c.error);
            // Reads the store itself, as a correct error code does not prove that nothing was
            // written.
            EXPECT_TRUE(storedRecord(uid, "Facebook").isNull());
            continue;
        }
        ASSERT_TRUE(linked) << kova_test::text(result);
        EXPECT_EQ(result["social_id"], "555");
        EXPECT_EQ(storedRecord(uid, "Facebook")["social_id"], "555");
    }
}

// Adds nothing to its base. FacebookWithoutAppId derives from it, so a step added to the set-up
// here would run in that suite too.
class Link : public kova_test::CurrentRoadTest {};

// Follows one successful link from the two requests through the result to the record, the state
// row and the listing, which must agree on the token's expiry.
TEST_F(Link, FacebookAsksDebugTokenThenExchanges) {
    Json::Value result;
    // Taken before the call because the link reads the clock itself. The expiry must then lie
    // between before + 5183944 and now() + 5183944, however long the call took.
    const long long before = now();
    ASSERT_TRUE(Factory::linkSocialAccount(linkRecord("fb-link", "Facebook", "EAAB-short"), result))
        << kova_test::text(result);
    EXPECT_EQ(result["social_id"], "100004321");
    EXPECT_EQ(result["long_lived"], true);
    EXPECT_GE(result["expires_at"].asInt64(), before + kLongLived);
    EXPECT_LE(result["expires_at"].asInt64(), now() + kLongLived);

    const Json::Value sent = FakeProvider::requests();
    // Fatal, because the lines below index both requests.
    ASSERT_EQ(sent.size(), 2u);
    // The proof is an HMAC keyed with the app secret over the token that is sent, here the app
    // token in its raw form with "|". Only the query shows that character as %7C; a proof over the
    // escaped text would differ.
    const std::string appToken = kAppId + "|" + kAppSecret;
    EXPECT_EQ(sent[0]["method"], "GET");
    EXPECT_EQ(sent[0]["path"], kDebugToken);
    // The query is compared as one string, so the order of its parameters is fixed as well.
    // Reordering them in the library means changing this line.
    EXPECT_EQ(sent[0]["query"],
              "input_token=EAAB-short&access_token=" + kAppId + "%7C" + kAppSecret +
                  "&appsecret_proof=" + kova::hmacSha256Hex(kAppSecret, appToken));
    EXPECT_EQ(sent[1]["method"], "GET");
    EXPECT_EQ(sent[1]["path"], kExchange);
    // The exchange carries no access token, so no proof.
    EXPECT_EQ(sent[1]["query"], "grant_type=fb_exchange_token&client_id=" + kAppId +
                                    "&client_secret=" + kAppSecret +
                                    "&fb_exchange_token=EAAB-short");

    const Json::Value record = storedRecord("fb-link", "Facebook");
    const std::string stored = record["access_token"].asString();
    // The fake's long-lived token is known only by its beginning, so the full value is read from
    // the store and used in the checks that follow.
    EXPECT_EQ(stored.rfind("EAAB-long-lived-", 0), 0u) << stored;
    EXPECT_EQ(record["social_id"], "100004321");
    // The state row is looked up with the stored token. An expiry saved for the short-lived token
    // the caller handed in would not do.
    EXPECT_EQ(stateExpiry("fb-link", "Facebook", stored), result["expires_at"].asInt64());
    Json::Value listed;
    Json::Value request;
    request["uid"] = "fb-link";
    request["with_state"] = true;
    // The listing gives the expiry and the long_lived flag only through the state, so this shows
    // that the link wrote the state along with the record.
    ASSERT_TRUE(KOVA::SocialAccountHelper().listTokens(request, listed));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["long_lived"], true);
    EXPECT_EQ(listed[0]["expires_at"], result["expires_at"]);
    // Three secrets pass through this link: the token handed in, the one received in exchange and
    // the app secret.
    expectNotLogged({"EAAB-short", stored, kAppSecret});
}

// Nothing is stored unless debug_token vouches for the token; an exchange
// that fails stores the token with debug_token's expiry.
TEST_F(Link, FacebookVerdicts) {
    // Rows with an empty path let the fake judge the token by its name, as with EAAB-expired, and
    // their status and body go unused. The other rows script one endpoint, and the fake answers
    // the rest as usual. A row with error 0 expects two requests, the others stop after
    // debug_token.
    struct Case {
        const char* what;
        const char* token;
        std::string path;
        int status;
        Json::Value body;
        int error; // 0: linked, not long-lived
        Lines requests;
        // The default lets most rows leave the field out. It is compared in those rows too, so an
        // ordinary outage or a refused user token must not log that the app's credentials were
        // refused.
        bool appRefused = false; // logs "facebook app credentials refused"
    } const cases[] = {
        {"refused token", "EAAB-expired", "", 0, {}, 7005, {"GET " + kDebugToken}},
        {"another app's token", "EAAB-otherapp", "", 0, {}, 7005, {"GET " + kDebugToken}},
        {"a page token", "EAAB-page", "", 0, {}, 7005, {"GET " + kDebugToken}},
        {"no user id",
         "EAAB-x",
         kDebugToken,
         200,
         json(R"({"data":{"is_valid":true,"app_id":"1234567890123456","type":"USER"}})"),
         7005,
         {"GET " + kDebugToken}},
        {"debug_token down",
         "EAAB-x",
         kDebugToken,
         503,
         Json::Value("busy"),
         7006,
         {"GET " + kDebugToken}},
        {"debug_token rate limited",
         "EAAB-x",
         kDebugToken,
         429,
         json(R"({"error":{"code":4}})"),
         7006,
         {"GET " + kDebugToken}},
        {"debug_token not JSON",
         "EAAB-x",
         kDebugToken,
         200,
         Json::Value("<html>"),
         7006,
         {"GET " + kDebugToken}},
        {"debug_token behind a 403 HTML page: not a refusal",
         "EAAB-x",
         kDebugToken,
         403,
         Json::Value("<html>Forbidden</html>"),
         7006,
         {"GET " + kDebugToken}},
        // Graph refusing the app token or its proof is the app's fault: the
        // user's token was never judged.
        {"app token refused (code 190)",
         "EAAB-x",
         kDebugToken,
         400,
         json(R"({"error":{"message":"Invalid OAuth access token signature.",)"
              R"("type":"OAuthException","code":190}})"),
         7006,
         {"GET " + kDebugToken},
         true},
        {"appsecret_proof refused (code 100)",
         "EAAB-x",
         kDebugToken,
         400,
         json(R"({"error":{"message":"Invalid appsecret_proof provided in the API argument",)"
              R"("type":"GraphMethodException","code":100}})"),
         7006,
         {"GET " + kDebugToken},
         true},
        {"an error of its own beside valid data",
         "EAAB-x",
         kDebugToken,
         200,
         json(R"({"error":{"code":190},"data":{"is_valid":true,"app_id":"1234567890123456",)"
              R"("type":"USER","user_id":"100004321"}})"),
         7006,
         {"GET " + kDebugToken},
         true},
        {"an outage's error object: only an outage",
         "EAAB-x",
         kDebugToken,
         503,
         json(R"({"error":{"code":2,"message":"Service temporarily unavailable"}})"),
         7006,
         {"GET " + kDebugToken}},
        {"exchange fails: the token itself, debug_token's expiry",
         "EAAB-kept",
         kExchange,
         500,
         Json::Value("oops"),
         0,
         {"GET " + kDebugToken, "GET " + kExchange}},
    };
    // A uid of its own for each row keeps the check for a missing record independent of the rows
    // before.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string uid = "fb-verdict-" + std::to_string(++n);
        FakeProvider::clearRequests();
        kova_test::clearThrottles(); // a rate limit of one case is not the next one's
        FakeProvider::clearScript();
        if (!c.path.empty()) FakeProvider::script(c.path, c.status, c.body);
        // The check for the credentials line reads the whole log. Without this, a line written by
        // an earlier row would count for the next.
        kova_test::clearLog();
        Json::Value result;
        // A member the caller left in the result must be gone after a failure. The comparison with
        // {"error":...} covers the whole object and would show it.
        result["caller's"] = 1;
        const bool linked =
            Factory::linkSocialAccount(linkRecord(uid, "Facebook", c.token), result);
        // This also proves the order: the exchange is not asked for a token that debug_token did
        // not vouch for, so the app secret is not spent on it.
        EXPECT_EQ(requestLines(), c.requests);
        EXPECT_EQ(kova_test::logContains("facebook app credentials refused"), c.appRefused)
            << kova_test::logText();
        if (c.error != 0) {
            EXPECT_FALSE(linked);
            EXPECT_JSON_EQ(result, json(R"({"error":)" + std::to_string(c.error) + "}"));
            EXPECT_EQ(Factory::getError(), c.error);
            EXPECT_TRUE(storedRecord(uid, "Facebook").isNull());
            continue;
        }
        ASSERT_TRUE(linked) << kova_test::text(result);
        EXPECT_EQ(result["long_lived"], false);
        // The expiry is the one debug_token gave, since the exchange failed. The bound is a loose
        // one, so seconds that pass during the test do not matter.
        EXPECT_GE(result["expires_at"].asInt64(), now() + 5000); // the fake's short-lived life
        // The token handed in is stored as it is. A failed exchange costs the long life, not the
        // link.
        EXPECT_EQ(storedRecord(uid, "Facebook")["access_token"], c.token);
    }
}

// The token travels in the form of a POST, which is why the query must be empty and the form must
// hold the token and nothing else.
TEST_F(Link, GoogleAsksTokenInfoByPost) {
    Json::Value result;
    const long long before = now();
    ASSERT_TRUE(Factory::linkSocialAccount(
        linkRecord("g-link", "Google", "ya29.linked", "1//first"), result))
        << kova_test::text(result);
    EXPECT_EQ(result["social_id"], "108234567890123456789");
    EXPECT_EQ(result["long_lived"], false);
    EXPECT_GE(result["expires_at"].asInt64(), before + kGoogleLife);
    const Json::Value sent = FakeProvider::requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "POST");
    EXPECT_EQ(sent[0]["path"], kTokenInfo);
    EXPECT_EQ(sent[0]["query"], "");
    EXPECT_JSON_EQ(sent[0]["form"], json(R"({"access_token":"ya29.linked"})"));
    const Json::Value record = storedRecord("g-link", "Google");
    EXPECT_EQ(record["refresh_token"], "1//first");
    EXPECT_EQ(record["social_id"], "108234567890123456789");

    // A re-link replaces the pair's record; without a refresh token it keeps
    // the stored one, with one it replaces it.
    ASSERT_TRUE(Factory::linkSocialAccount(linkRecord("g-link", "Google", "ya29.again"), result));
    // Three links follow one another on the same uid and type. The access token is replaced at
    // once, while the refresh token goes from "1//first" to "1//first" to "1//second", because the
    // second link brings none.
    EXPECT_EQ(storedRecord("g-link", "Google")["access_token"], "ya29.again");
    EXPECT_EQ(storedRecord("g-link", "Google")["refresh_token"], "1//first");
    // The state must follow the new access token. A row left over from "ya29.linked" would give
    // the new token the expiry of the old one.
    EXPECT_GT(stateExpiry("g-link", "Google", "ya29.again"), 0);
    ASSERT_TRUE(Factory::linkSocialAccount(
        linkRecord("g-link", "Google", "ya29.third", "1//second"), result));
    EXPECT_EQ(storedRecord("g-link", "Google")["refresh_token"], "1//second");
    // The database is asked directly, since a lookup by uid and type could not show a second row
    // for the same pair.
    EXPECT_EQ(
        kova_test::sqlValue("SELECT count(*) AS v FROM socialAccountInfo WHERE uid='g-link';"),
        "1");
    // The requests were not cleared since the start of the test, so this covers the three links
    // together.
    expectNoTokenInUrls({"ya29.linked", "ya29.again", "ya29.third", "1//first", "1//second"});
    expectNotLogged({"ya29.linked", "ya29.again", "1//first"});
}

// Failures only, in two groups: input rejected before any request is sent (7001 for an unusable
// record, 7007 for a type that is not registered) and answers from tokeninfo that do not support a
// link.
TEST_F(Link, GoogleVerdictsAndBadInput) {
    struct Case {
        const char* what;
        Json::Value record;
        int status; // 0: the fake's own answer
        Json::Value body;
        int error;
        // Whether tokeninfo is asked at all. It is false for the 7001 and 7007 rows: a token must
        // not go out when the record could not be stored anyway.
        bool asked;
    } const cases[] = {
        {"refused token", linkRecord("g-v", "Google", "ya29.expired"), 0, {}, 7005, true},
        {"another client's token", linkRecord("g-v", "Google", "ya29.otherapp"), 0, {}, 7005, true},
        {"no subject", linkRecord("g-v", "Google", "ya29.x"), 200,
         json(R"({"aud":"123456789012-fakeclientid.apps.googleusercontent.com"})"), 7005, true},
        {"tokeninfo down", linkRecord("g-v", "Google", "ya29.x"), 502, Json::Value("bad"), 7006,
         true},
        {"rate limited", linkRecord("g-v", "Google", "ya29.x"), 429, Json::Value("slow"), 7006,
         true},
        {"not JSON", linkRecord("g-v", "Google", "ya29.x"), 200, Json::Value("<html>"), 7006, true},
        {"unregistered type", linkRecord("g-v", "Twitter", "t"), 0, {}, 7007, false},
        {"type in another case", linkRecord("g-v", "google", "ya29.x"), 0, {}, 7007, false},
        {"403 HTML page: not a refusal", linkRecord("g-v", "Google", "ya29.x"), 403,
         Json::Value("<html>Rate limit exceeded</html>"), 7006, true},
        {"401 page that does not parse", linkRecord("g-v", "Google", "ya29.x"), 401,
         Json::Value("<html>Sign in to the network</html>"), 7006, true},
        {"empty uid", linkRecord("", "Google", "ya29.x"), 0, {}, 7001, false},
        {"empty token", linkRecord("g-v", "Google", ""), 0, {}, 7001, false},
        {"uid an array",
         json(R"({"uid":[1],"social_type":"Google","access_token":"ya29.x"})"),
         0,
         {},
         7001,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeProvider::clearRequests();
        kova_test::clearThrottles(); // a rate limit of one case is not the next one's
        FakeProvider::clearScript();
        // With status 0 the fake answers by the token's name, so ya29.expired and ya29.otherapp
        // need no script.
        if (c.status != 0) FakeProvider::script(kTokenInfo, c.status, c.body);
        Json::Value result;
        EXPECT_FALSE(Factory::linkSocialAccount(c.record, result));
        EXPECT_JSON_EQ(result, json(R"({"error":)" + std::to_string(c.error) + "}"));
        EXPECT_EQ(Factory::getError(), c.error);
        EXPECT_EQ(requestLines().size(), c.asked ? 1u : 0u);
        // The rows can share the uid g-v because none of them may store anything. A record that
        // slipped through would fail this check in its own row and in the rows after it.
        EXPECT_TRUE(storedRecord("g-v", "Google").isNull());
    }
}

// A re-link without a refresh token keeps the stored one only for the same
// provider account (or one the store never knew): another person's refresh
// token would bring their data back at the next renewal.
TEST_F(Link, RelinkKeepsTheRefreshTokenOnlyForTheSameAccount) {
    // The account the fake names for ya29.relinked. The stored "another-person" differs from it,
    // so the refresh token is dropped; an empty stored id contradicts nothing, so "1//stored"
    // stays.
    const std::string subject = "108234567890123456789"; // tokeninfo's "sub"
    struct Case {
        const char* what;
        std::string storedId;
        const char* handedIn; // the re-link's refresh token, "" for none
        const char* expected;
    } const cases[] = {
        {"another account", "another-person", "", ""},
        // Where the rule stops; the same account is GoogleAsksTokenInfoByPost's.
        {"an account the store never knew", "", "", "1//stored"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string uid = "g-relink-" + std::to_string(++n);
        // Saved through the store and not by a link, because a link would write the id the fake
        // names and the row needs a different or an empty one.
        ASSERT_TRUE(KOVA::SocialAccountHelper().saveToken(
            tokenRecord(uid, "Google", "ya29.before", "1//stored", c.storedId)));
        Json::Value result;
        ASSERT_TRUE(Factory::linkSocialAccount(
            linkRecord(uid, "Google", "ya29.relinked", c.handedIn), result))
            << kova_test::text(result);
        const Json::Value record = storedRecord(uid, "Google");
        EXPECT_EQ(record["social_id"], subject);
        EXPECT_EQ(record["access_token"], "ya29.relinked");
        // When the old refresh token is dropped the member must be present as an empty text; a
        // null Json::Value does not compare equal to "".
        EXPECT_EQ(record["refresh_token"], c.expected);
    }
    expectNotLogged({"1//stored", "1//new"});
}

// A store that fails mid-way keeps the record it had: the re-link's update
// runs, a trigger then rolls the transaction back.
TEST_F(Link, StoreFailureLeavesTheRecordAsItWas) {
    Json::Value result;
    ASSERT_TRUE(
        Factory::linkSocialAccount(linkRecord("g-fail", "Google", "ya29.kept", "1//k"), result));
    // Read before the failure, so the state row can be compared with its earlier value afterwards.
    const long long expiry = stateExpiry("g-fail", "Google", "ya29.kept");
    // It fires after the update was applied, so the new token is already in the row when
    // RAISE(ROLLBACK) ends the transaction. The WHEN clause confines it to this test's record.
    ASSERT_TRUE(kova_test::runSql(
        "CREATE TRIGGER fail_relink AFTER UPDATE ON socialAccountInfo WHEN NEW.uid = 'g-fail' "
        "BEGIN SELECT RAISE(ROLLBACK, 'refused by the test'); END;"));
    EXPECT_FALSE(Factory::linkSocialAccount(linkRecord("g-fail", "Google", "ya29.new"), result));
    EXPECT_JSON_EQ(result, json(R"({"error":7002})"));
    EXPECT_EQ(Factory::getError(), WEBAPI_SOCIAL_ERR_STORE_FAILED);
    // Dropped before the record is inspected; a trigger left in the database would reject later
    // updates of this uid.
    ASSERT_TRUE(kova_test::runSql("DROP TRIGGER fail_relink;"));
    EXPECT_EQ(storedRecord("g-fail", "Google")["access_token"], "ya29.kept");
    // Record and state are written in one transaction. Had the state been written apart from the
    // record, the old token would now have lost its expiry.
    EXPECT_EQ(stateExpiry("g-fail", "Google", "ya29.kept"), expiry);
    // The log names the statement that failed, and the check after this one shows that the token
    // values of that update stay out of it.
    EXPECT_TRUE(kova_test::logContains("Failed to exec [UPDATE socialAccountInfo"));
    expectNotLogged({"ya29.new", "ya29.kept", "1//k"});
}

// The unlink returns true as soon as the record is deleted; the revocation's outcome is only
// reported. After a 503 the result is revoked false with revoke_error 11, and the record is gone
// all the same.
TEST_F(Link, UnlinkDeletesThenRevokes) {
    struct Case {
        const char* what;
        const char* type;
        const char* access;
        const char* refresh;
        int status; // 0: the fake's own answer
        Json::Value body;
        const char* expected;
        // One request is expected in each row: Google revokes by POST to its revocation endpoint,
        // Facebook by DELETE on the permissions.
        std::string request; // method and path of the revocation
    } const cases[] = {
        {"google: the refresh token",
         "Google",
         "ya29.u",
         "1//u",
         0,
         {},
         R"({"revoked":true,"revoke_error":0})",
         "POST " + kRevoke},
        {"google without refresh token: the access token",
         "Google",
         "ya29.u2",
         "",
         0,
         {},
         R"({"revoked":true,"revoke_error":0})",
         "POST " + kRevoke},
        {"google grant gone already", "Google", "ya29.u3", "1//u3", 400,
         json(R"({"error":"invalid_token"})"), R"({"revoked":true,"revoke_error":0})",
         "POST " + kRevoke},
        {"google revoke down: still unlinked", "Google", "ya29.u4", "1//u4", 503,
         Json::Value("busy"), R"({"revoked":false,"revoke_error":11})", "POST " + kRevoke},
        {"facebook",
         "Facebook",
         "EAAB-u",
         "",
         0,
         {},
         R"({"revoked":true,"revoke_error":0})",
         "DELETE " + kPermissions},
        {"facebook token refused",
         "Facebook",
         "EAAB-expired-u",
         "",
         0,
         {},
         R"({"revoked":false,"revoke_error":14})",
         "DELETE " + kPermissions},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string uid = "unlink-" + std::to_string(++n);
        KOVA::SocialAccountHelper store;
        // The rows share the social id "7". That works because each unlink removes its record
        // first: one left behind would make the next row of the same type look like a shared
        // grant, and its revocation would be withheld.
        ASSERT_TRUE(store.saveToken(tokenRecord(uid, c.type, c.access, c.refresh, "7")));
        // Plants a state row so that the check for its removal has something to prove.
        kova_test::plantState(uid, c.type, c.access, now() + 3600);
        FakeProvider::clearRequests();
        FakeProvider::clearScript();
        // The scripted answer goes to the endpoint this type revokes at. Rows with status 0 leave
        // the fake to decide, which refuses EAAB-expired-u by its name.
        if (c.status != 0)
            FakeProvider::script(std::string(c.type) == "Google" ? kRevoke : kPermissions, c.status,
                                 c.body);
        Json::Value result;
        ASSERT_TRUE(Factory::unlinkSocialAccount(accountRequest(uid, c.type), result));
        EXPECT_JSON_EQ(result, json(c.expected));
        EXPECT_EQ(requestLines(), Lines{c.request});
        EXPECT_TRUE(storedRecord(uid, c.type).isNull());
        // The value -1 tells that there is no state row, unlike 0, which is an expiry that is not
        // known. A row that stayed would outlive its record.
        EXPECT_EQ(stateExpiry(uid, c.type, c.access), -1);
        const Json::Value sent = FakeProvider::requests();
        ASSERT_EQ(sent.size(), 1u);
        if (std::string(c.type) == "Google") {
            EXPECT_EQ(sent[0]["query"], "");
            // Google is given the refresh token when there is one: "1//u" in the first row, but
            // "ya29.u2" in the second, which has none.
            EXPECT_EQ(sent[0]["form"]["token"], *c.refresh != '\0' ? c.refresh : c.access);
        } else {
            // Here the proof is taken over the user's own token, not over the app token as with
            // debug_token.
            EXPECT_EQ(sent[0]["query"],
                      std::string("access_token=") + c.access +
                          "&appsecret_proof=" + kova::hmacSha256Hex(kAppSecret, c.access));
        }
        expectNotLogged({c.access, c.refresh});
    }

    // Nothing to unlink, or no such provider: false, nothing sent.
    FakeProvider::clearRequests();
    // A registered type without a record gives 7003, an unregistered one 7007. Both are decided
    // locally, so the count of requests stays at zero.
    for (const auto& c : {std::make_pair("Google", 7003), std::make_pair("Myspace", 7007)}) {
        Json::Value result;
        EXPECT_FALSE(Factory::unlinkSocialAccount(accountRequest("unlink-none", c.first), result));
        EXPECT_JSON_EQ(result, json(R"({"error":)" + std::to_string(c.second) + "}"));
        EXPECT_EQ(Factory::getError(), c.second);
    }
    EXPECT_EQ(requestLines().size(), 0u);
}

// An unlink whose delete fails, or changes no row (a re-link in between
// would have replaced the record), revokes nothing: the grant at the
// provider is the one the record still stands for. Triggers stand in for
// the failing store and for the record that changed meanwhile.
TEST_F(Link, UnlinkThatDeletesNothingRevokesNothing) {
    // The triggers model two different outcomes of the DELETE. RAISE(ROLLBACK) makes the statement
    // fail; RAISE(IGNORE) skips the row, so the statement succeeds with no row changed. The second
    // is the easier one to miss, since a check of the statement's success alone would go on to
    // revoke a grant that is still in use.
    struct Case {
        const char* what;
        const char* type;
        const char* access;
        const char* refresh;
        const char* trigger; // what the delete of this pair meets
    } const cases[] = {
        {"google, the delete fails", "Google", "ya29.k1", "1//k1",
         "SELECT RAISE(ROLLBACK, 'refused by the test')"},
        {"google, the delete changes no row", "Google", "ya29.k2", "1//k2", "SELECT RAISE(IGNORE)"},
        {"facebook, the delete fails", "Facebook", "EAAB-k3", "",
         "SELECT RAISE(ROLLBACK, 'refused by the test')"},
        {"facebook, the delete changes no row", "Facebook", "EAAB-k4", "", "SELECT RAISE(IGNORE)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string uid = "unlink-kept-" + std::to_string(++n);
        KOVA::SocialAccountHelper store;
        ASSERT_TRUE(store.saveToken(tokenRecord(uid, c.type, c.access, c.refresh, "7")));
        // The WHEN clause ties the trigger to this row's uid, which also means a new trigger has
        // to be made for each row.
        ASSERT_TRUE(kova_test::runSql("CREATE TRIGGER keep_record BEFORE DELETE ON "
                                      "socialAccountInfo WHEN OLD.uid = '" +
                                      uid + "' BEGIN " + c.trigger + "; END;"));
        FakeProvider::clearRequests();
        Json::Value result;
        const bool unlinked = Factory::unlinkSocialAccount(accountRequest(uid, c.type), result);
        // Dropped ahead of the checks: the clean-up at the end of the row must be able to delete,
        // and the next row creates a trigger of the same name.
        ASSERT_TRUE(kova_test::runSql("DROP TRIGGER keep_record;"));
        // Its code is the store failure's; which one is the codes' own case.
        EXPECT_FALSE(unlinked) << kova_test::text(result);
        // The default of 0 makes a result without an error member fail here too.
        EXPECT_NE(result.get("error", 0).asInt(), 0) << kova_test::text(result);
        EXPECT_EQ(requestLines(), Lines{}) << "a grant was revoked";
        EXPECT_EQ(storedRecord(uid, c.type)["access_token"], c.access);
        expectNotLogged({c.access, c.refresh});
        // The record has to go before the next row. It holds the social id "7", as the others do,
        // and a leftover of the same type would make the grant count as shared. Nothing would then
        // be revoked for that reason, and the row would pass without testing the failed delete.
        ASSERT_TRUE(store.deleteToken(accountRequest(uid, c.type)));
    }
}

// Two local users linked to the same provider account share its grant:
// unlinking one revokes nothing, and says why; unlinking the last revokes it.
// An unknown social id is nobody's grant but the record's own.
TEST_F(Link, UnlinkKeepsAGrantThatAnotherUserShares) {
    // With a known id the first unlink reports shared and sends nothing. With an empty id two
    // records are not taken for the same person, so both unlinks revoke.
    struct Case {
        const char* type;
        const char* socialId;
        bool shared;
        std::string revocation;
    } const cases[] = {
        {"Facebook", "fb-shared-person", true, "DELETE " + kPermissions},
        {"Google", "g-shared-person", true, "POST " + kRevoke},
        {"Google", "", false, "POST " + kRevoke},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " '" + c.socialId + "'");
        // The counter is raised here and only read on the next line, so the two users of a row
        // carry the same number: shared-a1 and shared-b1.
        const std::string first = "shared-a" + std::to_string(++n);
        const std::string second = "shared-b" + std::to_string(n);
        const std::string token = std::string(c.type) == "Google" ? "ya29.shared" : "EAAB-shared";
        KOVA::SocialAccountHelper store;
        // The two records hold different access tokens, so only the social id can tell that they
        // stand for one grant. Comparing tokens would miss it.
        ASSERT_TRUE(store.saveToken(tokenRecord(first, c.type, token + "-a", "", c.socialId)));
        ASSERT_TRUE(store.saveToken(tokenRecord(second, c.type, token + "-b", "", c.socialId)));
        // Another type's record with the same id shares nothing.
        ASSERT_TRUE(store.saveToken(
            tokenRecord(first, std::string(c.type) == "Google" ? "Facebook" : "Google",
                        "other-type", "", c.socialId)));
        FakeProvider::clearRequests();
        Json::Value result;
        ASSERT_TRUE(Factory::unlinkSocialAccount(accountRequest(first, c.type), result));
        if (c.shared) {
            // A revoke_error of 0 beside revoked false marks a revocation that was left out on
            // purpose, and not one that failed. The shared member is the reason and is absent from
            // the other results.
            EXPECT_JSON_EQ(result, json(R"({"revoked":false,"revoke_error":0,"shared":true})"));
            EXPECT_EQ(requestLines(), Lines{});
        } else {
            EXPECT_JSON_EQ(result, json(R"({"revoked":true,"revoke_error":0})"));
            EXPECT_EQ(requestLines(), Lines{c.revocation});
        }
        EXPECT_TRUE(storedRecord(first, c.type).isNull());
        // The other user's record must be untouched, as the deletion goes by uid and type and not
        // by the shared id.
        EXPECT_EQ(storedRecord(second, c.type)["access_token"], token + "-b");

        FakeProvider::clearRequests();
        // Now no other record of this type has the id, so this unlink is the one that revokes. The
        // first user's record of the other type is still stored and must not hold it back.
        ASSERT_TRUE(Factory::unlinkSocialAccount(accountRequest(second, c.type), result));
        EXPECT_JSON_EQ(result, json(R"({"revoked":true,"revoke_error":0})"));
        EXPECT_EQ(requestLines(), Lines{c.revocation});
    }
}

// An unlink deletes before it revokes: a store that refuses the deletion
// revokes nothing and keeps the record; a malformed request touches nothing.
TEST_F(Link, UnlinkThatCannotDeleteRevokesNothing) {
    KOVA::SocialAccountHelper store;
    ASSERT_TRUE(store.saveToken(tokenRecord("unlink-refused", "Google", "ya29.kept", "1//kept")));
    // RAISE(ABORT) undoes the failing statement but leaves an open transaction open, unlike the
    // RAISE(ROLLBACK) used above. The record must survive this way of failing as well.
    ASSERT_TRUE(kova_test::runSql(
        "CREATE TRIGGER refuse_unlink BEFORE DELETE ON socialAccountInfo "
        "WHEN OLD.uid = 'unlink-refused' BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;"));
    FakeProvider::clearRequests();
    Json::Value result;
    EXPECT_FALSE(Factory::unlinkSocialAccount(accountRequest("unlink-refused", "Google"), result));
    ASSERT_TRUE(kova_test::runSql("DROP TRIGGER refuse_unlink;"));
    // The code is pinned here, which the test with the four triggers leaves open.
    EXPECT_JSON_EQ(result, json(R"({"error":7002})"));
    EXPECT_EQ(Factory::getError(), WEBAPI_SOCIAL_ERR_STORE_FAILED);
    EXPECT_EQ(requestLines(), Lines{});
    EXPECT_EQ(storedRecord("unlink-refused", "Google")["access_token"], "ya29.kept");

    // Two malformed requests: the first has an empty uid, the second gets an empty array in its
    // place. Both must end in 7001, before the store or the provider is touched.
    for (const char* uid : {"", "unlink-refused"}) {
        Json::Value request = accountRequest(uid, "Google");
        if (*uid != '\0') request["uid"] = Json::Value(Json::arrayValue); // not a text
        EXPECT_FALSE(Factory::unlinkSocialAccount(request, result));
        EXPECT_JSON_EQ(result, json(R"({"error":7001})"));
        EXPECT_EQ(Factory::getError(), WEBAPI_SOCIAL_ERR_BAD_REQUEST);
    }
    EXPECT_EQ(requestLines(), Lines{});
    // The record of the uid used above is still there, so the malformed requests deleted nothing.
    EXPECT_FALSE(storedRecord("unlink-refused", "Google").isNull());
    expectNotLogged({"ya29.kept", "1//kept"});
}

// Another process changes the record between the unlink's read and its
// deletion. The trigger stands for that process: it fires as the unlink's
// transaction removes the state row, before the record's own deletion, and
// leaves what that process would have committed (record and state row).
// A renewal (same social id) is read again and unlinked, and its rotated
// refresh token revoked; a re-link to another account, or a record that
// keeps changing, gives 7002 and changes nothing more.
TEST_F(Link, UnlinkRacingAnotherProcess) {
    // The state row the trigger inserts must carry the digest of the token that the trigger puts
    // in the record. With another digest the row would not belong to that token, and the final
    // check of the match would fail.
    const std::string digest = kova::tokenDigest("ya29.meanwhile");
    // In the first two rows the record changes once. The renewal keeps the social id g-race, so
    // the unlink may read again and go on; the re-link changes the id, so it must stop. In the
    // last row the record changes at every deletion of the state, and the unlink has to give up.
    struct Case {
        const char* what;
        std::string change; // the trigger's body
        bool once;
        bool unlinked;
        const char* revoked; // the token in the revocation's form
    } const cases[] = {
        {"renewed meanwhile",
         "UPDATE socialAccountInfo SET access_token='ya29.meanwhile', "
         "refresh_token='1//rotated-meanwhile' WHERE uid=OLD.uid AND social_type='Google'; "
         "INSERT INTO socialAccountState (uid,social_type,token_digest,expires_at) "
         "VALUES (OLD.uid,'Google','" +
             digest + "',4102444800);",
         true, true, "1//rotated-meanwhile"},
        {"re-linked to another account meanwhile",
         "UPDATE socialAccountInfo SET access_token='ya29.meanwhile', refresh_token='1//other', "
         "social_id='another-person' WHERE uid=OLD.uid AND social_type='Google'; "
         "INSERT INTO socialAccountState (uid,social_type,token_digest,expires_at) "
         "VALUES (OLD.uid,'Google','" +
             digest + "',4102444800);",
         true, false, ""},
        {"renewed again before the second deletion",
         "UPDATE socialAccountInfo SET access_token=access_token || '+' WHERE uid=OLD.uid AND "
         "social_type='Google'; INSERT INTO socialAccountState "
         "(uid,social_type,token_digest,expires_at) VALUES (OLD.uid,'Google','',0);",
         false, false, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string uid = "unlink-race-" + std::to_string(++n);
        KOVA::SocialAccountHelper store;
        ASSERT_TRUE(store.saveToken(tokenRecord(uid, "Google", "ya29.read", "1//read", "g-race")));
        // The trigger fires for each deleted state row, so without this row nothing would happen.
        // The change inserts a new state row for the same reason: in the last case the second
        // attempt needs one to delete, or the record would not change again.
        kova_test::plantState(uid, "Google", "ya29.read", now() + 3600);
        // Once, while the record still holds the token read; or every time.
        const std::string when = c.once ? " AND (SELECT access_token FROM socialAccountInfo WHERE "
                                          "uid=OLD.uid AND social_type='Google')='ya29.read'"
                                        : "";
        ASSERT_TRUE(kova_test::runSql("CREATE TRIGGER meanwhile AFTER DELETE ON "
                                      "socialAccountState WHEN OLD.uid='" +
                                      uid + "'" + when + " BEGIN " + c.change + " END;"));
        FakeProvider::clearRequests();
        Json::Value result;
        const bool unlinked = Factory::unlinkSocialAccount(accountRequest(uid, "Google"), result);
        const Json::Value after = storedRecord(uid, "Google");
        const Json::Value sent = FakeProvider::requests();
        // Dropped before the checks, as a fatal one below would leave the loop with the trigger
        // still in the database.
        ASSERT_TRUE(kova_test::runSql("DROP TRIGGER meanwhile;"));
        EXPECT_EQ(unlinked, c.unlinked) << kova_test::text(result);
        if (c.unlinked) {
            EXPECT_JSON_EQ(result, json(R"({"revoked":true,"revoke_error":0})"));
            EXPECT_EQ(requestLines(), Lines{"POST " + kRevoke});
            // The token revoked must come from the second reading. The "1//read" of the first
            // reading is out of date, because the record had been given a rotated refresh token by
            // then.
            EXPECT_EQ(sent[0]["form"]["token"], c.revoked);
            EXPECT_TRUE(after.isNull()) << kova_test::text(after);
            EXPECT_EQ(stateExpiry(uid, "Google", "ya29.meanwhile"), -1);
            continue;
        }
        EXPECT_JSON_EQ(result, json(R"({"error":7002})"));
        EXPECT_EQ(Factory::getError(), WEBAPI_SOCIAL_ERR_STORE_FAILED);
        // A failed unlink sends nothing, not even for the token it read at the start.
        EXPECT_EQ(sent.size(), 0u) << kova_test::text(sent);
        ASSERT_FALSE(after.isNull());
        if (c.once) {
            // As the re-link left it, state row included.
            EXPECT_EQ(after["social_id"], "another-person");
            EXPECT_EQ(after["refresh_token"], "1//other");
            // Starts as false, so the helper has to set it for the check below to pass.
            bool matches = false;
            EXPECT_EQ(stateExpiry(uid, "Google", "ya29.meanwhile", &matches), 4102444800);
            EXPECT_TRUE(matches);
        } else {
            // Each deletion of the state row appends one "+" to the token. Two of them after
            // "ya29.read" mean two attempts; a third would read "ya29.read+++".
            EXPECT_EQ(after["access_token"], "ya29.read++"); // deleted twice, never
        }
    }
    expectNotLogged({"ya29.read", "1//read", "ya29.meanwhile", "1//rotated-meanwhile"});
}

// ---------------------------------------------------------------- other roads

class FacebookWithoutAppId : public Link {};

// Without an app id there is no debug_token: the road's check names the user.
TEST_F(FacebookWithoutAppId, LinksThroughTheCheck) {
    // Guards the configuration this suite is run with. With an app id set, debug_token would be
    // asked and the checks below would be about the other road.
    ASSERT_EQ(kova::settings().facebookAppId, "");
    Json::Value result;
    ASSERT_TRUE(
        Factory::linkSocialAccount(linkRecord("fb-noapp", "Facebook", "EAAB-plain"), result));
    // Without an app id there is no exchange either, so the expiry stays unknown at 0 and the
    // token is not long-lived. The whole result is compared, including the two empty lists.
    EXPECT_JSON_EQ(result, json(R"({"social_id":"100004321","expires_at":0,"long_lived":false,
        "scopes":[],"missing":[]})"));
    EXPECT_EQ(requestLines(), Lines{"GET /facebook/v26.0/me"});
    EXPECT_EQ(storedRecord("fb-noapp", "Facebook")["access_token"], "EAAB-plain");
    // A refusal by the user check gives the same 7005 that debug_token's refusal gives, so callers
    // need not know which road was taken.
    EXPECT_FALSE(
        Factory::linkSocialAccount(linkRecord("fb-noapp2", "Facebook", "EAAB-expired"), result));
    EXPECT_JSON_EQ(result, json(R"({"error":7005})"));
}

TEST_F(FacebookWithoutAppId, TheCheckMustNameTheUser) {
    // The path carries the API version here; the classic suite runs the same table on the path
    // without one.
    expectGraphCheckVerdicts("/facebook/v26.0/me");
}

class ClassicRoadLink : public kova_test::ProviderTest {
protected:
    void SetUp() override {
        // The base has to be set up first, since this override replaces its SetUp and the tests
        // depend on the fake it prepares.
        kova_test::ProviderTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so a wrong configuration
        // shows once and not as a list of wrong requests.
        ASSERT_EQ(kova::settings().apiMode, kova::ApiMode::Classic);
    }
};

TEST_F(ClassicRoadLink, TheCheckMustNameTheUser) {
    expectGraphCheckVerdicts("/facebook/me");
}

// The Google+ check refuses the token and the refresh renews it: the link
// stores what the renewal gave, or nothing when it did not.
TEST_F(ClassicRoadLink, GoogleRenewedDuringTheCheckStoresTheRenewal) {
    // The lifetime row goes one second over the limit: 3650 days of 86400 seconds are 315360000,
    // and the scripted answer says 315360001. The renewal is still stored, only with an unknown
    // expiry. A refused refresh gives 7005, a token endpoint that is down 7006.
    struct Case {
        const char* what;
        const char* refresh;
        int status; // 0: the fake's own answer
        Json::Value body;
        int error;          // 0: linked with the renewal
        // Compared as a prefix, because the fake completes a rotated token with an ending the test
        // does not know.
        const char* stored; // the refresh token stored
    } const cases[] = {
        {"rotated refresh token", "1//rotate-me", 0, {}, 0, "1//rotated-"},
        {"kept refresh token", "1//plain", 0, {}, 0, "1//plain"},
        {"lifetime beyond ten years: unknown expiry", "1//plain", 200,
         json(R"({"access_token":"ya29.renewed-long","expires_in":315360001})"), 0, "1//plain"},
        {"refresh refused", "1//revoked", 0, {}, 7005, ""},
        {"no refresh token: refused, nothing sent", "", 0, {}, 7005, ""},
        {"token endpoint down", "1//plain", 503, Json::Value("busy"), 7006, ""},
    };
    const std::string probe = "GET /google/plus/v1/people/me";
    const std::string refresh = "POST /google/o/oauth2/token";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string uid = "classic-renewed-" + std::to_string(++n);
        FakeProvider::clearRequests();
        FakeProvider::clearScript();
        // Only the token endpoint is scripted. The check before it is answered by the fake, which
        // refuses the token by its name.
        if (c.status != 0) FakeProvider::script("/google/o/oauth2/token", c.status, c.body);
        Json::Value record = linkRecord(uid, "Google", "ya29.expired-at-link", c.refresh);
        // On this road the record supplies the Google account's id, and both the stored record and
        // the result must show it unchanged.
        record["social_id"] = "g-classic";
        Json::Value result;
        const long long before = now();
        const bool linked = Factory::linkSocialAccount(record, result);
        // The refresh is sent only when the record brings a refresh token; without one the refusal
        // is final after a single request.
        EXPECT_EQ(requestLines(), *c.refresh != '\0' ? (Lines{probe, refresh}) : Lines{probe});
        const Json::Value stored = storedRecord(uid, "Google");
        if (c.error != 0) {
            EXPECT_FALSE(linked);
            EXPECT_JSON_EQ(result, json(R"({"error":)" + std::to_string(c.error) + "}"));
            // Neither the refused token nor the refresh token that came with it may be stored.
            EXPECT_TRUE(stored.isNull()) << kova_test::text(stored);
            continue;
        }
        ASSERT_TRUE(linked) << kova_test::text(result);
        const std::string access = stored["access_token"].asString();
        // The stored access token must be the renewed one. Keeping "ya29.expired-at-link" would
        // store a token the provider has just refused.
        EXPECT_EQ(access.rfind("ya29.renewed-", 0), 0u) << access;
        EXPECT_EQ(stored["refresh_token"].asString().rfind(c.stored, 0), 0u)
            << stored["refresh_token"].asString();
        EXPECT_EQ(stored["social_id"], "g-classic");
        EXPECT_EQ(result["social_id"], "g-classic");
        // The fake's own answers have a normal lifetime, so the expiry lies between before + 3599
        // and now() + 3599. The one scripted success is the row with the excessive lifetime, which
        // must give 0.
        if (c.status == 0) {
            EXPECT_GE(result["expires_at"].asInt64(), before + kGoogleLife);
            EXPECT_LE(result["expires_at"].asInt64(), now() + kGoogleLife);
        } else {
            EXPECT_EQ(result["expires_at"], 0);
        }
        // Holds for the unknown expiry as well: the state row must then exist with 0, since a
        // missing row would give -1.
        EXPECT_EQ(stateExpiry(uid, "Google", access), result["expires_at"].asInt64());
    }
    expectNotLogged({"ya29.expired-at-link", "1//rotate-me", "1//plain", "ya29.renewed-"});
}

// An accepted Google+ check that is not JSON (a captive portal's page) is no
// word of Google's: nothing is stored.
TEST_F(ClassicRoadLink, GoogleCheckThatDoesNotParseVouchesForNothing) {
    FakeProvider::script("/google/plus/v1/people/me", 200,
                         Json::Value("<html>Log in to the Wi-Fi</html>"));
    // The record brings a refresh token on purpose. The single request expected below shows that a
    // page that does not parse is not taken for a refusal and sets off no refresh.
    Json::Value record = linkRecord("classic-portal", "Google", "ya29.portal", "1//p");
    record["social_id"] = "g-portal";
    Json::Value result;
    EXPECT_FALSE(Factory::linkSocialAccount(record, result));
    EXPECT_JSON_EQ(result, json(R"({"error":7006})"));
    EXPECT_EQ(requestLines(), Lines{"GET /google/plus/v1/people/me"});
    EXPECT_TRUE(storedRecord("classic-portal", "Google").isNull());
}

// The first half links one account of each provider and the second half unlinks both, so the later
// steps rely on the records stored here.
TEST_F(ClassicRoadLink, LinksThroughTheChecksAndRevokesNothing) {
    Json::Value result;
    ASSERT_TRUE(
        Factory::linkSocialAccount(linkRecord("classic-fb", "Facebook", "EAAB-classic"), result));
    EXPECT_JSON_EQ(result, json(R"({"social_id":"100004321","expires_at":0,"long_lived":false,
        "scopes":[],"missing":[]})"));
    Json::Value google = linkRecord("classic-g", "Google", "ya29.classic", "1//c");
    // The id in the result shows where it comes from: Facebook's was named by the check, Google's
    // was handed in with the record.
    google["social_id"] = "from-the-record";
    ASSERT_TRUE(Factory::linkSocialAccount(google, result));
    EXPECT_JSON_EQ(result, json(R"({"social_id":"from-the-record","expires_at":0,"long_lived":false,
        "scopes":[],"missing":[]})"));
    // Two links, two requests: on this road a link that is accepted asks the check and nothing
    // else. The refused token comes after this line, so its request is not counted.
    EXPECT_EQ(requestLines(), (Lines{"GET /facebook/me", "GET /google/plus/v1/people/me"}));
    EXPECT_FALSE(
        Factory::linkSocialAccount(linkRecord("classic-x", "Facebook", "EAAB-expired"), result));
    EXPECT_JSON_EQ(result, json(R"({"error":7005})"));

    // Removes the requests of the links, so that the count at the end is about the unlinks alone.
    FakeProvider::clearRequests();
    for (const char* type : {"Facebook", "Google"}) {
        const std::string uid = std::string(type) == "Google" ? "classic-g" : "classic-fb";
        ASSERT_TRUE(Factory::unlinkSocialAccount(accountRequest(uid, type), result));
        // No revocation is attempted on this road, hence revoked false with revoke_error 0. Unlike
        // a shared grant it has no shared member, and the record is deleted all the same.
        EXPECT_JSON_EQ(result, json(R"({"revoked":false,"revoke_error":0})"));
        EXPECT_TRUE(storedRecord(uid, type).isNull());
    }
    EXPECT_EQ(requestLines().size(), 0u);
}

} // namespace
