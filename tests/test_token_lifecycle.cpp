// How long a stored token is trusted, through the factory on both providers:
// token_check = expiry (the current road's default) against the fake
// provider, as tables of (state, token, answer) to (requests, outcome,
// record, state). The suites named ClassicRoad* run on the classic road,
// where token_check is always (tests/CMakeLists.txt).

#include "lifecycle_support.h"
#include "settings.h"
#include "store/token_store.h"

#include "child_process.h"
#include "fake_routes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using kova_test::accountRequest;
using kova_test::FakeProvider;
using kova_test::json;
using kova_test::now;
using kova_test::plantState;
using kova_test::requestLines;
using kova_test::stateExpiry;
using kova_test::storedRecord;
using kova_test::tokenRecord;
using kova_test::route::kConnections;
using kova_test::route::kFacebookMe;
using kova_test::route::kGoogleToken;
using kova_test::route::kGraphFriends;
using kova_test::route::kGraphMe;
using kova_test::route::kPeopleMe;
using kova_test::route::kPlusMe;
using Factory = KOVA::SocialAccountFactory;
using Lines = std::vector<std::string>;

const std::string kRenewal = "POST " + kGoogleToken;
const std::string kPeopleCheck = "GET " + kPeopleMe;
const std::string kGraphCheck = "GET " + kGraphMe;
// The fake's Google user, as tokeninfo names it.
const std::string kGoogleSubject = "108234567890123456789";
// The fake's renewals live this long.
constexpr long long kRenewedSeconds = 3599;

class Lifecycle : public kova_test::CurrentRoadTest {
protected:
    void SetUp() override {
        kova_test::CurrentRoadTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(kova::effectiveTokenCheck(kova::settings()), kova::TokenCheck::Expiry);
        ASSERT_EQ(kova::settings().expiryMarginSeconds, 300);
    }

    // A record of its own for each case; the uid names the case.
    std::string link(const std::string& uid, const std::string& type, const std::string& access,
                     const std::string& refresh) {
        // Deleting first clears what an earlier run may have left under the same uid and type. The
        // result is ignored, since having nothing to delete is just as good.
        KOVA::SocialAccountHelper store;
        store.deleteToken(accountRequest(uid, type));
        // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void
        // and this one returns the uid.
        EXPECT_TRUE(store.saveToken(tokenRecord(uid, type, access, refresh, "42")));
        return uid;
    }
};

// The expected stored record afterwards. Same is judged by the access token, Renewed by a new
// access token beside the old refresh token (in the policy table), and Deleted by a null record.
enum class Record { Same, Renewed, Deleted };
// The expected expiry row. None and Gone are checked the same way, as an expiry of -1; they are
// kept apart so that a case says whether there was a row to begin with.
enum class State {
    None,    // no row
    Same,    // the planted row, untouched
    Renewed, // the new token's digest, expiring about kRenewedSeconds from now
    Gone,    // removed with the record
};

// One row of the policy table: the first fields set up the record, its expiry row and the scripted
// answer, the last four say what must come of it.
struct PolicyCase {
    const char* what;
    const char* type;
    std::string access, refresh;
    // Negative values lie in the past: -50 is a token that ran out 50 seconds ago. Since 0 is
    // taken for "no row", a token expiring at this very second cannot be written as a case.
    long long expiresIn; // relative to now; 0: no state row
    bool otherToken;     // the row is another token's (its digest does not match)
    // Empty leaves the fake provider to its own answers, and the status and body that follow are
    // then ignored.
    std::string scriptPath;
    int scriptStatus;
    Json::Value scriptBody;
    // Compared as a whole and in order, so an extra, missing or swapped request fails the case. An
    // empty list demands that nothing was sent.
    Lines requests;
    // An empty {} in the table gives 0 here.
    _WEBAPI_SOCIAL_ERR error; // 0: an account is handed out
    Record record;
    State state;
};

// A bare JSON string, not an object, so an outage answer carries no error details and only its
// HTTP status tells what happened.
const Json::Value kBusy = Json::Value("busy");

// The factory's decision before it hands out an account: a fresh token costs
// nothing, a Google token near its end is renewed without the check, a
// renewal's outage still hands out a token that has not yet expired, and an
// unknown expiry is checked as always.
TEST_F(Lifecycle, FactoryPolicyOnBothProviders) {
    const PolicyCase cases[] = {
        {"google fresh",
         "Google",
         "ya29.fresh",
         "1//r",
         3600,
         false,
         "",
         0,
         {},
         {},
         {},
         Record::Same,
         State::Same},
        {"google fresh, though the provider would refuse it: not asked",
         "Google",
         "ya29.revoked-fresh",
         "1//r",
         3600,
         false,
         "",
         0,
         {},
         {},
         {},
         Record::Same,
         State::Same},
        {"google inside the margin: renewed without the check",
         "Google",
         "ya29.near",
         "1//r",
         100,
         false,
         "",
         0,
         {},
         {kRenewal},
         {},
         Record::Renewed,
         State::Renewed},
        {"google expired: renewed",
         "Google",
         "ya29.gone-by",
         "1//r",
         -50,
         false,
         "",
         0,
         {},
         {kRenewal},
         {},
         Record::Renewed,
         State::Renewed},
        {"google near, renewal outage: still valid, handed out",
         "Google",
         "ya29.near-outage",
         "1//r",
         100,
         false,
         kGoogleToken,
         503,
         kBusy,
         {kRenewal},
         {},
         Record::Same,
         State::Same},
        {"google expired, renewal outage: 7006",
         "Google",
         "ya29.past-outage",
         "1//r",
         -50,
         false,
         kGoogleToken,
         503,
         kBusy,
         {kRenewal},
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         Record::Same,
         State::Same},
        {"google near, refresh token refused: 7005, record and state go",
         "Google",
         "ya29.near-refused",
         "1//revoked",
         100,
         false,
         "",
         0,
         {},
         {kRenewal},
         WEBAPI_SOCIAL_ERR_TOKEN_INVALID,
         Record::Deleted,
         State::Gone},
        // Nothing can renew it, and a token that is only old is not refused:
        // the provider's check decides.
        {"google near, no refresh token: checked, handed out",
         "Google",
         "ya29.near-alone",
         "",
         100,
         false,
         "",
         0,
         {},
         {kPeopleCheck},
         {},
         Record::Same,
         State::Same},
        {"google expired, no refresh token, refused by the check: 7005 with no refresh sent",
         "Google",
         "ya29.expired-alone",
         "",
         -50,
         false,
         "",
         0,
         {},
         {kPeopleCheck},
         WEBAPI_SOCIAL_ERR_TOKEN_INVALID,
         Record::Deleted,
         State::Gone},
        {"google unknown: checked",
         "Google",
         "ya29.unknown",
         "1//r",
         0,
         false,
         "",
         0,
         {},
         {kPeopleCheck},
         {},
         Record::Same,
         State::None},
        {"google row of another token: unknown, checked",
         "Google",
         "ya29.relinked",
         "1//r",
         3600,
         true,
         "",
         0,
         {},
         {kPeopleCheck},
         {},
         Record::Same,
         State::Same},
        {"google unknown and refused: check, then renewal that writes the state",
         "Google",
         "ya29.expired-unknown",
         "1//r",
         0,
         false,
         "",
         0,
         {},
         {kPeopleCheck, kRenewal},
         {},
         Record::Renewed,
         State::Renewed},
        {"facebook fresh",
         "Facebook",
         "EAAB-fresh",
         "",
         3600,
         false,
         "",
         0,
         {},
         {},
         {},
         Record::Same,
         State::Same},
        {"facebook near: checked",
         "Facebook",
         "EAAB-near",
         "",
         100,
         false,
         "",
         0,
         {},
         {kGraphCheck},
         {},
         Record::Same,
         State::Same},
        {"facebook near and refused: 7005, record and state go",
         "Facebook",
         "EAAB-expired-near",
         "",
         100,
         false,
         "",
         0,
         {},
         {kGraphCheck},
         WEBAPI_SOCIAL_ERR_TOKEN_INVALID,
         Record::Deleted,
         State::Gone},
        {"facebook unknown, check outage: 7006, kept",
         "Facebook",
         "EAAB-unknown",
         "",
         0,
         false,
         kGraphMe,
         500,
         kBusy,
         {kGraphCheck},
         WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
         Record::Same,
         State::None},
    };
    int n = 0;
    for (const PolicyCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string uid = link("policy-" + std::to_string(++n), c.type, c.access, c.refresh);
        long long planted = 0;
        if (c.expiresIn != 0) {
            planted = now() + c.expiresIn;
            plantState(uid, c.type, c.otherToken ? "another token" : c.access, planted);
        }
        FakeProvider::clearRequests();
        FakeProvider::clearScript();
        if (!c.scriptPath.empty()) FakeProvider::script(c.scriptPath, c.scriptStatus, c.scriptBody);

        const long long before = now();
        kova_test::Account account(Factory::createSocialAccount(accountRequest(uid, c.type)));
        EXPECT_EQ(requestLines(), c.requests);
        if (c.error == 0) {
            ASSERT_TRUE(account) << Factory::getError();
        } else {
            EXPECT_FALSE(account);
            EXPECT_EQ(Factory::getError(), c.error);
        }

        const Json::Value record = storedRecord(uid, c.type);
        std::string held = c.access;
        switch (c.record) {
        case Record::Same:
            EXPECT_EQ(record["access_token"], c.access);
            break;
        case Record::Renewed:
            held = record["access_token"].asString();
            EXPECT_EQ(held.rfind("ya29.renewed-", 0), 0u) << held;
            if (account) {
                EXPECT_EQ(account->_accessToken, held);
            }
            EXPECT_EQ(record["refresh_token"], c.refresh);
            break;
        case Record::Deleted:
            EXPECT_TRUE(record.isNull()) << kova_test::text(record);
            break;
        }
        if (account && c.record != Record::Renewed) {
            EXPECT_EQ(account->_accessToken, c.access);
        }

        bool matches = false;
        const long long expiry = stateExpiry(uid, c.type, held, &matches);
        switch (c.state) {
        case State::None:
        case State::Gone:
            EXPECT_EQ(expiry, -1);
            break;
        case State::Same:
            EXPECT_EQ(expiry, planted);
            EXPECT_EQ(matches, !c.otherToken);
            break;
        case State::Renewed:
            EXPECT_TRUE(matches);
            EXPECT_GE(expiry, before + kRenewedSeconds);
            EXPECT_LE(expiry, now() + kRenewedSeconds);
            break;
        }
    }
    expectNotLogged({"ya29.fresh", "ya29.near", "1//r", "EAAB-near", "ya29.renewed-"});
}

// A fresh token: a call and the page it asks for cost one provider request,
// on both providers.
TEST_F(Lifecycle, FreshTokenCostsOneRequestPerCall) {
    struct Case {
        const char* type;
        const char* access;
        std::string list;
        std::string profile;
    } const cases[] = {
        {"Facebook", "EAAB-one", "GET " + kGraphFriends, kGraphCheck},
        {"Google", "ya29.one", "GET " + kConnections, kPeopleCheck},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string uid = link(std::string("one-") + c.type, c.type, c.access, "1//r");
        // 3600 seconds lie outside the 300 second margin, so the factory has no reason to check or
        // renew.
        plantState(uid, c.type, c.access, now() + 3600);
        // Cleared before the account is created, so the single line expected below counts creation
        // and the list call together.
        FakeProvider::clearRequests();
        kova_test::Account account(Factory::createSocialAccount(accountRequest(uid, c.type)));
        ASSERT_TRUE(account);
        Json::Value page;
        ASSERT_TRUE(account->getFriendList(page)) << kova_test::text(page);
        EXPECT_EQ(page["data"].size(), 2u);
        EXPECT_EQ(requestLines(), Lines{c.list});

        FakeProvider::clearRequests();
        // A second account is created so that the profile call, too, is measured with its creation
        // included.
        kova_test::Account again(Factory::createSocialAccount(accountRequest(uid, c.type)));
        ASSERT_TRUE(again);
        Json::Value profile;
        ASSERT_TRUE(again->getUserInfo("50", profile)) << kova_test::text(profile);
        // The profile request and the token check have the same method and path, so a check at
        // creation would show up here as the same line twice.
        EXPECT_EQ(requestLines(), Lines{c.profile});
    }
}

// "ask": true in the request has the provider asked about a token known to be
// fresh, as under token_check = always.
TEST_F(Lifecycle, AskedForTheCheckAsksTheProviderAboutAFreshToken) {
    const struct {
        const char* type;
        const char* access;
        std::string check;
    } cases[] = {{"Facebook", "EAAB-asked", kGraphCheck}, {"Google", "ya29.asked", kPeopleCheck}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string uid = link(std::string("asked-") + c.type, c.type, c.access, "1//r");
        plantState(uid, c.type, c.access, now() + 3600);
        Json::Value request = accountRequest(uid, c.type);
        request["ask"] = true;
        FakeProvider::clearRequests();
        kova_test::Account account(Factory::createSocialAccount(request));
        ASSERT_TRUE(account);
        EXPECT_EQ(requestLines(), Lines{c.check});
        request["ask"] = false;
        FakeProvider::clearRequests();
        kova_test::Account fresh(Factory::createSocialAccount(request));
        ASSERT_TRUE(fresh);
        EXPECT_EQ(requestLines(), Lines{});
    }
}

// A fresh token that the provider refuses on the data request itself takes
// the road the check would have: Google renews once and repeats the request;
// a definite refusal of the renewal, or Facebook's refusal, deletes the
// record that still holds the token. The result is that of the request
// that answered last.
TEST_F(Lifecycle, RefusedDataRequestTakesTheCheckRoad) {
    struct Case {
        const char* what;
        const char* type;
        const char* access;
        const char* refresh;
        bool profile;              // getUserInfo, else getFriendList
        std::string renewalStatus; // "" the fake's own, else a scripted outage
        Lines requests;
        bool ok;
        const char* error; // the result's "error" when !ok
        Record record;
    } const cases[] = {
        {"google profile: renewed and repeated",
         "Google",
         "ya29.revoked-p",
         "1//r",
         true,
         "",
         {kPeopleCheck, kRenewal, kPeopleCheck},
         true,
         "",
         Record::Renewed},
        {"google list: renewed and repeated",
         "Google",
         "ya29.revoked-l",
         "1//r",
         false,
         "",
         {"GET " + kConnections, kRenewal, "GET " + kConnections},
         true,
         "",
         Record::Renewed},
        {"google profile, refresh refused: record goes, 7005",
         "Google",
         "ya29.revoked-pr",
         "1//revoked",
         true,
         "",
         {kPeopleCheck, kRenewal},
         false,
         "7005",
         Record::Deleted},
        {"google list, no refresh token: record goes, the list's 14",
         "Google",
         "ya29.revoked-ln",
         "",
         false,
         "",
         {"GET " + kConnections},
         false,
         "14",
         Record::Deleted},
        {"google profile, renewal outage: record stays",
         "Google",
         "ya29.revoked-po",
         "1//r",
         true,
         "503",
         {kPeopleCheck, kRenewal},
         false,
         "7005",
         Record::Same},
        {"facebook profile: record goes, 7000 as today",
         "Facebook",
         "EAAB-revoked-p",
         "",
         true,
         "",
         {kGraphCheck},
         false,
         "7000",
         Record::Deleted},
        {"facebook list: record goes, the list's 14",
         "Facebook",
         "EAAB-revoked-l",
         "",
         false,
         "",
         {"GET " + kGraphFriends},
         false,
         "14",
         Record::Deleted},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string uid = link("refused-" + std::to_string(++n), c.type, c.access, c.refresh);
        plantState(uid, c.type, c.access, now() + 3600);
        FakeProvider::clearScript();
        if (!c.renewalStatus.empty())
            FakeProvider::script(kGoogleToken, std::stoi(c.renewalStatus), kBusy);
        kova_test::Account account(Factory::createSocialAccount(accountRequest(uid, c.type)));
        ASSERT_TRUE(account);
        FakeProvider::clearRequests();
        Json::Value result(Json::objectValue);
        const bool ok =
            c.profile ? account->getUserInfo("50", result) : account->getFriendList(result);
        EXPECT_EQ(ok, c.ok) << kova_test::text(result);
        if (!c.ok) {
            EXPECT_EQ(kova_test::text(result["error"]), c.error);
        }
        EXPECT_EQ(requestLines(), c.requests);
        const Json::Value record = storedRecord(uid, c.type);
        switch (c.record) {
        case Record::Same:
            EXPECT_EQ(record["access_token"], c.access);
            EXPECT_GT(stateExpiry(uid, c.type, c.access), 0);
            break;
        case Record::Renewed:
            EXPECT_EQ(record["access_token"], account->_accessToken);
            EXPECT_GE(stateExpiry(uid, c.type, account->_accessToken), now() + 3000);
            break;
        case Record::Deleted:
            EXPECT_TRUE(record.isNull());
            EXPECT_EQ(stateExpiry(uid, c.type, c.access), -1);
            break;
        }
    }
}

// Facebook's refusal under a success status: the list's reader finds it, and
// the road is the same as for any refusal (Google renews and asks again,
// Facebook's record goes).
TEST_F(Lifecycle, RefusalInASuccessfulListAnswerTakesTheCheckRoadToo) {
    const Json::Value refusal = kova_test::json(
        R"({"error":{"message":"expired","type":"OAuthException","code":190},"data":[]})");
    struct Case {
        const char* type;
        const char* access;
        const std::string& path;
        Lines requests;
        bool ok;
        Record record;
    } const cases[] = {
        {"Google",
         "ya29.valid",
         kConnections,
         {"GET " + kConnections, kRenewal, "GET " + kConnections},
         true,
         Record::Renewed},
        {"Facebook", "EAAB-valid", kGraphFriends, {"GET " + kGraphFriends}, false, Record::Deleted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string uid =
            link(std::string("refused-in-200-") + c.type, c.type, c.access, "1//r");
        plantState(uid, c.type, c.access, now() + 3600);
        kova_test::Account account(Factory::createSocialAccount(accountRequest(uid, c.type)));
        ASSERT_TRUE(account);
        FakeProvider::clearScript();
        FakeProvider::script(c.path, 200, refusal);
        FakeProvider::clearRequests();
        Json::Value result(Json::objectValue);
        EXPECT_EQ(account->getFriendList(result), c.ok) << kova_test::text(result);
        if (!c.ok) {
            EXPECT_EQ(kova_test::text(result["error"]), "14");
        }
        EXPECT_EQ(requestLines(), c.requests);
        const Json::Value record = storedRecord(uid, c.type);
        if (c.record == Record::Deleted) {
            EXPECT_TRUE(record.isNull());
        } else {
            EXPECT_EQ(record["access_token"], account->_accessToken);
            EXPECT_NE(account->_accessToken, c.access);
        }
    }
}

// A renewal's "expires_in" counts as a known expiry only as a whole number
// of seconds from 1 to ten years, as a number or a text of digits; anything
// else leaves the expiry unknown, so the token is checked next time.
TEST_F(Lifecycle, RenewalExpiryCountsUpToTenYears) {
    struct Case {
        const char* what;
        Json::Value expiresIn;
        long long counted; // 0: unknown
    } const cases[] = {
        {"ten years", Json::Value(315360000), 315360000},
        {"ten years as text", Json::Value("315360000"), 315360000},
        {"a second beyond", Json::Value(315360001), 0},
        {"far beyond", Json::Value("99999999999"), 0},
        {"zero", Json::Value(0), 0},
        {"a fraction", Json::Value(3599.5), 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string uid =
            link("ten-years-" + std::to_string(++n), "Google", "ya29.near", "1//r");
        plantState(uid, "Google", "ya29.near", now() + 100);
        Json::Value answer(Json::objectValue);
        answer["access_token"] = "ya29.renewed-" + uid;
        answer["expires_in"] = c.expiresIn;
        FakeProvider::clearScript();
        FakeProvider::script(kGoogleToken, 200, answer);
        const long long before = now();
        kova_test::Account account(Factory::createSocialAccount(accountRequest(uid, "Google")));
        ASSERT_TRUE(account) << Factory::getError();
        bool matches = false;
        const long long expiry = stateExpiry(uid, "Google", "ya29.renewed-" + uid, &matches);
        EXPECT_TRUE(matches);
        if (c.counted == 0) {
            EXPECT_EQ(expiry, 0);
        } else {
            EXPECT_GE(expiry, before + c.counted);
            EXPECT_LE(expiry, now() + c.counted);
        }
    }
}

// Another process re-links the pair while a renewal or a refused renewal is
// on its way: the re-linked record and its state row stay as that process
// left them.
TEST_F(Lifecycle, RelinkMeanwhileKeepsTheNewRecordAndState) {
    struct Case {
        const char* what;
        const char* refresh;
    } const cases[] = {
        {"renewed meanwhile", "1//r"},
        {"renewal refused meanwhile", "1//revoked"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same provider account as the re-link's, whose refresh token
        // the re-link then keeps.
        const std::string uid = "relink-" + std::to_string(++n);
        ASSERT_TRUE(KOVA::SocialAccountHelper().saveToken(
            tokenRecord(uid, "Google", "ya29.old", c.refresh, kGoogleSubject)));
        plantState(uid, "Google", "ya29.old", now() + 100);
        // The renewal's answer waits until the other process has re-linked.
        Json::Value slow;
        slow["path"] = kGoogleToken;
        slow["delay_ms"] = 1500;
        if (std::string(c.refresh) == "1//r") {
            slow["status"] = 200;
            slow["body"] = json(R"({"access_token":"ya29.renewed-late","expires_in":3599})");
        } else {
            slow["status"] = 400;
            slow["body"] = json(R"({"error":"invalid_grant"})");
        }
        FakeProvider::script(slow);
        const int child = kova_test::startChild([&] {
            usleep(300 * 1000);
            Json::Value record = tokenRecord(uid, "Google", "ya29.relinked-by-other", "");
            Json::Value result;
            ASSERT_TRUE(Factory::linkSocialAccount(record, result)) << kova_test::text(result);
        });
        kova_test::Account account(Factory::createSocialAccount(accountRequest(uid, "Google")));
        kova_test::expectChildPassed(child);

        const Json::Value record = storedRecord(uid, "Google");
        EXPECT_EQ(record["access_token"], "ya29.relinked-by-other");
        EXPECT_EQ(record["refresh_token"], c.refresh); // a re-link without one keeps it
        bool matches = false;
        const long long expiry = stateExpiry(uid, "Google", "ya29.relinked-by-other", &matches);
        EXPECT_TRUE(matches);
        EXPECT_GE(expiry, now() + 3000); // the re-link's tokeninfo expiry
        EXPECT_EQ(
            kova::tokenState(accountRequest(uid, "Google"), "ya29.relinked-by-other").expiresAt,
            expiry);
    }
}

// ---------------------------------------------------------------- classic road

class ClassicRoadLifecycle : public Lifecycle {
protected:
    void SetUp() override {
        // Calls the base of Lifecycle directly and skips Lifecycle::SetUp, whose assertions demand
        // the current road and would fail here.
        kova_test::ProviderTest::SetUp();
        ASSERT_EQ(kova::settings().apiMode, kova::ApiMode::Classic);
        ASSERT_EQ(kova::effectiveTokenCheck(kova::settings()), kova::TokenCheck::Always);
    }
};

// token_check = always: a known fresh expiry changes nothing; every call is
// checked, and a refused data request deletes nothing, as before.
TEST_F(ClassicRoadLifecycle, AlwaysChecksAndIgnoresTheState) {
    for (const char* type : {"Facebook", "Google"}) {
        SCOPED_TRACE(type);
        const bool google = std::string(type) == "Google";
        const std::string access = google ? "ya29.classic" : "EAAB-classic";
        const std::string uid = link(std::string("classic-") + type, type, access, "1//r");
        plantState(uid, type, access, now() + 3600);
        FakeProvider::clearRequests();
        kova_test::Account account(Factory::createSocialAccount(accountRequest(uid, type)));
        ASSERT_TRUE(account);
        EXPECT_EQ(requestLines().size(), 1u);

        FakeProvider::script(google ? kPlusMe : kFacebookMe, 401,
                             json(R"({"error":{"code":401}})"));
        Json::Value profile;
        EXPECT_FALSE(account->getUserInfo("50", profile));
        EXPECT_EQ(storedRecord(uid, type)["access_token"], access);
    }
}

// ---------------------------------------------------------------- unknown setting

// Run with KOVA_SOCIAL_TOKEN_CHECK=sometimes on the current road.
TEST(UnknownTokenCheck, CountsAsTheRoadsDefaultAndIsLoggedOnceWithoutTheValue) {
    // Done before this test first reads the settings, so that a warning logged by that read is
    // among the lines counted below.
    kova_test::clearLog();
    ASSERT_EQ(kova::effectiveTokenCheck(kova::settings()), kova::TokenCheck::Expiry);
    KOVA::SocialAccountHelper store;
    ASSERT_TRUE(store.saveToken(tokenRecord("unknown-check", "Google", "ya29.u", "1//u")));
    plantState("unknown-check", "Google", "ya29.u", now() + 3600);
    FakeProvider::clearRequests();
    // Two accounts are created so that a warning repeated at each use would give more than the one
    // line expected.
    for (int i = 0; i < 2; ++i) {
        kova_test::Account account(
            Factory::createSocialAccount(accountRequest("unknown-check", "Google")));
        EXPECT_TRUE(account);
    }
    EXPECT_EQ(requestLines().size(), 0u); // expiry: the fresh token was not checked
    const auto lines = kova_test::logLines();
    // Fatal, because the checks below read lines[0]. The exact count also rules out any other
    // message from the two creations.
    ASSERT_EQ(lines.size(), 1u) << kova_test::logText();
    EXPECT_EQ(lines[0].text.rfind("settings.cpp:", 0), 0u) << lines[0].text;
    EXPECT_NE(lines[0].text.find(" unknown token_check"), std::string::npos) << lines[0].text;
    // The unknown value itself must stay out of the log; the message names only the setting.
    EXPECT_EQ(lines[0].text.find("sometimes"), std::string::npos);
}

} // namespace
