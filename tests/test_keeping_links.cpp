// Keeping links, through the factory against the fake provider: the scopes a
// link stores and what a known missing friends scope does, the event trail
// of every record change, and maintenance with its times written into the
// state rows. Suites named ClassicRoad* run on the classic road, EventsCap*
// with a trail of three rows (tests/CMakeLists.txt); the others on the
// current road.

#include "lifecycle_support.h"
#include "settings.h"
#include "store/token_store.h"
#include "throttle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using kova_test::accountRequest;
using kova_test::FakeProvider;
using kova_test::json;
using kova_test::now;
using kova_test::requestLines;
using kova_test::runSql;
using kova_test::sqlValue;
using kova_test::storedRecord;
using kova_test::tokenRecord;
using Factory = KOVA::SocialAccountFactory;
using Lines = std::vector<std::string>;

// kGoogleScopes just below is built from this string at start-up, so this one has to stay defined
// first: globals in one source file are initialized in the order of their definitions.
const std::string kContacts = "https://www.googleapis.com/auth/contacts.readonly";
const std::string kGoogleScopes =
    "openid https://www.googleapis.com/auth/userinfo.profile " + kContacts;
const std::string kGoogleNoContacts = "openid https://www.googleapis.com/auth/userinfo.profile";
// These four are compared for equality with what requestLines() returns, a method and a path
// without a query. A new Graph version in the library's paths therefore has to be followed here.
const std::string kConnections = "GET /people/v1/people/me/connections";
const std::string kGraphFriends = "GET /facebook/v26.0/me/friends";
const std::string kGraphExchange = "GET /facebook/v26.0/oauth/access_token";
const std::string kRenewal = "POST /google/o/oauth2/token";
// State times are counted in seconds, so ten days from now is t + 10 * 86400 = t + 864000.
constexpr long long kDay = 86400;

// Builds the argument of linkSocialAccount. With an empty refresh token the member is left out
// altogether instead of being sent as an empty string, which is how the re-link in the trail test
// offers an access token alone.
Json::Value linkRecord(const std::string& uid, const std::string& type, const std::string& access,
                       const std::string& refresh = "") {
    Json::Value r(Json::objectValue);
    r["uid"] = uid;
    r["social_type"] = type;
    r["access_token"] = access;
    if (!refresh.empty()) r["refresh_token"] = refresh;
    return r;
}

// A state row as the library writes it, with every column given.
struct Planted {
    // A zero time and an empty scope string stand for "not known". A test sets only the fields its
    // case depends on and leaves the rest at these defaults.
    long long expiresAt = 0;
    std::string scopes;
    long long renewedAt = 0;
    long long dataAccessExpiresAt = 0;
    bool longLived = false;
};

// Puts a state row under a record that save() has already stored. The row is bound to one access
// token by its digest: given the digest of some other text, the library treats the row as if it
// knew nothing about the stored token, which the otherToken cases use. An ASSERT in here ends only
// this helper, and the calling test goes on with the failure recorded.
void plant(const std::string& uid, const std::string& type, const std::string& accessToken,
           const Planted& p) {
    // INSERT OR REPLACE lets the planted row take the place of one that already exists for the
    // same key.
    ASSERT_TRUE(runSql("INSERT OR REPLACE INTO socialAccountState (uid,social_type,token_digest,"
                       "expires_at,long_lived,scopes,renewed_at,data_access_expires_at) VALUES ('" +
                       uid + "','" + type + "','" + kova::tokenDigest(accessToken) + "'," +
                       std::to_string(p.expiresAt) + "," + (p.longLived ? "1" : "0") + ",'" +
                       p.scopes + "'," + std::to_string(p.renewedAt) + "," +
                       std::to_string(p.dataAccessExpiresAt) + ");"));
}

// Stores a record through the helper, so the pair's trail starts with "saved caller". The delete
// comes first because a second save of the same pair fails. Deleting a record that does not exist
// writes no event, so for a fresh uid the trail holds that one row; a reused uid would add more
// and break the exact comparisons.
void save(const std::string& uid, const std::string& type, const std::string& access,
          const std::string& refresh = "") {
    KOVA::SocialAccountHelper store;
    store.deleteToken(accountRequest(uid, type));
    ASSERT_TRUE(store.saveToken(tokenRecord(uid, type, access, refresh, "42")));
}

// Reads by pair and not by token, so it still finds the row after a renewal has changed the access
// token. The value comes back as text, which is why callers put times through std::stoll.
std::string stateColumn(const std::string& uid, const std::string& type, const char* column) {
    return sqlValue(std::string("SELECT ") + column + " AS v FROM socialAccountState WHERE uid='" +
                    uid + "' AND social_type='" + type + "';");
}

// The pair's events, oldest first, as "event cause" (or "event" alone).
Lines events(const std::string& uid) {
    Json::Value request(Json::objectValue);
    request["uid"] = uid;
    // 1000 is the highest limit linkEvents accepts; LinkEventsFiltersAndLimits shows 1001 being
    // refused.
    request["limit"] = 1000;
    Json::Value result;
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(Factory::linkEvents(request, result)) << kova_test::text(result);
    Lines lines;
    for (const Json::Value& e : result["events"]) {
        const std::string cause = e["cause"].asString();
        // linkEvents answers newest first, so putting each entry at the front turns the list
        // round. An event without a cause stays a bare word: a link followed by an unlink with its
        // revocation reads "linked", "unlinked", "revoked revoke".
        lines.insert(lines.begin(), e["event"].asString() + (cause.empty() ? "" : " " + cause));
    }
    return lines;
}

// Every row of the trail, every column, as text.
std::string wholeTrail() {
    // char(10) puts each row on a line of its own. The text serves two checks: that a dry run
    // leaves the trail identical, and that no secret occurs in any column.
    return sqlValue("SELECT group_concat(id || '|' || at || '|' || uid || '|' || social_type || "
                    "'|' || event || '|' || cause, char(10)) AS v FROM socialAccountEvents;");
}

// Adds nothing to the current road's fixture, but gives these cases their suite name and serves as
// the base of Maintenance, which also empties the tables.
class KeepingLinks : public kova_test::CurrentRoadTest {};

// ---------------------------------------------------------------- scopes

// A link stores what the provider says was granted, and says what the
// friend list will lack.
TEST_F(KeepingLinks, LinkStoresScopesAndNamesTheMissingFriendsScope) {
    // The token text selects the fake provider's answer: the tokens with "nocontacts" or
    // "nofriends" in them come back without the friends scope, and the other two with everything
    // granted.
    struct Case {
        const char* uid;
        const char* type;
        const char* token;
        std::string scopes; // stored
        const char* result;
    } const cases[] = {
        {"scope-g", "Google", "ya29.all", kGoogleScopes,
         R"({"scopes":["openid","https://www.googleapis.com/auth/userinfo.profile",
             "https://www.googleapis.com/auth/contacts.readonly"],"missing":[]})"},
        {"scope-g-none", "Google", "ya29.nocontacts", kGoogleNoContacts,
         R"({"scopes":["openid","https://www.googleapis.com/auth/userinfo.profile"],
             "missing":["https://www.googleapis.com/auth/contacts.readonly"]})"},
        {"scope-f", "Facebook", "EAAB-all", "public_profile user_friends",
         R"({"scopes":["public_profile","user_friends"],"missing":[]})"},
        {"scope-f-none", "Facebook", "EAAB-nofriends", "public_profile",
         R"({"scopes":["public_profile"],"missing":["user_friends"]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        Json::Value result;
        // Taken before the call, so that a renewed_at at or after it must have been written by
        // this link.
        const long long before = now();
        ASSERT_TRUE(Factory::linkSocialAccount(linkRecord(c.uid, c.type, c.token), result))
            << kova_test::text(result);
        const Json::Value expected = json(c.result);
        EXPECT_JSON_EQ(result["scopes"], expected["scopes"]);
        EXPECT_JSON_EQ(result["missing"], expected["missing"]);
        // The row keeps the scopes as one string separated by spaces, while the answer to the
        // caller lists them as an array. Both forms have to keep the same order here.
        EXPECT_EQ(stateColumn(c.uid, c.type, "scopes"), c.scopes);
        EXPECT_GE(std::stoll(stateColumn(c.uid, c.type, "renewed_at")), before);
        const long long dataAccess =
            std::stoll(stateColumn(c.uid, c.type, "data_access_expires_at"));
        // The type is a plain C string; wrapping it in std::string compares the characters, where
        // == on the pointers would compare addresses. Google reports no end of data access, so its
        // column stays 0.
        if (std::string(c.type) == "Facebook") {
            EXPECT_GT(dataAccess, before) << "debug_token's data_access_expires_at";
        } else {
            EXPECT_EQ(dataAccess, 0);
        }
    }
}

// (state, scopes, answer) -> (requests, result, record, events) for
// getFriendList after a fresh token's createSocialAccount (no request).
TEST_F(KeepingLinks, FriendListWithKnownAndUnknownScopes) {
    // The requests of a case cover both createSocialAccount and getFriendList. An empty list means
    // that neither call reached the provider, so the refusal came from the stored scopes alone.
    struct Case {
        const char* what;
        const char* type;
        const char* token;
        std::string scopes;
        bool otherToken; // the row is another token's: it does not count
        Lines requests;
        bool ok;
        int error; // when not ok
    } const cases[] = {
        {"google, friends scope known missing: 7008, nothing sent",
         "Google",
         "ya29.a",
         kGoogleNoContacts,
         false,
         {},
         false,
         WEBAPI_SOCIAL_ERR_SCOPE_MISSING},
        {"google, scope granted",
         "Google",
         "ya29.b",
         kGoogleScopes,
         false,
         {kConnections},
         true,
         0},
        {"google, scopes unknown: asked as before",
         "Google",
         "ya29.c",
         "",
         false,
         {kConnections},
         true,
         0},
        {"google, missing but the row is another token's: checked, then asked",
         "Google",
         "ya29.d",
         kGoogleNoContacts,
         true,
         {"GET /people/v1/people/me", kConnections},
         true,
         0},
        {"google, People API refuses the scope: 7008, record kept",
         "Google",
         "ya29.nocontacts-e",
         "",
         false,
         {kConnections},
         false,
         WEBAPI_SOCIAL_ERR_SCOPE_MISSING},
        {"facebook, user_friends known missing: 7008, nothing sent",
         "Facebook",
         "EAAB-f",
         "public_profile",
         false,
         {},
         false,
         WEBAPI_SOCIAL_ERR_SCOPE_MISSING},
        {"facebook, scope granted",
         "Facebook",
         "EAAB-g",
         "public_profile user_friends",
         false,
         {kGraphFriends},
         true,
         0},
        {"facebook, scopes unknown and Graph answers an empty list: as before",
         "Facebook",
         "EAAB-nofriends-h",
         "",
         false,
         {kGraphFriends},
         true,
         0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a uid of its own, friends-scope-1, friends-scope-2 and so on, so records,
        // state rows and events of one case cannot reach the next.
        const std::string uid = "friends-scope-" + std::to_string(++n);
        save(uid, c.type, c.token);
        Planted p;
        // An hour ahead is outside the renewal margin, so createSocialAccount trusts the row and
        // sends nothing. When the row belongs to another token the expiry is unknown too, and the
        // check GET /people/v1/people/me goes out before the list.
        p.expiresAt = now() + 3600;
        p.scopes = c.scopes;
        plant(uid, c.type, c.otherToken ? "another token" : c.token, p);
        // Holds the row written by save(). Comparing with it at the end shows that neither a list
        // nor a missing scope counts as a record change.
        const Lines before = events(uid);
        FakeProvider::clearRequests();

        kova_test::Account account(Factory::createSocialAccount(accountRequest(uid, c.type)));
        ASSERT_TRUE(account) << Factory::getError();
        Json::Value result(Json::objectValue);
        // A member the caller already had. A refused list must leave it alone and add only the
        // error, so the whole answer is {"kept":1,"error":...}; the exact comparison below also
        // catches a half-filled "data".
        result["kept"] = 1;
        EXPECT_EQ(account->getFriendList(result), c.ok) << kova_test::text(result);
        EXPECT_EQ(requestLines(), c.requests);
        if (c.ok) {
            EXPECT_TRUE(result["data"].isArray()) << kova_test::text(result);
        } else {
            EXPECT_JSON_EQ(result, json(R"({"kept":1,"error":)" + std::to_string(c.error) + "}"));
        }
        // A missing scope is no reason to drop the link: the token is still valid for other calls,
        // so the record must hold the same access token as before.
        EXPECT_EQ(storedRecord(uid, c.type)["access_token"], c.token);
        EXPECT_EQ(events(uid), before) << "no record changed";
    }
}

// The profile is not the friend list: a missing friends scope changes nothing there.
TEST_F(KeepingLinks, ProfileIgnoresTheFriendsScope) {
    // The planted row is the one that makes getFriendList refuse without a request, so a success
    // here shows that the scope test belongs to the friend list and not to the account as a whole.
    save("scope-profile", "Google", "ya29.profile");
    Planted p;
    p.expiresAt = now() + 3600;
    p.scopes = kGoogleNoContacts;
    plant("scope-profile", "Google", "ya29.profile", p);
    kova_test::Account account(
        Factory::createSocialAccount(accountRequest("scope-profile", "Google")));
    ASSERT_TRUE(account);
    Json::Value profile;
    EXPECT_TRUE(account->getUserInfo("50", profile)) << kova_test::text(profile);
    // On this road the requested size ends up as a suffix of the picture's address: "50" gives
    // "=s50". The classic road's form is checked further down.
    EXPECT_EQ(profile["pic"], "https://lh3.googleusercontent.example/a/ACg8ocJx4nnE7xAmp1e=s50");
}

// A renewal whose answer names scopes replaces them; the fake's renewals do.
TEST_F(KeepingLinks, RenewalReplacesTheScopes) {
    // The refresh token is what makes the renewal possible. Without one, a Google record close to
    // its expiry has nothing to be renewed with.
    save("scope-renewal", "Google", "ya29.near", "1//r");
    Planted p;
    p.expiresAt = now() + 60; // inside the margin: renewed without the check
    p.scopes = kGoogleNoContacts;
    p.dataAccessExpiresAt = 0;
    plant("scope-renewal", "Google", "ya29.near", p);
    const long long before = now();
    kova_test::Account account(
        Factory::createSocialAccount(accountRequest("scope-renewal", "Google")));
    ASSERT_TRUE(account) << Factory::getError();
    EXPECT_EQ(requestLines(), Lines{kRenewal});
    // The row was planted without the contacts scope, so the full list can only have come from the
    // renewal's answer. From then on a friend list would no longer be refused for a missing scope.
    EXPECT_EQ(stateColumn("scope-renewal", "Google", "scopes"), kGoogleScopes);
    EXPECT_GE(std::stoll(stateColumn("scope-renewal", "Google", "renewed_at")), before);
    EXPECT_EQ(events("scope-renewal"), (Lines{"saved caller", "renewed refresh"}));
}

// ---------------------------------------------------------------- the trail

// One row per record change, each naming what caused it; a statement that
// changes nothing writes nothing; no row ever holds a token.
TEST_F(KeepingLinks, TrailOfEveryRecordChange) {
    // The fake provider names one user for every token: a record of an
    // earlier case would share the grant, which an unlink then keeps.
    ASSERT_TRUE(runSql("DELETE FROM socialAccountInfo;"));
    KOVA::SocialAccountHelper store;
    // The cases below take their tokens from this list by index because the search at the end goes
    // through it. A token used in a new case has to be added here or to secrets, or the search
    // will not cover it.
    const std::vector<std::string> tokens = {
        "ya29.trail-1",    "1//trail-refresh",   "ya29.trail-2",    "EAAB-trail",
        "ya29.trail-link", "ya29.expired-trail", "1//revoked-trail"};

    // The helper's own functions: cause "caller".
    ASSERT_TRUE(store.saveToken(tokenRecord("trail-a", "Google", tokens[0], tokens[1], "7")));
    ASSERT_TRUE(store.updateToken(tokenRecord("trail-a", "Google", tokens[2], "", "7")));
    // An update that matches no record still returns true. It changes nothing, so trail-nobody
    // ends up without a single event; the second delete of trail-a further down works the same
    // way.
    ASSERT_TRUE(store.updateToken(tokenRecord("trail-nobody", "Google", tokens[2], "", "7")));
    ASSERT_TRUE(store.deleteToken(accountRequest("trail-a", "Google")));
    ASSERT_TRUE(store.deleteToken(accountRequest("trail-a", "Google")));
    EXPECT_EQ(events("trail-a"), (Lines{"saved caller", "updated caller", "deleted caller"}));
    EXPECT_EQ(events("trail-nobody"), Lines{});

    // A link, a re-link, an unlink with its revocation.
    Json::Value result;
    ASSERT_TRUE(
        Factory::linkSocialAccount(linkRecord("trail-b", "Google", tokens[4], tokens[1]), result));
    ASSERT_TRUE(Factory::linkSocialAccount(linkRecord("trail-b", "Google", tokens[4]), result));
    // One call, two rows: the record's removal gives "unlinked", and the provider's answer to the
    // revocation then gives "revoked revoke".
    ASSERT_TRUE(Factory::unlinkSocialAccount(accountRequest("trail-b", "Google"), result));
    EXPECT_EQ(events("trail-b"), (Lines{"linked", "relinked", "unlinked", "revoked revoke"}));

    // A revocation that fails.
    ASSERT_TRUE(Factory::linkSocialAccount(linkRecord("trail-c", "Facebook", tokens[3]), result));
    // Read while the record still exists. What the link stored may differ from the token it was
    // given, so it joins the secrets searched for at the end.
    const std::string longLived = storedRecord("trail-c", "Facebook")["access_token"].asString();
    // The revocation is answered with 503, yet the unlink itself must still return true: the
    // user's wish to unlink does not depend on the provider. The failure shows up only as the
    // third event.
    FakeProvider::script("/facebook/v26.0/me/permissions", 503, json(R"({"error":"busy"})"));
    ASSERT_TRUE(Factory::unlinkSocialAccount(accountRequest("trail-c", "Facebook"), result));
    ASSERT_EQ(events("trail-c").size(), 3u);
    // rfind with position 0 is a "starts with" test. The rest of the cause is left open, so the
    // exact error wording may change. The size is asserted first because the index needs a third
    // element.
    EXPECT_EQ(events("trail-c")[2].rfind("revoke_failed graph permissions error ", 0), 0u)
        << events("trail-c")[2];

    // Refusals: the refresh token (known expiry, renewed without the check)
    // and Facebook's check of a token whose expiry is unknown.
    save("trail-d", "Google", tokens[5], tokens[6]);
    Planted near;
    near.expiresAt = now() + 60;
    plant("trail-d", "Google", tokens[5], near);
    EXPECT_EQ(Factory::createSocialAccount(accountRequest("trail-d", "Google")), nullptr);
    EXPECT_EQ(events("trail-d"),
              (Lines{"saved caller", "refused token endpoint 400 invalid_grant"}));
    // No row is planted here, unlike for trail-d, so the expiry is unknown and the token has to be
    // checked with Graph before an account can be made.
    save("trail-e", "Facebook", "EAAB-expired-trail");
    EXPECT_EQ(Factory::createSocialAccount(accountRequest("trail-e", "Facebook")), nullptr);
    EXPECT_EQ(events("trail-e"), (Lines{"saved caller", "refused graph 190/463"}));
    // A refused check of a Google token with no refresh token to renew it.
    save("trail-f", "Google", "ya29.expired-alone");
    EXPECT_EQ(Factory::createSocialAccount(accountRequest("trail-f", "Google")), nullptr);
    EXPECT_EQ(events("trail-f"),
              (Lines{"saved caller", "refused people api 401 UNAUTHENTICATED, no refresh token"}));

    const std::string trail = wholeTrail();
    // Searching an empty text would find no secret and pass without proving anything.
    ASSERT_FALSE(trail.empty());
    std::vector<std::string> secrets = tokens;
    secrets.push_back(longLived);
    secrets.push_back("EAAB-expired-trail");
    secrets.push_back("ya29.expired-alone");
    // The app's own secrets go out with token requests, so they are searched for as well. Both
    // settings must be filled in for this test: an empty string is found at position 0 of any text
    // and would fail the case.
    secrets.push_back(kova::settings().googleClientSecret);
    secrets.push_back(kova::settings().facebookAppSecret);
    for (const std::string& secret : secrets)
        EXPECT_EQ(trail.find(secret), std::string::npos) << secret << " in\n" << trail;
}

// A failing record change leaves no row: the row is in its transaction.
TEST_F(KeepingLinks, AFailedChangeWritesNoRow) {
    KOVA::SocialAccountHelper store;
    ASSERT_TRUE(store.saveToken(tokenRecord("trail-dup", "Google", "ya29.x", "", "7")));
    // The pair is unique: a second save fails, and so does its row.
    EXPECT_FALSE(store.saveToken(tokenRecord("trail-dup", "Google", "ya29.y", "", "7")));
    // The one row is that of the first save. A row for the failed save would mean that the event
    // was written outside the transaction of the record change.
    EXPECT_EQ(events("trail-dup"), Lines{"saved caller"});
}

TEST_F(KeepingLinks, LinkEventsFiltersAndLimits) {
    KOVA::SocialAccountHelper store;
    // Four rows are written in this order: filter-a Google, filter-a Facebook, filter-b Google,
    // filter-b Facebook. The expectations on filtering and on newest first rest on it.
    for (const char* uid : {"filter-a", "filter-b"}) {
        store.saveToken(tokenRecord(uid, "Google", "ya29.f", "", "7"));
        store.saveToken(tokenRecord(uid, "Facebook", "EAAB-f", "", "7"));
    }
    Json::Value result;
    // Both filters apply together: uid alone would leave two of the four rows, uid and type leave
    // one.
    ASSERT_TRUE(
        Factory::linkEvents(json(R"({"uid":"filter-a","social_type":"Facebook"})"), result));
    ASSERT_EQ(result["events"].size(), 1u);
    const Json::Value& e = result["events"][0];
    EXPECT_EQ(e["uid"], "filter-a");
    EXPECT_EQ(e["social_type"], "Facebook");
    EXPECT_EQ(e["event"], "saved");
    EXPECT_EQ(e["cause"], "caller");
    EXPECT_GE(e["at"].asInt64(), now() - 60);
    // Newest first.
    ASSERT_TRUE(Factory::linkEvents(json(R"({"social_type":"Facebook","limit":2})"), result));
    ASSERT_EQ(result["events"].size(), 2u);
    EXPECT_EQ(result["events"][0]["uid"], "filter-b");
    EXPECT_EQ(result["events"][1]["uid"], "filter-a");

    // 0 and 1001 lie just outside the accepted range of 1 to 1000. A number given as a string and
    // a fraction are refused as well, not converted.
    for (const char* bad :
         {R"({"limit":0})", R"({"limit":1001})", R"({"limit":"5"})", R"({"limit":2.5})"}) {
        SCOPED_TRACE(bad);
        Json::Value failed;
        EXPECT_FALSE(Factory::linkEvents(json(bad), failed));
        EXPECT_JSON_EQ(failed, json(R"({"error":7001})"));
        EXPECT_EQ(Factory::getError(), WEBAPI_SOCIAL_ERR_BAD_REQUEST);
    }
}

// ---------------------------------------------------------------- maintenance

class Maintenance : public KeepingLinks {
protected:
    // The base class sets up first. The events table is not emptied, so a case must use uids of
    // its own or count on older rows. A failed ASSERT in SetUp keeps the test body from running.
    void SetUp() override {
        KeepingLinks::SetUp();
        // Maintenance reads every record: each case starts from none.
        ASSERT_TRUE(runSql("DELETE FROM socialAccountInfo;"));
        ASSERT_TRUE(runSql("DELETE FROM socialAccountState;"));
    }
};

// What the stored access token must be after the run: the one that was saved, or a different one.
enum class After { Same, Renewed };

// One record and all that maintenance should make of it. The totals checked in the test are sums
// over these rows, so a new case changes the literal counts as well. lapsing marks a record the
// run must report to the caller, which is not the same as a failed one: m-g-revoked fails but is
// not listed.
struct MaintenanceCase {
    const char* uid;
    const char* type;
    std::string access, refresh;
    Planted state;
    bool otherToken;
    const char* dueAction; // "" when nothing is due
    Lines requests;
    After record;
    Lines events; // after "saved caller"
    bool lapsing;
};

// Times are written into the state rows: a Facebook token 10 days from its
// end is re-exchanged, one 60 days from it is left alone; a Google refresh
// token idle for 200 days (or never known to be renewed) is renewed, one
// renewed 10 days ago is not; a refusal deletes nothing.
TEST_F(Maintenance, WhatIsDueIsSentAndNothingIsDeleted) {
    // One fixed time for the whole table, so the distances between planted times do not shift
    // while it is built.
    const long long t = now();
    // The scopes are Facebook's, also in Google rows. That does no harm here, as they are compared
    // after the run for Facebook records only.
    const auto state = [](long long expiresAt, long long renewedAt, bool longLived = false) {
        Planted p;
        p.expiresAt = expiresAt;
        p.renewedAt = renewedAt;
        p.longLived = longLived;
        p.scopes = "public_profile user_friends";
        return p;
    };
    const MaintenanceCase cases[] = {
        {"m-fb-near",
         "Facebook",
         "EAAB-near",
         "",
         state(t + 10 * kDay, t - 50 * kDay, true),
         false,
         "exchange",
         {kGraphExchange},
         After::Renewed,
         {"renewed maintenance"},
         false},
        {"m-fb-far",
         "Facebook",
         "EAAB-far",
         "",
         state(t + 60 * kDay, t - 1 * kDay, true),
         false,
         "",
         {},
         After::Same,
         {},
         false},
        {"m-fb-past",
         "Facebook",
         "EAAB-past",
         "",
         state(t - kDay, t - 61 * kDay, true),
         false,
         "",
         {},
         After::Same,
         {},
         true},
        {"m-fb-refused",
         "Facebook",
         "EAAB-revoked",
         "",
         state(t + 5 * kDay, t - 55 * kDay, true),
         false,
         "exchange",
         {kGraphExchange},
         After::Same,
         {"maintain_failed graph 190/463"},
         true},
        {"m-g-idle",
         "Google",
         "ya29.idle",
         "1//idle",
         state(t + 100, t - 200 * kDay),
         false,
         "refresh",
         {kRenewal},
         After::Renewed,
         {"renewed maintenance"},
         false},
        {"m-g-unknown",
         "Google",
         "ya29.unknown",
         "1//unknown",
         state(0, 0),
         false,
         "refresh",
         {kRenewal},
         After::Renewed,
         {"renewed maintenance"},
         false},
        {"m-g-recent",
         "Google",
         "ya29.recent",
         "1//recent",
         state(t + 100, t - 10 * kDay),
         false,
         "",
         {},
         After::Same,
         {},
         false},
        {"m-g-revoked",
         "Google",
         "ya29.gone",
         "1//revoked",
         state(t + 100, t - 200 * kDay),
         false,
         "refresh",
         {kRenewal},
         After::Same,
         {"maintain_failed token endpoint 400 invalid_grant"},
         false},
        {"m-g-alone",
         "Google",
         "ya29.alone",
         "",
         state(t + 3600, t - kDay),
         false,
         "",
         {},
         After::Same,
         {},
         true},
        {"m-g-other",
         "Google",
         "ya29.other",
         "1//other",
         state(t + 100, 0),
         true,
         "",
         {},
         After::Same,
         {},
         false},
    };
    // All records are stored before the first run because maintenance goes through the whole store
    // and its counts are totals.
    for (const MaintenanceCase& c : cases) {
        save(c.uid, c.type, c.access, c.refresh);
        plant(c.uid, c.type, c.otherToken ? "another token" : c.access, c.state);
    }
    const std::string before = wholeTrail();

    // The dry run: what is due, nothing sent, nothing written.
    FakeProvider::clearRequests();
    Json::Value dry;
    ASSERT_TRUE(Factory::maintainLinks(json(R"({"dry_run":true})"), dry)) << kova_test::text(dry);
    EXPECT_EQ(requestLines(), Lines{});
    EXPECT_EQ(wholeTrail(), before);
    Json::Value due(Json::arrayValue);
    for (const MaintenanceCase& c : cases) {
        // An empty action string marks a case that is not due. Five are left: m-fb-near,
        // m-fb-refused, m-g-idle, m-g-unknown and m-g-revoked. A dry run cannot know that two of
        // them will be refused.
        if (*c.dueAction == '\0') continue;
        Json::Value d(Json::objectValue);
        d["uid"] = c.uid;
        d["social_type"] = c.type;
        d["action"] = c.dueAction;
        due.append(d);
    }
    // The order in which maintenance reports is not part of what is tested, so both sides are
    // turned into texts and sorted before they are compared.
    const auto sorted = [](Json::Value list) {
        std::vector<std::string> texts;
        for (const Json::Value& v : list)
            texts.push_back(kova_test::text(v));
        std::sort(texts.begin(), texts.end());
        return texts;
    };
    EXPECT_EQ(sorted(dry["due"]), sorted(due));
    // Ten records are stored and m-g-other is left out, which makes 9.
    EXPECT_EQ(dry["checked"].asInt(), 9) << "the row of another token does not count";
    EXPECT_EQ(dry["requests"].asInt(), 0);

    // The run itself.
    FakeProvider::clearRequests();
    Json::Value result;
    ASSERT_TRUE(Factory::maintainLinks(Json::Value(Json::objectValue), result))
        << kova_test::text(result);
    Lines sent;
    for (const MaintenanceCase& c : cases)
        sent.insert(sent.end(), c.requests.begin(), c.requests.end());
    Lines got = requestLines();
    std::sort(sent.begin(), sent.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, sent);
    EXPECT_EQ(result["checked"].asInt(), 9);
    // Renewed are m-fb-near, m-g-idle and m-g-unknown; failed are m-fb-refused and m-g-revoked.
    // Each of the five took one request, so 3 + 2 = 5 requests.
    EXPECT_EQ(result["renewed"].asInt(), 3);
    EXPECT_EQ(result["failed"].asInt(), 2);
    EXPECT_EQ(result["requests"].asInt(), 5);
    // "due" belongs to the answer of a dry run only.
    EXPECT_FALSE(result.isMember("due"));

    Json::Value lapsing(Json::arrayValue);
    for (const MaintenanceCase& c : cases) {
        SCOPED_TRACE(c.uid);
        const Json::Value record = storedRecord(c.uid, c.type);
        ASSERT_FALSE(record.isNull()) << "maintenance deletes nothing";
        if (c.record == After::Same) {
            EXPECT_EQ(record["access_token"], c.access);
        } else {
            EXPECT_NE(record["access_token"], c.access);
            // The state is looked up with the new access token. Since a row counts only for the
            // token whose digest it holds, this finds the expected values only if the renewal
            // moved the row along with the record.
            const kova::TokenState s =
                kova::tokenState(accountRequest(c.uid, c.type), record["access_token"].asString());
            // For m-g-unknown both times were planted as 0, so values in this range must come from
            // the renewal.
            EXPECT_GT(s.expiresAt, now() + 3000);
            EXPECT_GE(s.renewedAt, t);
            // The renewal keeps what the row knew of the grant.
            if (std::string(c.type) == "Facebook") {
                EXPECT_TRUE(s.longLived);
                EXPECT_EQ(s.scopes, "public_profile user_friends");
            }
        }
        Lines expected{"saved caller"};
        expected.insert(expected.end(), c.events.begin(), c.events.end());
        EXPECT_EQ(events(c.uid), expected);
        if (c.lapsing) {
            Json::Value l(Json::objectValue);
            l["uid"] = c.uid;
            l["social_type"] = c.type;
            // jsoncpp has a constructor for its own Int64 type, which need not be long long; the
            // cast picks it and avoids an ambiguous call. The value is the planted expiry, since a
            // lapsing record was not renewed.
            l["expires_at"] = static_cast<Json::Int64>(c.state.expiresAt);
            lapsing.append(l);
        }
    }
    EXPECT_EQ(sorted(result["lapsing"]), sorted(lapsing));
}

TEST_F(Maintenance, BadOptionsAndAnEmptyStore) {
    Json::Value result;
    EXPECT_FALSE(Factory::maintainLinks(json(R"({"dry_run":"yes"})"), result));
    EXPECT_JSON_EQ(result, json(R"({"error":7001})"));
    EXPECT_EQ(Factory::getError(), WEBAPI_SOCIAL_ERR_BAD_REQUEST);
    // A null value is accepted as "no options". The result still holds the error of the refused
    // call, so the exact comparison also shows that a new run leaves nothing of it behind.
    ASSERT_TRUE(Factory::maintainLinks(Json::Value(), result));
    EXPECT_JSON_EQ(result, json(R"({"checked":0,"renewed":0,"failed":0,"requests":0,
        "lapsing":[]})"));
}

// A throttle that holds refuses maintenance's request before it is sent:
// not a request, a failure with its row, and the record as it was; a user's
// throttle leaves another user's upkeep alone.
TEST_F(Maintenance, AThrottleRefusesWithNothingSent) {
    // All three records are due: the two Google ones were last renewed 200 days ago, the Facebook
    // one ends in 10 days. Whatever is not sent is therefore held back by a throttle and not by
    // the schedule.
    const long long t = now();
    Planted idle;
    idle.renewedAt = t - 200 * kDay;
    Planted near;
    near.expiresAt = t + 10 * kDay;
    near.renewedAt = t - 50 * kDay;
    near.longLived = true;
    save("m-thr-g", "Google", "ya29.thr", "1//thr");
    plant("m-thr-g", "Google", "ya29.thr", idle);
    save("m-free-g", "Google", "ya29.free", "1//free");
    plant("m-free-g", "Google", "ya29.free", idle);
    save("m-thr-fb", "Facebook", "EAAB-thr");
    plant("m-thr-fb", "Facebook", "EAAB-thr", near);
    // The first hold names one Google user, so m-free-g must still be renewed. The second names no
    // user and covers m-thr-fb all the same. Both last 300 seconds, well beyond the run.
    ASSERT_TRUE(kova::recordThrottle("Google", "m-thr-g", t + 300, t));
    ASSERT_TRUE(kova::recordThrottle("Facebook", "", t + 300, t));

    FakeProvider::clearRequests();
    Json::Value result;
    ASSERT_TRUE(Factory::maintainLinks(Json::Value(Json::objectValue), result))
        << kova_test::text(result);
    // Cleared before the checks, so that an ASSERT ending the test early below cannot leave the
    // holds to later cases.
    kova_test::clearThrottles();
    EXPECT_EQ(requestLines(), Lines{kRenewal});
    EXPECT_EQ(result["checked"].asInt(), 3);
    EXPECT_EQ(result["renewed"].asInt(), 1);
    EXPECT_EQ(result["failed"].asInt(), 2);
    // Three records were checked and two failed, but only m-free-g's renewal left the library: a
    // throttled attempt counts under "failed" and not under "requests".
    EXPECT_EQ(result["requests"].asInt(), 1);
    for (const char* uid : {"m-thr-g", "m-thr-fb"}) {
        SCOPED_TRACE(uid);
        const Lines trail = events(uid);
        ASSERT_EQ(trail.size(), 2u);
        // Only the start is compared, because the retry time that follows depends on when the test
        // runs.
        EXPECT_EQ(trail[1].rfind("maintain_failed throttled, not sent (retry after ", 0), 0u)
            << trail[1];
    }
    EXPECT_EQ(storedRecord("m-thr-g", "Google")["access_token"], "ya29.thr");
    EXPECT_EQ(storedRecord("m-thr-fb", "Facebook")["access_token"], "EAAB-thr");
    EXPECT_NE(storedRecord("m-free-g", "Google")["access_token"], "ya29.free");
}

// ---------------------------------------------------------------- other roads and caps

class ClassicRoadKeepingLinks : public kova_test::ProviderTest {
protected:
    void SetUp() override {
        kova_test::ProviderTest::SetUp();
        // The road comes from the settings the test program is started with. Stopping here makes a
        // run under the wrong settings fail at once, before its request counts mislead anyone.
        ASSERT_EQ(kova::settings().apiMode, kova::ApiMode::Classic);
    }
};

// The classic road keeps its requests and answers: known scopes change
// nothing there, and its refusals are in the trail too.
TEST_F(ClassicRoadKeepingLinks, ScopesChangeNothingAndTheTrailIsKept) {
    for (const char* type : {"Google", "Facebook"}) {
        SCOPED_TRACE(type);
        const std::string uid = std::string("classic-scope-") + type;
        const std::string token = std::string(type) == "Google" ? "ya29.c" : "EAAB-c";
        save(uid, type, token);
        Planted p;
        p.expiresAt = now() + 3600;
        // Neither provider's friends scope is in this row. On the current road that would give
        // 7008 with nothing sent; here the list must be asked for regardless.
        p.scopes = "openid";
        plant(uid, type, token, p);
        FakeProvider::clearRequests();
        kova_test::Account account(Factory::createSocialAccount(accountRequest(uid, type)));
        ASSERT_TRUE(account) << Factory::getError();
        Json::Value result;
        EXPECT_TRUE(account->getFriendList(result)) << kova_test::text(result);
        // The expiry planted an hour ahead does not save the check either, so there are two
        // requests where the current road sends one.
        EXPECT_EQ(requestLines().size(), 2u) << "the check, then the list";
    }
    save("classic-refused", "Google", "ya29.expired-classic");
    EXPECT_EQ(Factory::createSocialAccount(accountRequest("classic-refused", "Google")), nullptr);
    EXPECT_EQ(events("classic-refused"),
              (Lines{"saved caller", "refused google+ 401, no refresh token"}));
    // Classic profile pictures keep "sz".
    const auto google = kova_test::makeAccount("Google", "ya29.valid");
    Json::Value profile;
    ASSERT_TRUE(google->getUserInfo("64", profile));
    // Here the size is a query parameter, "?sz=64", and not the "=s" suffix of the current road.
    EXPECT_EQ(profile["pic"], "https://lh3.googleusercontent.example/ann/photo.jpg?sz=64");
}

class EventsCap : public kova_test::ProviderTest {};

// The oldest rows go in the transaction that adds one beyond events_kept.
TEST_F(EventsCap, TheOldestGoFirst) {
    // The numbers below hold for a cap of three only, so a run with another setting stops here.
    ASSERT_EQ(kova::settings().eventsKept, 3);
    KOVA::SocialAccountHelper store;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(
            store.saveToken(tokenRecord("cap-" + std::to_string(i), "Google", "ya29.k", "", "7")));
    // Five saves write five events, cap-0 to cap-4. With three kept, cap-0 and cap-1 are gone, and
    // newest first the answer runs from cap-4 to cap-2. The count covers the whole table, as the
    // cap is not per user.
    EXPECT_EQ(sqlValue("SELECT count(*) AS v FROM socialAccountEvents;"), "3");
    Json::Value result;
    // A null request means no filter, so the answer covers all uids.
    ASSERT_TRUE(Factory::linkEvents(Json::Value(), result));
    ASSERT_EQ(result["events"].size(), 3u);
    EXPECT_EQ(result["events"][0]["uid"], "cap-4");
    EXPECT_EQ(result["events"][2]["uid"], "cap-2");
}

} // namespace
