#include "fake_routes.h"
#include "provider_fixture.h"
#include "settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using kova_test::FakeProvider;
using kova_test::json;
using kova_test::makeAccount;
using kova_test::tokenRecord;
using kova_test::route::kGoogleToken;
using kova_test::route::kPlusMe;
using kova_test::route::kPlusVisible;

// An unset variable reads as empty text: constructing a std::string from the null pointer getenv
// returns would be undefined.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Adds nothing to the shared fixture; the separate type only gives these tests their own suite
// name.
class GoogleTest : public kova_test::ProviderTest {};

// ---------------------------------------------------------------- token check

TEST_F(GoogleTest, AcceptedTokenIsOneRequest) {
    auto account = makeAccount("Google", "ya29.valid", "1//refresh", "g-accepted");
    account->setError(WEBAPI_SOCIAL_ERR_NO_TOKEN);
    EXPECT_TRUE(account->isTokenValid());
    EXPECT_EQ(account->getError(), WEBAPI_SOCIAL_ERR_NO_TOKEN);
    EXPECT_EQ(account->_accessToken, "ya29.valid");
    const Json::Value sent = FakeProvider::requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "GET");
    EXPECT_EQ(sent[0]["path"], kPlusMe);
    EXPECT_EQ(sent[0]["query"], "access_token=ya29.valid");
}

TEST_F(GoogleTest, RefusedTokenIsRenewedAndStored) {
    KOVA::SocialAccountHelper store;
    ASSERT_TRUE(
        store.saveToken(tokenRecord("g-renew", "Google", "ya29.expired", "1//refresh", "77")));
    auto account = makeAccount("Google", "ya29.expired", "1//refresh", "g-renew");
    EXPECT_TRUE(account->isTokenValid());
    const std::string renewed = account->_accessToken;
    EXPECT_EQ(renewed.rfind("ya29.renewed-", 0), 0u) << renewed;
    EXPECT_EQ(account->_refreshToken, "1//refresh");

    const Json::Value sent = FakeProvider::requests();
    ASSERT_EQ(sent.size(), 2u); // the probe and the refresh; no second probe
    EXPECT_EQ(sent[0]["path"], kPlusMe);
    EXPECT_EQ(sent[1]["method"], "POST");
    EXPECT_EQ(sent[1]["path"], kGoogleToken);
    EXPECT_EQ(sent[1]["query"], "");
    EXPECT_EQ(sent[1]["headers"]["content-type"], "application/x-www-form-urlencoded");
    Json::Value form;
    form["client_id"] = env("KOVA_SOCIAL_GOOGLE_CLIENT_ID");
    form["client_secret"] = env("KOVA_SOCIAL_GOOGLE_CLIENT_SECRET");
    form["refresh_token"] = "1//refresh";
    form["grant_type"] = "refresh_token";
    EXPECT_EQ(sent[1]["form"], form);

    Json::Value stored;
    ASSERT_TRUE(store.getToken(kova_test::accountRequest("g-renew", "Google"), stored));
    EXPECT_EQ(stored["access_token"].asString(), renewed);
    EXPECT_EQ(stored["refresh_token"], "1//refresh");
    EXPECT_EQ(stored["social_id"], "77");
    expectNotLogged({"ya29.expired", "1//refresh", renewed});
    EXPECT_TRUE(kova_test::logLines().empty()) << kova_test::logText();
}

TEST_F(GoogleTest, ProbeFailureOtherThanRefusalTriesNoRefresh) {
    FakeProvider::script(kPlusMe, 500, "down");
    auto account = makeAccount("Google", "ya29.valid", "1//refresh");
    EXPECT_FALSE(account->isTokenValid());
    EXPECT_EQ(account->getError(), WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
    EXPECT_EQ(FakeProvider::requests().size(), 1u);
}

// Storing is secondary to renewing: the check still succeeds and the account holds the new token,
// while the store's failure shows up in the log.
TEST_F(GoogleTest, RenewedTokenIsKeptWhenStoringItFails) {
    // A uid that cannot be escaped: the store refuses the update and says so.
    const std::string badUid("g\0bad", 5);
    // The uid is built with an explicit length of 5 (g, NUL, b, a, d); without it the string would
    // end after the g.
    auto account = makeAccount("Google", "ya29.expired", "1//refresh", badUid);
    EXPECT_TRUE(account->isTokenValid());
    EXPECT_EQ(account->_accessToken.rfind("ya29.renewed-", 0), 0u);
    EXPECT_TRUE(kova_test::logContains("Failed to escape uid")) << kova_test::logText();
}

TEST_F(GoogleTest, RefreshTokenOnItsOwn) {
    auto account = makeAccount("Google", "ya29.expired", "", "g-alone");
    // refreshToken is reached through the concrete type. The reference form of the cast throws if
    // the account is of another class, so the test cannot go on with a null pointer.
    auto& google = dynamic_cast<KOVA::Google&>(*account);
    account->setError(WEBAPI_SOCIAL_ERR_NO_TOKEN);
    std::string token = "unchanged";
    // The fake endpoint refuses this token. The out argument must keep its old text on failure,
    // which the seeded "unchanged" makes visible.
    EXPECT_FALSE(google.refreshToken("1//revoked", token));
    EXPECT_EQ(token, "unchanged");
    EXPECT_TRUE(kova_test::logContains("process errorno: 10"));
    // The account's own refresh token is empty, so this success shows that the argument is what
    // gets used.
    EXPECT_TRUE(google.refreshToken("1//other", token));
    EXPECT_EQ(token.rfind("ya29.renewed-", 0), 0u);
    EXPECT_EQ(account->_accessToken, "ya29.expired"); // only the out argument
    // Only a refused endpoint URL writes the account's error.
    EXPECT_EQ(account->getError(), WEBAPI_SOCIAL_ERR_NO_TOKEN);
}

TEST_F(GoogleTest, ApiUrlThatIsRefusedSendsNothing) {
    // Plain http off this machine: refused before any connection is tried.
    auto account = makeAccount("Google", "ya29.expired", "1//refresh", "g-refused-api");
    // The account has both an expired token and a refresh token. If a refused URL were mistaken
    // for a refused token, a refresh would follow and appear in the fake's record.
    account->_apiUrl = "http://example.com/google/";
    EXPECT_FALSE(account->isTokenValid());
    EXPECT_EQ(account->getError(), WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
    // Both results start with a member of their own, to show that a failure adds "error" to the
    // caller's value and leaves the rest.
    Json::Value profile, people;
    profile["kept"] = 1;
    people["kept"] = 1;
    EXPECT_FALSE(account->getUserInfo("64", profile));
    EXPECT_JSON_EQ(profile, json(R"({"kept":1,"error":1})")); // CRED_ERR_INVALID_URL
    EXPECT_FALSE(account->getFriendList(people));
    EXPECT_JSON_EQ(people, json(R"({"kept":1,"error":1})"));
    EXPECT_EQ(FakeProvider::requests().size(), 0u); // no refresh either
    EXPECT_EQ(account->_accessToken, "ya29.expired");
}

// ---------------------------------------------------------------- profile

TEST_F(GoogleTest, ProfileWithPictureAtTheWantedSize) {
    auto account = makeAccount("Google", "ya29.valid");
    Json::Value profile;
    profile["kept"] = 1;
    ASSERT_TRUE(account->getUserInfo("200", profile));
    EXPECT_JSON_EQ(profile, json(R"({"kept":1,"id":"108234567890123456789","name":"Ann Example",
        "pic":"https://lh3.googleusercontent.example/ann/photo.jpg?sz=200"})"));
    // One request means getUserInfo does not probe the token first; a refusal would surface in the
    // profile answer itself.
    ASSERT_EQ(FakeProvider::requests().size(), 1u);
    EXPECT_EQ(FakeProvider::requests()[0]["query"], "access_token=ya29.valid");
}

TEST_F(GoogleTest, ProfileAnswersOfEveryShape) {
    struct Case {
        const char* what;
        int status;
        Json::Value body;
        const char* size;
        bool ok;
        const char* expected;
    } const cases[] = {
        {"Google's size replaced", 200,
         json(R"({"id":"1","displayName":"A","image":{"url":"https://p/x.jpg?sz=50"}})"), "200",
         true, R"({"id":"1","name":"A","pic":"https://p/x.jpg?sz=200"})"},
        {"every parameter after the last ? goes", 200,
         json(R"({"id":"1","displayName":"A","image":{"url":"https://p/x.jpg?a=1&sz=50"}})"), "64",
         true, R"({"id":"1","name":"A","pic":"https://p/x.jpg?sz=64"})"},
        {"two ?", 200,
         json(R"({"id":"1","displayName":"A","image":{"url":"https://p/x?y=1?sz=50"}})"), "64",
         true, R"({"id":"1","name":"A","pic":"https://p/x?y=1?sz=64"})"},
        {"empty size", 200,
         json(R"({"id":"1","displayName":"A","image":{"url":"https://p/x?sz=50"}})"), "", true,
         R"({"id":"1","name":"A","pic":"https://p/x?sz="})"},
        {"URL without a query gets one", 200,
         json(R"({"id":"1","displayName":"A","image":{"url":"https://p/x.jpg"}})"), "64", true,
         R"({"id":"1","name":"A","pic":"https://p/x.jpg?sz=64"})"},
        {"no image: no picture", 200, json(R"({"id":"1","displayName":"A"})"), "64", true,
         R"({"id":"1","name":"A","pic":""})"},
        {"image that is not an object", 200,
         json(R"({"id":"1","displayName":"A","image":"x?sz=1"})"), "64", true,
         R"({"id":"1","name":"A","pic":""})"},
        {"refused token: 7005", 401,
         json(R"({"error":{"code":401,"message":"Invalid Credentials"}})"), "64", false,
         R"({"error":7005})"},
        {"server error", 500, Json::Value("down"), "64", false, R"({"error":7000})"},
        {"server error carrying a profile", 503, json(R"({"id":"1","displayName":"A"})"), "64",
         false, R"({"error":7000})"},
        {"not JSON", 200, Json::Value("<html>"), "64", false, R"({"error":7000})"},
        {"an array", 200, json("[]"), "64", false, R"({"error":7000})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeProvider::script(kPlusMe, c.status, c.body);
        auto account = makeAccount("Google", "ya29.valid", "1//refresh");
        account->setError(WEBAPI_SOCIAL_ERR_NO_TOKEN);
        Json::Value result;
        EXPECT_EQ(account->getUserInfo(c.size, result), c.ok);
        EXPECT_JSON_EQ(result, json(c.expected));
        EXPECT_EQ(account->getError(), WEBAPI_SOCIAL_ERR_NO_TOKEN);
    }
    // A refused token is reported, not renewed.
    for (const Json::Value& sent : FakeProvider::requests())
        EXPECT_NE(sent["path"], kGoogleToken);
}

// ---------------------------------------------------------------- people

TEST_F(GoogleTest, FirstPageCarriesTheTokenInTheHeaderOnly) {
    auto account = makeAccount("Google", "ya29.valid");
    Json::Value result;
    result["kept"] = 1;
    ASSERT_TRUE(account->getFriendList(result));
    EXPECT_JSON_EQ(result, json(R"({"kept":1,"next_token":"page-2","total":5,"data":[
        {"id":"110000000000000000000","name":"Dee Dunn","picture":"https://lh3.googleusercontent.example/p0/photo.jpg?sz=50","selected":false},
        {"id":"110000000000000000001","name":"Eli Ezra","picture":"https://lh3.googleusercontent.example/p1/photo.jpg?sz=50","selected":false}]})"));
    const Json::Value sent = FakeProvider::requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["path"], kPlusVisible);
    EXPECT_EQ(sent[0]["query"], "maxResults=100");
    EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer ya29.valid");
    EXPECT_EQ(sent[0]["headers"]["x-javascript-user-agent"], "Google APIs Explore");
}

// The page token is percent-encoded, leaving "-._~" as they are. Sent raw, "a&maxResults=1#x"
// would add a second maxResults and lose everything from the "#" as a fragment.
TEST_F(GoogleTest, PageTokenGoesInAsOneParameter) {
    struct Case {
        std::string pageToken;
        std::string query;
    } const cases[] = {
        {"page-4", "maxResults=100&pageToken=page-4"},
        {"CAIQ-._~", "maxResults=100&pageToken=CAIQ-._~"},
        {"a&maxResults=1#x", "maxResults=100&pageToken=a%26maxResults%3D1%23x"},
    };
    for (const Case& c : cases) {
        // Cleared in each round so that index 0 is this case's request.
        FakeProvider::clearRequests();
        Json::Value result;
        makeAccount("Google", "ya29.valid", "", "", c.pageToken)->getFriendList(result);
        ASSERT_EQ(FakeProvider::requests().size(), 1u);
        EXPECT_EQ(FakeProvider::requests()[0]["query"], c.query);
    }
    Json::Value last;
    ASSERT_TRUE(makeAccount("Google", "ya29.valid", "", "", "page-4")->getFriendList(last));
    EXPECT_EQ(last["next_token"], ""); // the last page: empty, not absent
    EXPECT_EQ(last["data"].size(), 1u);
}

TEST_F(GoogleTest, PeopleAnswersOfEveryShape) {
    const std::vector<kova_test::FriendListCase> cases = {
        {"no totalItems, no nextPageToken", 200, json(R"({"items":[]})"), true,
         R"({"data":[],"next_token":"","total":null})"},
        {"total as Google gives it", 200,
         json(R"({"items":[],"totalItems":"12","nextPageToken":"n"})"), true,
         R"({"data":[],"next_token":"n","total":"12"})"},
        {"odd elements", 200,
         json(
             R"({"totalItems":4,"items":[{"id":"1","displayName":"A","image":{"url":"u?sz=50"},"etag":"x"},
                   null,{"id":"3","image":{}},{"displayName":"D","image":"u"}]})"),
         true,
         R"({"next_token":"","total":4,"data":[
             {"id":"1","name":"A","picture":"u?sz=50","selected":false},
             {"id":"","name":"","picture":"","selected":false},
             {"id":"3","name":"","picture":"","selected":false},
             {"id":"","name":"D","picture":"","selected":false}]})"},
        {"items that are an object", 200, json(R"({"items":{"id":"1"},"totalItems":1})"), true,
         R"({"data":[],"next_token":"","total":1})"},
        {"no items", 200, json(R"({"totalItems":0})"), false, R"({"totalItems":0})"},
        {"Google's error", 400, json(R"({"error":{"code":400,"message":"Invalid pageToken"}})"),
         false, R"({"kept":1,"error":10})"},
        {"error member in a success", 200, json(R"({"error":{"code":403},"items":[]})"), false,
         R"({"error":{"code":403},"items":[]})"},
        {"Facebook's refusal in a success: a refused token whoever asked", 200,
         json(R"({"items":[],"error":{"code":190}})"), false, R"({"kept":1,"error":14})"},
        {"refused token: its number", 401, json(R"({"error":{"code":401}})"), false,
         R"({"kept":1,"error":14})"},
        {"not JSON", 200, Json::Value("<html>"), false, R"({"kept":1,"error":7000})"},
    };
    kova_test::expectFriendLists(kPlusVisible, "Google", "ya29.valid", cases);
}

TEST_F(GoogleTest, TokenThatWouldAddAHeaderIsNeverSent) {
    // Carriage return and line feed would end the Authorization line and start a header of the
    // token's choosing, so the call must fail before sending.
    auto account = makeAccount("Google", "ya29.valid\r\nX-Injected: yes");
    Json::Value result;
    EXPECT_FALSE(account->getFriendList(result));
    EXPECT_EQ(result["error"], KOVA::CRED_ERR_INVALID_HEADER);
    EXPECT_EQ(FakeProvider::requests().size(), 0u);

    Json::Value empty;
    // An empty token, by contrast, is still sent and refused by the provider, giving the same 14
    // as a 401. Only the start of the header is compared, so a trimmed trailing space does not
    // matter.
    makeAccount("Google", "")->getFriendList(empty);
    ASSERT_EQ(FakeProvider::requests().size(), 1u);
    EXPECT_EQ(FakeProvider::requests()[0]["headers"]["authorization"].asString().rfind("Bearer", 0),
              0u);
    EXPECT_EQ(empty["error"], 14);
}

} // namespace
