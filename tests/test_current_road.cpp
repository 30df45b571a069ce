// The current road (api_mode = current) against the fake provider's
// Graph API and People API: the requests that go out, the results callers
// get, the failures, and the factory's whole road. This program runs these
// suites with KOVA_SOCIAL_API_MODE=current (tests/CMakeLists.txt).

#include "fake_routes.h"
#include "provider_fixture.h"
#include "settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using kova_test::accountRequest;
using kova_test::FakeProvider;
using kova_test::json;
using kova_test::makeAccount;
using kova_test::tokenRecord;
using kova_test::route::kConnections;
using kova_test::route::kFacebookMe;
using kova_test::route::kGoogleToken;
using kova_test::route::kGraphFriends;
using kova_test::route::kGraphMe;
using kova_test::route::kPeopleMe;
using Factory = KOVA::SocialAccountFactory;

// HMAC-SHA256 of "EAAB-valid" keyed with the fake's app secret.
const std::string kProof = "d9ff69d697b5fe5a38dbfbac531702c47e1c275397c62c20f122c3b26a426097";

// A failed ASSERT in SetUp makes GoogleTest skip the test body, so a run in the wrong mode stops
// at the message below instead of producing a string of misleading path and query mismatches. The
// base SetUp runs first, before the settings are read.
class CurrentRoad : public kova_test::ProviderTest {
protected:
    void SetUp() override {
        kova_test::ProviderTest::SetUp();
        ASSERT_EQ(kova::settings().apiMode, kova::ApiMode::Current)
            << "run with KOVA_SOCIAL_API_MODE=current";
    }
};

// ---------------------------------------------------------------- Facebook

TEST_F(CurrentRoad, FacebookTokenCheck) {
    struct Case {
        const char* what;
        int status; // 0: the Graph API's own behaviour
        const char* body;
        const char* token;
        bool valid;
        _WEBAPI_SOCIAL_ERR error; // 7003 stands for "left alone"
    } const cases[] = {
        {"accepted", 0, "", "EAAB-valid", true, WEBAPI_SOCIAL_ERR_NO_TOKEN},
        {"OAuthException 190", 0, "", "EAAB-expired", false, WEBAPI_SOCIAL_ERR_TOKEN_INVALID},
        {"190 under a success status", 200,
         R"({"error":{"message":"expired","type":"OAuthException","code":190}})", "EAAB-valid",
         false, WEBAPI_SOCIAL_ERR_TOKEN_INVALID},
        {"rate limit (code 4)", 400, R"({"error":{"message":"(#4) limit","code":4}})", "EAAB-valid",
         false, WEBAPI_SOCIAL_ERR_REQUEST_FAILED},
        {"server error", 500, "oops", "EAAB-valid", false, WEBAPI_SOCIAL_ERR_REQUEST_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeProvider::clearRequests();
        kova_test::clearThrottles(); // a rate limit of one case is not the next one's
        if (c.status != 0) FakeProvider::script(kGraphMe, c.status, c.body);
        auto account = makeAccount("Facebook", c.token);
        account->setError(WEBAPI_SOCIAL_ERR_NO_TOKEN);
        EXPECT_EQ(account->isTokenValid(), c.valid);
        EXPECT_EQ(account->getError(), c.error);
        const Json::Value sent = FakeProvider::requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["method"], "GET");
        EXPECT_EQ(sent[0]["path"], kGraphMe);
        const std::string query = sent[0]["query"].asString();
        EXPECT_EQ(
            query.rfind(std::string("fields=id&access_token=") + c.token + "&appsecret_proof=", 0),
            0u)
            << query;
    }
    expectNotLogged({"EAAB-valid", "EAAB-expired", "fake-facebook-app-secret"});
    EXPECT_TRUE(kova_test::logLines().empty()) << kova_test::logText();
}

TEST_F(CurrentRoad, FacebookProfile) {
    auto account = makeAccount("Facebook", "EAAB-valid");
    Json::Value profile;
    // A member set beforehand shows that getUserInfo adds to the caller's object rather than
    // replacing it.
    profile["kept"] = 1;
    ASSERT_TRUE(account->getUserInfo("200", profile)) << kova_test::text(profile);
    // The expected picture URL is the configured base followed directly by "v26.0/", so the
    // setting has to end with its own slash. The size argument "200" becomes both width and
    // height, and the picture address is built from the id without a second request, as the single
    // recorded one shows.
    const std::string F = kova::settings().facebookApiUrl;
    EXPECT_JSON_EQ(profile, json(R"({"kept":1,"id":"100004321","name":"Ann Example","pic":")" + F +
                                 R"(v26.0/100004321/picture?width=200&height=200"})"));
    const Json::Value sent = FakeProvider::requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["path"], kGraphMe);
    EXPECT_EQ(sent[0]["query"], "fields=id,name&access_token=EAAB-valid&appsecret_proof=" + kProof);

    struct Case {
        const char* what;
        int status;
        Json::Value body;
        const char* expected;
    } const cases[] = {
        {"refused token: 7000 here", 400,
         json(R"({"error":{"message":"expired","type":"OAuthException","code":190}})"),
         R"({"error":7000})"},
        {"not JSON: the component's number after a success", 200, Json::Value("<html>"),
         R"({"error":0})"},
        {"server error", 503, Json::Value("busy"), R"({"error":7000})"},
    };
    // Each row starts from a fresh result, so the expected JSON is everything the call wrote. In
    // the non-JSON row the call returns false while the error number is 0, so a caller has to go
    // by the return value and not by the number.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeProvider::script(kGraphMe, c.status, c.body);
        Json::Value result;
        EXPECT_FALSE(account->getUserInfo("1", result));
        EXPECT_JSON_EQ(result, json(c.expected));
    }
}

TEST_F(CurrentRoad, FacebookFriendsEveryPageByCursor) {
    std::string next;
    std::vector<std::string> names, queries;
    int pages = 0;
    // Each round builds a new account whose last argument is the previous next_token, so the
    // cursor is the only state carried from page to page. An empty next_token ends the walk, and
    // the limit of 10 keeps a cursor that never runs out from hanging the test.
    do {
        Json::Value result;
        ASSERT_TRUE(makeAccount("Facebook", "EAAB-valid", "", "", next)->getFriendList(result))
            << kova_test::text(result);
        EXPECT_JSON_EQ(result["total"], 12); // summary.total_count, not the page
        ASSERT_TRUE(result["next_token"].isString());
        for (const Json::Value& entry : result["data"]) {
            names.push_back(entry["name"].asString());
            // The four members are id, name, selected and picture; the count catches any extra
            // provider field passed through to callers. Full values are compared only for the
            // first entry, below.
            EXPECT_EQ(entry.getMemberNames().size(), 4u);
            EXPECT_EQ(entry["selected"], false);
        }
        if (pages == 0) {
            EXPECT_JSON_EQ(result["data"][0],
                           json(R"({"id":"100000000000001","name":"Ann Archer","selected":false,
                "picture":"https://platform-lookaside.fbsbx.example/1/picture"})"));
        }
        next = result["next_token"].asString();
        ++pages;
    } while (!next.empty() && pages < 10);
    // Three pages yielding five names in this order show that no page is skipped, repeated or
    // reordered. The reported total stays 12 throughout, so it cannot be used to decide when the
    // walk is complete.
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(names, (std::vector<std::string>{"Ann Archer", "Bo Baker", "Cy Cooper", "Di Dale",
                                               "Ed Eve"}));
    const Json::Value sent = FakeProvider::requests();
    ASSERT_EQ(sent.size(), 3u);
    const std::string first =
        "fields=id,name,picture&limit=100&access_token=EAAB-valid&appsecret_proof=" + kProof;
    EXPECT_EQ(sent[0]["path"], kGraphFriends);
    EXPECT_EQ(sent[0]["query"], first);
    // The cursors are base64 with "=" padding: percent-encoded, one parameter.
    EXPECT_EQ(sent[1]["query"], first + "&after=Y3Vyc29yOjE%3D");
    EXPECT_EQ(sent[2]["query"], first + "&after=Y3Vyc29yOjM%3D");
    expectNotLogged({"EAAB-valid"});
}

TEST_F(CurrentRoad, FacebookFriendFailures) {
    const std::vector<kova_test::FriendListCase> cases = {
        {"refused token: its number", 400,
         json(R"({"error":{"message":"expired","type":"OAuthException","code":190}})"), false,
         R"({"kept":1,"error":14})"},
        {"refused token under a success status: its number too", 200,
         json(R"({"error":{"message":"expired","type":"OAuthException","code":190}})"), false,
         R"({"kept":1,"error":14})"},
        {"permission missing", 200,
         json(R"({"error":{"message":"(#200) user_friends","type":"OAuthException","code":200}})"),
         false,
         R"({"error":{"message":"(#200) user_friends","type":"OAuthException","code":200}})"},
        {"no data", 200, json(R"({"summary":{"total_count":3}})"), false,
         R"({"summary":{"total_count":3}})"},
        {"not JSON", 200, Json::Value("<html>"), false, R"({"kept":1,"error":7000})"},
        {"server error", 503, Json::Value("busy"), false, R"({"kept":1,"error":11})"},
    };
    kova_test::expectFriendLists(kGraphFriends, "Facebook", "EAAB-valid", cases);
}

// ---------------------------------------------------------------- Google

// Every People API request: the token in the Authorization header only.
void expectBearerOnly(const Json::Value& sent, const std::string& token) {
    EXPECT_EQ(sent["method"], "GET");
    EXPECT_EQ(sent["headers"]["authorization"].asString(), "Bearer " + token);
    EXPECT_FALSE(sent["headers"].isMember("x-javascript-user-agent"));
    EXPECT_FALSE(sent["headers"].isMember("user-agent"));
    // Two checks, because they catch different slips: the first finds the token's literal text,
    // the second finds the parameter name even if the value had been percent-encoded or belonged
    // to another token.
    EXPECT_EQ(sent["query"].asString().find(token), std::string::npos) << sent["query"].asString();
    EXPECT_EQ(sent["query"].asString().find("access_token"), std::string::npos)
        << sent["query"].asString();
}

TEST_F(CurrentRoad, GoogleProbeAndRefresh) {
    auto accepted = makeAccount("Google", "ya29.valid", "1//refresh");
    EXPECT_EQ(accepted->_apiUrl, kova::settings().googlePeopleUrl);
    EXPECT_TRUE(accepted->isTokenValid());
    Json::Value sent = FakeProvider::requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["path"], kPeopleMe);
    EXPECT_EQ(sent[0]["query"], "personFields=names");
    expectBearerOnly(sent[0], "ya29.valid");

    FakeProvider::clearRequests();
    KOVA::SocialAccountHelper store;
    ASSERT_TRUE(store.saveToken(tokenRecord("cr-renew", "Google", "ya29.expired", "1//refresh")));
    auto expired = makeAccount("Google", "ya29.expired", "1//refresh", "cr-renew");
    EXPECT_TRUE(expired->isTokenValid());
    EXPECT_EQ(expired->_accessToken.rfind("ya29.renewed-", 0), 0u);
    sent = FakeProvider::requests();
    ASSERT_EQ(sent.size(), 2u);
    expectBearerOnly(sent[0], "ya29.expired");
    EXPECT_EQ(sent[1]["method"], "POST");
    EXPECT_EQ(sent[1]["path"], kGoogleToken);
    EXPECT_EQ(sent[1]["form"]["grant_type"], "refresh_token");
    EXPECT_EQ(sent[1]["form"]["refresh_token"], "1//refresh");
    Json::Value stored;
    ASSERT_TRUE(store.getToken(accountRequest("cr-renew", "Google"), stored));
    EXPECT_EQ(stored["access_token"].asString(), expired->_accessToken);

    // A token that would add a header never leaves: 7006, no refresh.
    FakeProvider::clearRequests();
    auto injected = makeAccount("Google", "ya29.valid\r\nX-Injected: yes", "1//refresh");
    EXPECT_FALSE(injected->isTokenValid());
    EXPECT_EQ(injected->getError(), WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
    EXPECT_EQ(FakeProvider::requests().size(), 0u);
}

TEST_F(CurrentRoad, GoogleProfile) {
    auto account = makeAccount("Google", "ya29.valid");
    Json::Value profile;
    profile["kept"] = 1;
    ASSERT_TRUE(account->getUserInfo("96", profile)) << kova_test::text(profile);
    // The primary name and photo, not the first of each; today's photo URL
    // carries its size as "=s" options, which take the size asked for.
    EXPECT_JSON_EQ(profile, json(R"({"kept":1,"id":"108234567890123456789","name":"Ann Example",
        "pic":"https://lh3.googleusercontent.example/a/ACg8ocJx4nnE7xAmp1e=s96"})"));
    const Json::Value sent = FakeProvider::requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["path"], kPeopleMe);
    EXPECT_EQ(sent[0]["query"], "personFields=names,photos");
    expectBearerOnly(sent[0], "ya29.valid");

    struct Case {
        const char* what;
        int status;
        Json::Value body;
        const char* expected;
    } const cases[] = {
        {"refused token: 7005, no refresh", 401,
         json(R"({"error":{"code":401,"message":"Request had invalid authentication credentials.",
                   "status":"UNAUTHENTICATED"}})"),
         R"({"error":7005})"},
        {"permission denied", 403, json(R"({"error":{"code":403,"status":"PERMISSION_DENIED"}})"),
         R"({"error":7000})"},
        {"not JSON", 200, Json::Value("<html>"), R"({"error":7000})"},
        {"a photo URL with a query", 200,
         json(R"({"resourceName":"people/1","names":[{"displayName":"A"}],
                   "photos":[{"url":"https://p/x?sz=50"}]})"),
         R"({"id":"1","name":"A","pic":"https://p/x?sz=96"})"},
        {"no photo", 200, json(R"({"resourceName":"people/1","names":[{"displayName":"A"}]})"),
         R"({"id":"1","name":"A","pic":""})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeProvider::script(kPeopleMe, c.status, c.body);
        Json::Value result;
        EXPECT_EQ(account->getUserInfo("96", result), c.status == 200 && c.body.isObject());
        EXPECT_JSON_EQ(result, json(c.expected));
    }
    for (const Json::Value& request : FakeProvider::requests())
        EXPECT_NE(request["path"], kGoogleToken);
}

TEST_F(CurrentRoad, GoogleConnectionsEveryPage) {
    std::string next;
    Json::Value all(Json::arrayValue);
    int pages = 0;
    do {
        Json::Value result;
        ASSERT_TRUE(makeAccount("Google", "ya29.valid", "", "", next)->getFriendList(result))
            << kova_test::text(result);
        EXPECT_JSON_EQ(result["total"], 5);
        for (const Json::Value& entry : result["data"])
            all.append(entry);
        next = result["next_token"].asString();
        ++pages;
    } while (!next.empty() && pages < 10);
    EXPECT_EQ(pages, 3);
    EXPECT_JSON_EQ(all, json(R"([
      {"id":"c1000","name":"Dee Dunn","picture":"https://lh3.googleusercontent.example/cm/AJk1sQ9dEe3uNn=s100","selected":false},
      {"id":"c1001","name":"Eli Ezra","picture":"https://lh3.googleusercontent.example/cm/AJk1sQ7e1iEzRa=s100","selected":false},
      {"id":"c1002","name":"Fay Fox","picture":"","selected":false},
      {"id":"c1003","name":"Gus Gray","picture":"https://lh3.googleusercontent.example/cm/default=s100","selected":false},
      {"id":"c1004","name":"Hal Hunt","picture":"https://lh3.googleusercontent.example/-h4lHunt/AAAAAAAAAAI/AAAAAAAAAAA/s100/photo.jpg","selected":false}])"));
    const Json::Value sent = FakeProvider::requests();
    ASSERT_EQ(sent.size(), 3u);
    const std::string first = "personFields=names,photos&pageSize=100";
    EXPECT_EQ(sent[0]["path"], kConnections);
    EXPECT_EQ(sent[0]["query"], first);
    // Page tokens are padded base64: percent-encoded, one parameter.
    EXPECT_EQ(sent[1]["query"], first + "&pageToken=cGcvMg%3D%3D");
    EXPECT_EQ(sent[2]["query"], first + "&pageToken=cGcvNA%3D%3D");
    for (const Json::Value& request : sent)
        expectBearerOnly(request, "ya29.valid");
}

TEST_F(CurrentRoad, GoogleConnectionOutcomes) {
    Json::Value lonely;
    lonely["kept"] = 1;
    ASSERT_TRUE(makeAccount("Google", "ya29.lonely")->getFriendList(lonely));
    EXPECT_JSON_EQ(lonely, json(R"({"kept":1,"data":[],"next_token":"","total":null})"));

    const std::vector<kova_test::FriendListCase> cases = {
        {"refused token: its number", 401,
         json(R"({"error":{"code":401,"status":"UNAUTHENTICATED"}})"), false,
         R"({"kept":1,"error":14})"},
        {"bad page token", 400, json(R"({"error":{"code":400,"status":"INVALID_ARGUMENT"}})"),
         false, R"({"kept":1,"error":10})"},
        {"error member in a success", 200, json(R"({"error":{"code":403},"connections":[]})"),
         false, R"({"error":{"code":403},"connections":[]})"},
        {"Facebook's refusal in a success: a refused token whoever asked", 200,
         json(R"({"error":{"code":190},"connections":[]})"), false, R"({"kept":1,"error":14})"},
        {"not JSON", 200, Json::Value("<html>"), false, R"({"kept":1,"error":7000})"},
    };
    kova_test::expectFriendLists(kConnections, "Google", "ya29.valid", cases);
}

// ---------------------------------------------------------------- the whole road

TEST_F(CurrentRoad, FactoryLinkValidateProfileFriendsAndUnlink) {
    KOVA::SocialAccountHelper store;
    ASSERT_TRUE(store.saveToken(tokenRecord("cr-road", "Google", "ya29.expired", "1//refresh")));
    ASSERT_TRUE(store.saveToken(tokenRecord("cr-road", "Facebook", "EAAB-valid", "", "100004321")));

    struct Walk {
        const char* type;
        const char* profileName;
        int pages;
    } const walks[] = {{"Google", "Ann Example", 3}, {"Facebook", "Ann Example", 3}};
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.type);
        std::string next;
        int pages = 0;
        std::size_t entries = 0;
        do {
            std::unique_ptr<KOVA::SocialAccount> account(
                Factory::createSocialAccount(accountRequest("cr-road", w.type, next)));
            ASSERT_TRUE(account) << Factory::getError();
            if (pages == 0) {
                Json::Value profile;
                ASSERT_TRUE(account->getUserInfo("64", profile));
                EXPECT_EQ(profile["name"], w.profileName);
            }
            Json::Value friends;
            ASSERT_TRUE(account->getFriendList(friends)) << kova_test::text(friends);
            entries += friends["data"].size();
            next = friends["next_token"].asString();
            ++pages;
        } while (!next.empty() && pages < 10);
        EXPECT_EQ(pages, w.pages);
        EXPECT_EQ(entries, 5u);
    }
    int refreshes = 0;
    for (const Json::Value& sent : FakeProvider::requests())
        refreshes += sent["path"] == kGoogleToken;
    EXPECT_EQ(refreshes, 1); // renewed once, then stored and used
    Json::Value stored;
    ASSERT_TRUE(store.getToken(accountRequest("cr-road", "Google"), stored));
    EXPECT_EQ(stored["access_token"].asString().rfind("ya29.renewed-", 0), 0u);

    // A rejected Facebook token takes its record; Google's stays.
    ASSERT_TRUE(store.saveToken(tokenRecord("cr-rejected", "Facebook", "EAAB-expired")));
    EXPECT_EQ(Factory::createSocialAccount(accountRequest("cr-rejected", "Facebook")), nullptr);
    EXPECT_EQ(Factory::getError(), WEBAPI_SOCIAL_ERR_TOKEN_INVALID);
    EXPECT_FALSE(store.getToken(accountRequest("cr-rejected", "Facebook"), stored));

    EXPECT_TRUE(store.deleteToken(accountRequest("cr-road", "Google")));
    EXPECT_TRUE(store.deleteToken(accountRequest("cr-road", "Facebook")));
    expectNotLogged(
        {"ya29.expired", "1//refresh", "EAAB-valid", "EAAB-expired", "fake-facebook-app-secret"});
    EXPECT_TRUE(kova_test::logLines().empty()) << kova_test::logText();
}

// Run with KOVA_SOCIAL_API_MODE set to a value that is neither road.
TEST(UnknownApiMode, CountsAsClassicAndIsLoggedOnceWithoutTheValue) {
    kova_test::clearLog();
    FakeProvider::clearRequests();
    for (int i = 0; i < 2; ++i) {
        auto account = makeAccount("Facebook", "EAAB-valid");
        EXPECT_TRUE(account->isTokenValid());
    }
    const Json::Value sent = FakeProvider::requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["path"], kFacebookMe); // the classic road
    const auto lines = kova_test::logLines();
    ASSERT_EQ(lines.size(), 1u) << kova_test::logText();
    EXPECT_EQ(lines[0].text.rfind("settings.cpp:", 0), 0u) << lines[0].text;
    EXPECT_NE(lines[0].text.find(" unknown api_mode"), std::string::npos) << lines[0].text;
    EXPECT_EQ(lines[0].text.find(std::getenv("KOVA_SOCIAL_API_MODE")), std::string::npos);
}

} // namespace
