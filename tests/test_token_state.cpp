// The state table beside the token records: made on databases that exist
// today, counted only for the token it was written for, left alone by (and
// harmless to) the schema script and older versions of the library, and
// absent without harm where the database cannot take it.

#include "kovasocialaccount.h"

#include "provider_fixture.h"
#include "store/token_store.h"
#include "store_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// A renewal's state: the new token's expiry.
kova::TokenState expiring(long long expiresAt) {
    kova::TokenState state;
    state.expiresAt = expiresAt;
    return state;
}

using kova_test::accountRequest;
using kova_test::expectInChild;
using kova_test::logText;
using kova_test::tokenRecord;

class TokenState : public kova_test::StoreTest {
protected:
    // Runs the schema script on the database as the SQLite tool would.
    void runSchemaScript() {
        const std::string command = "'" + _realTool + "' '" + kova_test::databasePath() + "' < '" +
                                    kova_test::schemaPath() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static Json::Value linkRecord(const std::string& uid, const std::string& access) {
        Json::Value r = tokenRecord(uid, "Google", access, "1//r", "s-" + uid);
        return r;
    }
};

TEST_F(TokenState, MadeOnAnExistingDatabaseAndCountedForItsTokenOnly) {
    createDatabase(); // as an older library left it: no state table
    ASSERT_EQ(sqlite("SELECT count(*) FROM sqlite_master WHERE name='socialAccountState';"), "0\n");
    expectInChild([&] {
        kova::TokenState state;
        state.expiresAt = 1900000000;
        bool kept = false;
        ASSERT_TRUE(kova::storeLink(linkRecord("ann", "ya29.a"), state, kept)) << logText();
        EXPECT_TRUE(kept);
        EXPECT_EQ(kova::tokenState(accountRequest("ann", "Google"), "ya29.a").expiresAt,
                  1900000000);
        // Changed behind the library's back: the expiry is unknown.
        KOVA::SocialAccountHelper helper;
        ASSERT_TRUE(helper.updateToken(tokenRecord("ann", "Google", "ya29.b")));
        EXPECT_EQ(kova::tokenState(accountRequest("ann", "Google"), "ya29.b").expiresAt, 0);
        // The library's own renewal writes the new token's row.
        ASSERT_TRUE(kova::updateTokenIfHeld(tokenRecord("ann", "Google", "ya29.c"), "ya29.b",
                                            expiring(1950000000)));
        EXPECT_EQ(kova::tokenState(accountRequest("ann", "Google"), "ya29.c").expiresAt,
                  1950000000);
        // ...but not for a record it no longer holds.
        ASSERT_TRUE(kova::updateTokenIfHeld(tokenRecord("ann", "Google", "ya29.d"), "ya29.b",
                                            expiring(2000000000)));
        EXPECT_EQ(kova::tokenState(accountRequest("ann", "Google"), "ya29.c").expiresAt,
                  1950000000);
        // A deletion by the library takes the row with the record, and only then.
        bool deleted = true;
        ASSERT_TRUE(kova::deleteTokenIfHeld(accountRequest("ann", "Google"), "ya29.b", &deleted,
                                            {"refused", "test"}));
        EXPECT_FALSE(deleted);
        ASSERT_TRUE(kova::deleteTokenIfHeld(accountRequest("ann", "Google"), "ya29.c", &deleted,
                                            {"refused", "test"}));
        EXPECT_TRUE(deleted);
    });
    EXPECT_EQ(sqlite("SELECT count(*) FROM socialAccountState;"), "0\n");
    EXPECT_EQ(sqlite("SELECT count(*) FROM socialAccountInfo;"), "0\n");
}

// An older library on a file the new one touched: the schema script and the
// store's own statements run as they always did, and what they change reads
// as an unknown expiry afterwards.
TEST_F(TokenState, OlderVersionsKeepWorkingOnATouchedFile) {
    expectInChild([&] {
        kova::TokenState state;
        state.expiresAt = 1900000000;
        bool kept = false;
        ASSERT_TRUE(kova::storeLink(linkRecord("new", "ya29.n"), state, kept));
        ASSERT_TRUE(kept);
    });
    runSchemaScript();
    const char* const statements[] = {
        "INSERT INTO socialAccountInfo (uid,social_id,social_type,access_token,refresh_token) "
        "VALUES ('old','1','Facebook','EAAB-old','');",
        "UPDATE socialAccountInfo SET access_token='ya29.changed' WHERE uid='new' AND "
        "social_type='Google';",
        "DELETE FROM socialAccountInfo WHERE uid='old' AND social_type='Facebook';",
        "INSERT INTO socialAccountInfo (uid,social_id,social_type,access_token,refresh_token) "
        "VALUES ('old','1','Facebook','EAAB-again','');",
    };
    for (const char* statement : statements)
        EXPECT_EQ(sqlite(statement), "") << statement;
    EXPECT_EQ(sqlite("SELECT * FROM socialAccountInfo ORDER BY uid;"),
              "new|s-new|Google|ya29.changed|1//r\nold|1|Facebook|EAAB-again|\n");
    expectInChild([&] {
        KOVA::SocialAccountHelper helper;
        Json::Value record;
        ASSERT_TRUE(helper.getToken(accountRequest("new", "Google"), record));
        EXPECT_EQ(record["access_token"], "ya29.changed");
        EXPECT_EQ(kova::tokenState(accountRequest("new", "Google"), "ya29.changed").expiresAt, 0);
        Json::Value request;
        request["with_state"] = true;
        Json::Value listed;
        ASSERT_TRUE(helper.listTokens(request, listed));
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_EQ(listed[0]["expires_at"], 0);
        EXPECT_EQ(listed[0]["long_lived"], false);
    });
}

// A state table made by 1.2.0 gets the later columns when a connection
// opens; its rows read as before, with scopes unknown, and 1.2.0's own
// statement still writes it afterwards.
TEST_F(TokenState, AnOlderTableGetsTheLaterColumns) {
    createDatabase();
    EXPECT_EQ(sqlite("CREATE TABLE socialAccountState (uid TEXT NOT NULL, social_type TEXT NOT "
                     "NULL, token_digest TEXT NOT NULL DEFAULT '', expires_at INTEGER NOT NULL "
                     "DEFAULT 0, long_lived INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (uid, "
                     "social_type));"),
              "");
    EXPECT_EQ(sqlite("INSERT INTO socialAccountInfo (uid,social_id,social_type,access_token,"
                     "refresh_token) VALUES ('old','1','Google','ya29.old','1//r');"),
              "");
    EXPECT_EQ(sqlite("INSERT INTO socialAccountState VALUES ('old','Google','" +
                     kova::tokenDigest("ya29.old") + "',1900000000,0);"),
              "");
    expectInChild([&] {
        const kova::TokenState old = kova::tokenState(accountRequest("old", "Google"), "ya29.old");
        EXPECT_EQ(old.expiresAt, 1900000000);
        EXPECT_EQ(old.scopes, "");
        EXPECT_EQ(old.renewedAt, 0);
        kova::TokenState state;
        state.expiresAt = 1900000000;
        state.scopes = "openid https://www.googleapis.com/auth/contacts.readonly";
        bool kept = false;
        ASSERT_TRUE(kova::storeLink(linkRecord("ann", "ya29.a"), state, kept)) << logText();
        EXPECT_TRUE(kept);
        EXPECT_EQ(kova::tokenState(accountRequest("ann", "Google"), "ya29.a").scopes, state.scopes);
    });
    EXPECT_EQ(
        sqlite("SELECT group_concat(name, ',') FROM pragma_table_info('socialAccountState');"),
        "uid,social_type,token_digest,expires_at,long_lived,scopes,renewed_at,"
        "data_access_expires_at\n");
    EXPECT_EQ(sqlite("SELECT event FROM socialAccountEvents WHERE uid='ann';"), "linked\n");
    // 1.2.0's statements on the touched file.
    EXPECT_EQ(sqlite("INSERT OR REPLACE INTO socialAccountState "
                     "(uid,social_type,token_digest,expires_at,long_lived) SELECT uid,social_type,"
                     "'d','5','1' FROM socialAccountInfo WHERE uid='ann' LIMIT 1;"),
              "");
    EXPECT_EQ(sqlite("SELECT scopes || '|' || renewed_at FROM socialAccountState WHERE uid='ann';"),
              "|0\n");
}

// A state table of an earlier layout gets the columns it lacks when a
// connection opens, and keeps its rows: a Facebook link's exchanged token is
// known as long-lived from then on.
TEST_F(TokenState, AnEarlierLayoutGetsTheColumnsItLacks) {
    createDatabase();
    EXPECT_EQ(sqlite("CREATE TABLE socialAccountState (uid TEXT NOT NULL, social_type TEXT NOT "
                     "NULL, token_digest TEXT NOT NULL DEFAULT '', expires_at INTEGER NOT NULL "
                     "DEFAULT 0, PRIMARY KEY (uid, social_type));"),
              "");
    EXPECT_EQ(sqlite("INSERT INTO socialAccountInfo VALUES ('bo','1','Google','ya29.bo','');"), "");
    EXPECT_EQ(sqlite("INSERT INTO socialAccountState VALUES ('bo','Google','" +
                     kova::tokenDigest("ya29.bo") + "',1900000000);"),
              "");
    expectInChild([&] {
        EXPECT_EQ(kova::tokenState(accountRequest("bo", "Google"), "ya29.bo").expiresAt,
                  1900000000);
        kova::TokenState state;
        state.expiresAt = 1950000000;
        state.longLived = true;
        bool kept = false;
        ASSERT_TRUE(
            kova::storeLink(tokenRecord("ann", "Facebook", "EAAB-long", "", "100"), state, kept))
            << logText();
        EXPECT_TRUE(kept);
        const kova::TokenState known =
            kova::tokenState(accountRequest("ann", "Facebook"), "EAAB-long");
        EXPECT_EQ(known.expiresAt, 1950000000);
        EXPECT_TRUE(known.longLived);
        EXPECT_TRUE(kova_test::logLines().empty()) << logText();
    });
    EXPECT_EQ(sqlite("SELECT uid, long_lived FROM socialAccountState ORDER BY uid;"),
              "ann|1\nbo|0\n");
}

// A database whose state table is not one the library can write (made by
// something else): records work as before, every expiry is unknown, and a
// link is stored without its row.
TEST_F(TokenState, ADatabaseThatCannotTakeTheTableWorksAsBefore) {
    createDatabase();
    EXPECT_EQ(sqlite("CREATE TABLE socialAccountState (something_else TEXT);"), "");
    expectInChild([&] {
        kova::TokenState state;
        state.expiresAt = 1900000000;
        bool kept = true;
        ASSERT_TRUE(kova::storeLink(linkRecord("ann", "ya29.a"), state, kept)) << logText();
        EXPECT_FALSE(kept);
        EXPECT_EQ(kova::tokenState(accountRequest("ann", "Google"), "ya29.a").expiresAt, 0);
        // The record read with its state reads as the record alone.
        Json::Value record;
        kova::TokenState read;
        read.expiresAt = 7;
        ASSERT_TRUE(kova::readLink(accountRequest("ann", "Google"), record, read));
        EXPECT_EQ(record["access_token"], "ya29.a");
        EXPECT_EQ(read.expiresAt, 0);
        ASSERT_TRUE(
            kova::updateTokenIfHeld(tokenRecord("ann", "Google", "ya29.b"), "ya29.a", expiring(5)));
        bool deleted = false;
        ASSERT_TRUE(kova::deleteTokenIfHeld(accountRequest("ann", "Google"), "ya29.b", &deleted,
                                            {"refused", "test"}));
        EXPECT_TRUE(deleted);
        EXPECT_TRUE(kova_test::logLines().empty()) << logText();
    });
}

// The record and its state read in one: the same as reading them apart, for
// a row of the record's token, of another token, and no row at all.
TEST_F(TokenState, ReadWithItsRecordAsTheStateReadsAlone) {
    expectInChild([&] {
        kova::TokenState state;
        state.expiresAt = 1900000000;
        state.longLived = true;
        bool kept = false;
        ASSERT_TRUE(kova::storeLink(linkRecord("ann", "ya29.a"), state, kept)) << logText();
        ASSERT_TRUE(kova::storeLink(linkRecord("bob", "ya29.b"), state, kept)) << logText();
        KOVA::SocialAccountHelper helper;
        ASSERT_TRUE(helper.updateToken(tokenRecord("bob", "Google", "ya29.b2")));
        ASSERT_TRUE(helper.saveToken(tokenRecord("cy", "Google", "ya29.c")));
        const struct {
            const char* uid;
            const char* token;
            long long expiresAt;
            bool longLived;
        } cases[] = {{"ann", "ya29.a", 1900000000, true},
                     {"bob", "ya29.b2", 0, false},
                     {"cy", "ya29.c", 0, false}};
        for (const auto& c : cases) {
            Json::Value record;
            kova::TokenState read;
            ASSERT_TRUE(kova::readLink(accountRequest(c.uid, "Google"), record, read)) << c.uid;
            Json::Value alone;
            ASSERT_TRUE(helper.getToken(accountRequest(c.uid, "Google"), alone));
            EXPECT_EQ(record, alone) << c.uid;
            EXPECT_EQ(record["access_token"], c.token) << c.uid;
            EXPECT_EQ(read.expiresAt, c.expiresAt) << c.uid;
            EXPECT_EQ(read.longLived, c.longLived) << c.uid;
        }
        Json::Value untouched(Json::objectValue);
        untouched["keep"] = 1;
        kova::TokenState read;
        read.expiresAt = 3;
        EXPECT_FALSE(kova::readLink(accountRequest("nobody", "Google"), untouched, read));
        EXPECT_EQ(untouched.size(), 1u);
        EXPECT_EQ(read.expiresAt, 3);
        EXPECT_TRUE(kova_test::logLines().empty()) << logText();
    });
}

} // namespace
