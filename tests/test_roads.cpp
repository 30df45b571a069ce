// Which request each road sends, as tables.

#include "platform/hmac.h"
#include "providers/roads.h"

#include "json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using kova::ApiMode;
using kova::RoadInput;
using kova::WebRequest;
using kova_test::json;
using kova_test::text;

// Builds requests through the function tables of the classic and current roads and compares URL,
// headers and form with exact expected values; nothing is sent. This helper supplies the input
// with version v26.0, and the cursor and app secret stay empty unless a row gives them. The digest
// tests come first because the appsecret_proof values in the Facebook rows rest on them. The last
// test checks the tables against themselves, matching the requests they build with the endpoints
// they list.
RoadInput input(const std::string& base, const std::string& token, const std::string& next = "",
                const std::string& secret = "") {
    return RoadInput{base, token, next, "v26.0", secret};
}

// HMAC-SHA256("EAAB-valid") keyed with "fake-facebook-app-secret", by
// `printf %s EAAB-valid | openssl dgst -sha256 -hmac fake-facebook-app-secret`.
const std::string kProof = "d9ff69d697b5fe5a38dbfbac531702c47e1c275397c62c20f122c3b26a426097";

// The published vector shows that the algorithm is right; the second check ties kProof to the
// secret and token that the Facebook rows use.
TEST(Roads, AppSecretProofIsLowerCaseHexHmacSha256) {
    // RFC 4231, test case 2.
    EXPECT_EQ(kova::hmacSha256Hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(kova::hmacSha256Hex("fake-facebook-app-secret", "EAAB-valid"), kProof);
}

// Each thread keeps its digest contexts from one computation to the next: a
// key or a message must never carry over into the next one, on any thread.
TEST(Roads, DigestsCarryNothingFromOneComputationToTheNext) {
    struct Case {
        // False selects the plain SHA-256, for which the key is not used.
        bool hmac;
        std::string key, message, hex;
    };
    // Long and short keys, empty input and plain hashes follow one another, so whatever stayed
    // from one computation would spoil the next. The 131-byte key exceeds the 64-byte block and
    // comes directly before the empty key.
    const std::vector<Case> cases = {
        // RFC 4231, test cases 1, 2 and 6 (a key longer than SHA-256's block).
        {true, std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {true, "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {true, std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {true, "", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
        // FIPS 180-2's "abc", and nothing at all.
        {false, "", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {false, "", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    // Returns a bool so that the worker threads only compute and the main thread does the
    // expecting. Going through the table 50 times also makes the last row run directly before the
    // first one.
    const auto allRight = [&cases] {
        bool right = true;
        for (int round = 0; round < 50; ++round) {
            for (const Case& c : cases) {
                const std::string hex =
                    c.hmac ? kova::hmacSha256Hex(c.key, c.message) : kova::sha256Hex(c.message);
                // The digest is computed before this line, so a mismatch does not cut short the
                // sequence of computations that follows.
                right = right && hex == c.hex;
            }
        }
        return right;
    };
    // One pass on the main thread with an expectation per row, which names the message that
    // failed; allRight can only say yes or no.
    for (const Case& c : cases) {
        EXPECT_EQ(c.hmac ? kova::hmacSha256Hex(c.key, c.message) : kova::sha256Hex(c.message),
                  c.hex)
            << c.message;
    }
    EXPECT_TRUE(allRight());
    // The element type is char and not bool because std::vector<bool> packs its elements into
    // shared words, and threads writing neighbouring results would race. The size is fixed before
    // the threads start, since each of them holds a reference to its element.
    std::vector<char> results(4, 0);
    std::vector<std::thread> threads;
    for (char& result : results)
        threads.emplace_back([&result, &allRight] { result = allRight() ? 1 : 0; });
    // Joining has to come before results is read, and before allRight and cases go out of scope,
    // as the threads use them by reference.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(results, std::vector<char>(4, 1));
}

// The base already ends in a slash, so paths are appended directly. Parameter order is part of the
// expectation: access_token, then appsecret_proof if there is a secret, then after if there is a
// cursor. Tokens and cursors are percent-encoded, so "a&limit=1" arrives as "a%26limit%3D1" and
// stays one value, while the characters in "-._~" pass unchanged.
TEST(Roads, FacebookRequests) {
    const std::string F = "https://graph.example/";
    const auto& classic = kova::facebookRoad(ApiMode::Classic);
    const auto& current = kova::facebookRoad(ApiMode::Current);
    // Only the spaces are encoded here; commas, parentheses and the equals sign stay as they are.
    // The inner SELECT finds the friends' ids and the outer one their names and pictures, sorted
    // by name.
    const std::string fql =
        "fql?q=SELECT%20uid,%20name,%20pic%20FROM%20user%20WHERE%20uid%20IN%20(SELECT%20uid2%20"
        "FROM%20friend%20WHERE%20uid1%20=%20me())%20ORDER%20BY%20name";
    struct Case {
        const char* what;
        // A plain function pointer taken from the road table, so that one loop can run the entries
        // of both roads.
        WebRequest (*build)(const RoadInput&);
        RoadInput in;
        std::string url;
    } const cases[] = {
        {"classic check", classic.tokenCheck, input(F, "EAAB-valid"),
         F + "me?access_token=EAAB-valid"},
        {"classic profile", classic.profile, input(F, "EAAB-valid"),
         F + "me?access_token=EAAB-valid"},
        {"classic friends ignore paging and the secret", classic.friends,
         input(F, "EAAB-valid", "cursor", "secret"), F + fql + "&access_token=EAAB-valid"},
        {"current check", current.tokenCheck, input(F, "EAAB-valid"),
         F + "v26.0/me?fields=id&access_token=EAAB-valid"},
        {"current profile", current.profile, input(F, "EAAB-valid"),
         F + "v26.0/me?fields=id,name&access_token=EAAB-valid"},
        {"current friends, first page", current.friends, input(F, "EAAB-valid"),
         F + "v26.0/me/friends?fields=id,name,picture&limit=100&access_token=EAAB-valid"},
        {"current friends, a cursor", current.friends, input(F, "EAAB-valid", "Y3Vyc29yOjE="),
         F + "v26.0/me/friends?fields=id,name,picture&limit=100&access_token=EAAB-valid"
             "&after=Y3Vyc29yOjE%3D"},
        {"current check with the app secret", current.tokenCheck,
         input(F, "EAAB-valid", "", "fake-facebook-app-secret"),
         F + "v26.0/me?fields=id&access_token=EAAB-valid&appsecret_proof=" + kProof},
        {"current friends with the app secret and a cursor", current.friends,
         input(F, "EAAB-valid", "QVFI-._~", "fake-facebook-app-secret"),
         F +
             "v26.0/me/friends?fields=id,name,picture&limit=100&access_token=EAAB-valid"
             "&appsecret_proof=" +
             kProof + "&after=QVFI-._~"},
        {"a token or cursor cannot add parameters", current.friends,
         input(F, "EAAB&debug=all #x", "a&limit=1#f?+%"),
         F + "v26.0/me/friends?fields=id,name,picture&limit=100"
             "&access_token=EAAB%26debug%3Dall%20%23x&after=a%26limit%3D1%23f%3F%2B%25"},
        {"an empty token is still sent", current.profile, input(F, ""),
         F + "v26.0/me?fields=id,name&access_token="},
        {"no version: unversioned paths", current.tokenCheck,
         RoadInput{F, "EAAB-valid", "", "", ""}, F + "me?fields=id&access_token=EAAB-valid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WebRequest r = c.build(c.in);
        EXPECT_EQ(r.url, c.url);
        EXPECT_TRUE(r.headers.isNull()); // Graph takes everything in the URL
        EXPECT_TRUE(r.form.isNull());
    }
    // Only the current road puts the version into the picture base; the classic one returns the
    // base as given.
    EXPECT_EQ(classic.pictureBase(input(F, "t")), F);
    EXPECT_EQ(current.pictureBase(input(F, "t")), F + "v26.0/");
}

// The current road sends the token in an Authorization header. The classic probe and profile put
// it in the URL and have no headers, while classic people uses headers too. Page tokens are
// encoded, so "p&q" becomes "p%26q" and cannot start a parameter of its own.
TEST(Roads, GoogleRequests) {
    const std::string A = "https://apis.example/";
    const std::string P = "https://people.example/";
    const auto& classic = kova::googleRoad(ApiMode::Classic);
    const auto& current = kova::googleRoad(ApiMode::Current);
    const char* bearer = R"({"Authorization":"Bearer ya29.valid"})";
    struct Case {
        const char* what;
        WebRequest (*build)(const RoadInput&);
        RoadInput in;
        std::string url;
        // Expected headers as JSON text; "null" means that the request sets none.
        const char* headers;
    } const cases[] = {
        {"classic probe", classic.probe, input(A, "ya29.valid"),
         A + "plus/v1/people/me?access_token=ya29.valid", "null"},
        {"classic profile", classic.profile, input(A, "ya29.valid"),
         A + "plus/v1/people/me?access_token=ya29.valid", "null"},
        {"classic people", classic.friends, input(A, "ya29.valid", "p&q"),
         A + "plus/v1/people/me/people/visible?maxResults=100&pageToken=p%26q",
         R"({"Authorization":"Bearer ya29.valid","X-JavaScript-User-Agent":"Google APIs Explore"})"},
        {"current probe", current.probe, input(P, "ya29.valid"),
         P + "v1/people/me?personFields=names", bearer},
        {"current profile", current.profile, input(P, "ya29.valid"),
         P + "v1/people/me?personFields=names,photos", bearer},
        {"current connections, first page", current.friends, input(P, "ya29.valid"),
         P + "v1/people/me/connections?personFields=names,photos&pageSize=100", bearer},
        {"current connections, a page token", current.friends,
         input(P, "ya29.valid", "cGcvMg==&pageSize=1"),
         P + "v1/people/me/connections?personFields=names,photos&pageSize=100"
             "&pageToken=cGcvMg%3D%3D%26pageSize%3D1",
         bearer},
        {"current: an empty token", current.probe, input(P, ""),
         P + "v1/people/me?personFields=names", R"({"Authorization":"Bearer "})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WebRequest r = c.build(c.in);
        EXPECT_EQ(r.url, c.url);
        // Both sides go through the same writer, so the spacing of the JSON in the row does not
        // matter.
        EXPECT_EQ(text(r.headers), text(json(c.headers)));
        EXPECT_TRUE(r.form.isNull());
    }
    // Whatever the token, the People API never sees it in a URL.
    for (auto build : {current.probe, current.profile, current.friends}) {
        // The search is for the start of the token, whose letters and digits percent-encoding
        // leaves unchanged, so an encoded copy would be found as well.
        EXPECT_EQ(build(input(P, "ya29.secret-token", "page")).url.find("ya29"), std::string::npos);
    }
    kova::Settings s;
    s.googleApiUrl = A;
    s.googlePeopleUrl = P;
    // Each mode reads its base from a setting of its own, so changing one URL does not move the
    // other road.
    EXPECT_EQ(classic.apiUrl(s), A);
    EXPECT_EQ(current.apiUrl(s), P);
}

// The client secret and the refresh token travel in the form and the URL stays exactly as
// configured. The form holds the values raw, as "1//refresh" shows.
TEST(Roads, RefreshIsTheSamePostOnBothRoads) {
    kova::Settings s;
    s.googleTokenUrl = "https://accounts.example/o/oauth2/token";
    s.googleClientId = "id";
    s.googleClientSecret = "secret";
    const WebRequest r = kova::googleTokenRefresh(s, "1//refresh");
    EXPECT_EQ(r.url, s.googleTokenUrl);
    EXPECT_TRUE(r.headers.isNull());
    EXPECT_EQ(text(r.form), text(json(R"({"client_id":"id","client_secret":"secret",
        "grant_type":"refresh_token","refresh_token":"1//refresh"})")));
}

// Every request a road table builds starts at one of the endpoints the same
// table names, and every endpoint it names is asked by some request: what
// doctor checks (it reads the endpoints alone) is what the library asks.
// Where a road has no revocation or no vouch request of its own, the entry
// is null.
std::vector<std::string> unmatched(const kova::RoadEndpoints& endpoints, const kova::Settings& s,
                                   const std::vector<WebRequest>& requests) {
    std::vector<std::string> problems;
    // One flag per endpoint, kept so that endpoints no request started at can be reported after
    // the loop.
    std::vector<bool> used(endpoints.count, false);
    for (const WebRequest& r : requests) {
        bool found = false;
        for (std::size_t i = 0; i < endpoints.count; ++i) {
            // A request belongs to an endpoint if its URL begins with that endpoint's URL. The
            // loop goes on after a hit, so one request marks every endpoint that is a prefix of
            // it.
            if (r.url.rfind(endpoints.list[i].url(s), 0) == 0) found = used[i] = true;
        }
        if (!found) problems.push_back("no endpoint for " + r.url);
    }
    for (std::size_t i = 0; i < endpoints.count; ++i) {
        if (!used[i]) problems.push_back(std::string("unused ") + endpoints.list[i].setting);
    }
    // An empty list means that both directions hold: no request without an endpoint and no
    // endpoint without a request.
    return problems;
}

TEST(Roads, EachTableNamesTheEndpointsItsRequestsStartAt) {
    // Every URL differs, so that a request cannot count for the wrong setting. The tokeninfo and
    // revoke URLs share a host, but neither is a prefix of the other.
    kova::Settings s;
    s.facebookApiUrl = "https://graph.example/";
    s.googleApiUrl = "https://plus.example/";
    s.googlePeopleUrl = "https://people.example/";
    s.googleTokenUrl = "https://accounts.example/token";
    s.googleTokeninfoUrl = "https://oauth2.example/tokeninfo";
    s.googleRevokeUrl = "https://oauth2.example/revoke";
    s.facebookAppSecret = "app-secret";
    for (const ApiMode mode : {ApiMode::Classic, ApiMode::Current}) {
        const bool current = mode == ApiMode::Current;
        SCOPED_TRACE(current ? "current" : "classic");

        const kova::FacebookRoad& f = kova::facebookRoad(mode);
        const RoadInput fin{s.facebookApiUrl, "EAAB-valid", "after", s.facebookGraphVersion,
                            s.facebookAppSecret};
        std::vector<WebRequest> sent = {f.tokenCheck(fin), f.profile(fin), f.friends(fin)};
        // The optional entries must be null on the classic road and set on the current one. They
        // are tested before each call below, since calling a null entry would crash the test.
        EXPECT_EQ(f.debugToken != nullptr, current);
        EXPECT_EQ(f.tokenExchange != nullptr, current);
        EXPECT_EQ(f.revoke != nullptr, current);
        if (f.debugToken != nullptr) sent.push_back(f.debugToken(fin, "123", "EAAB-valid"));
        if (f.tokenExchange != nullptr) sent.push_back(f.tokenExchange(fin, "123", "EAAB-valid"));
        if (f.revoke != nullptr) sent.push_back(f.revoke(fin));
        EXPECT_EQ(unmatched(f.endpoints, s, sent), std::vector<std::string>());

        const kova::GoogleRoad& g = kova::googleRoad(mode);
        // The base comes from the table itself because the two modes read different settings; a
        // fixed URL would match the endpoints of one mode only.
        const RoadInput gin{g.apiUrl(s), "ya29.valid", "page", "", ""};
        // The assignment drops the Facebook requests, which would otherwise be reported as having
        // no endpoint in Google's list.
        sent = {g.probe(gin), g.profile(gin), g.friends(gin), g.renewal(s, "1//refresh")};
        EXPECT_EQ(g.tokenInfo != nullptr, current);
        EXPECT_EQ(g.revoke != nullptr, current);
        if (g.tokenInfo != nullptr) sent.push_back(g.tokenInfo(s, "ya29.valid"));
        if (g.revoke != nullptr) sent.push_back(g.revoke(s, "1//refresh"));
        EXPECT_EQ(unmatched(g.endpoints, s, sent), std::vector<std::string>());

        // What doctor reads is the table's own list.
        EXPECT_EQ(kova::roadEndpoints(kova::Provider::Facebook, mode).list, f.endpoints.list);
        EXPECT_EQ(kova::roadEndpoints(kova::Provider::Google, mode).list, g.endpoints.list);
    }
}

} // namespace
