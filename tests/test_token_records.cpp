#include "kovasocialaccount.h"

#include "provider_fixture.h"
#include "store/token_store.h"
#include "store_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using kova_test::accountRequest;
using kova_test::expectInChild;
using kova_test::logContains;
using kova_test::logText;
using kova_test::tokenRecord;

// What getToken hands back for a stored record.
Json::Value stored(const Json::Value& saved) {
    Json::Value r;
    // "social_type" is left out because getToken does not set it; with it here, the whole-record
    // comparisons below would fail on an extra member.
    for (const char* key : {"access_token", "refresh_token", "social_id", "uid"})
        r[key] = saved[key];
    return r;
}

// Looks at the log as it stands at the call, so messages dropped by an earlier clearLog are not
// covered. EXPECT rather than ASSERT lets one run report several values. A failure prints the
// value itself, so pass made-up tokens.
void expectNoSecretLogged(const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        EXPECT_FALSE(logContains(secret)) << "'" << secret << "' reached the log:\n" << logText();
    }
}

class TokenRecords : public kova_test::StoreTest {};

TEST_F(TokenRecords, ValuesThatLookLikeSqlAreStoredAndReadBackUnchanged) {
    // These strain SQL text in different ways: a lone quote, a doubled one, a condition that is
    // true for any row, a statement end, backslashes (plain characters to SQLite), LIKE wildcards,
    // multi-byte UTF-8 and control characters.
    const std::vector<std::string> values = {
        "it's",
        "''",
        "x' OR '1'='1",
        "'); DROP TABLE socialAccountInfo; --",
        "\\' back\\slash",
        "\"double\" %percent% _under_",
        "caf\xc3\xa9 \xe2\x9c\x93",
        "line\nbreak\ttab",
    };
    expectInChild([&] {
        KOVA::SocialAccountHelper helper;
        // This row stays in place through the whole loop, so a WHERE clause widened by one of the
        // values would change or delete it.
        ASSERT_TRUE(
            helper.saveToken(tokenRecord("bystander", "Facebook", "keep-a", "keep-r", "1")));
        int n = 0;
        for (const std::string& v : values) {
            // Each value in every key at once, under a pair of its own.
            const std::string type = "Type" + std::to_string(n++) + v;
            // The suffixes keep the two token columns apart. For "it's" the first turn saves uid
            // "it's", type "Type0it's", access token "it's-access" and refresh token
            // "it's-refresh", so swapped token columns would fail the comparison.
            const Json::Value saved = tokenRecord(v, type, v + "-access", v + "-refresh", v);
            ASSERT_TRUE(helper.saveToken(saved)) << v << "\n" << logText();
            Json::Value got;
            ASSERT_TRUE(helper.getToken(accountRequest(v, type), got)) << v;
            EXPECT_EQ(got, stored(saved)) << v;

            // The update carries no refresh token, and the check below expects the stored one to
            // survive it.
            Json::Value update = accountRequest(v, type);
            update["access_token"] = v + "-renewed";
            ASSERT_TRUE(helper.updateToken(update)) << v;
            ASSERT_TRUE(helper.getToken(accountRequest(v, type), got));
            EXPECT_EQ(got["access_token"].asString(), v + "-renewed");
            EXPECT_EQ(got["refresh_token"].asString(), v + "-refresh");

            ASSERT_TRUE(helper.deleteToken(accountRequest(v, type))) << v;
            // A miss is an ordinary result: it returns false without a message, which the empty
            // log at the end of the test relies on.
            EXPECT_FALSE(helper.getToken(accountRequest(v, type), got)) << v;
        }
        // Only each statement's own pair was touched.
        Json::Value other;
        ASSERT_TRUE(helper.getToken(accountRequest("bystander", "Facebook"), other));
        EXPECT_EQ(other, stored(tokenRecord("bystander", "Facebook", "keep-a", "keep-r", "1")));
        EXPECT_TRUE(kova_test::logLines().empty()) << logText();
    });
}

TEST_F(TokenRecords, ANulByteInAnyValueIsRefusedWithItsOwnMessage) {
    // The explicit length is needed: built from the literal alone, the string would end at the NUL
    // and be a harmless "a".
    const std::string nul("a\0b", 3);
    struct Case {
        const char* key;
        const char* message;
    } const cases[] = {
        {"social_type", "Failed to escape social type"},
        {"social_id", "Failed to escape social id"},
        {"access_token", "Failed to escape access token"},
        {"refresh_token", "Failed to escape refresh token"},
        {"uid", "Failed to escape uid"},
    };
    expectInChild([&] {
        KOVA::SocialAccountHelper helper;
        for (const Case& c : cases) {
            // Without this, a message left by an earlier turn could satisfy the check for this
            // one.
            kova_test::clearLog();
            Json::Value r = tokenRecord("admin", "Facebook", "EAAB-token", "refresh-token", "7");
            // One key is spoilt per turn and the rest stay valid, so the message must come from
            // that key.
            r[c.key] = nul;
            EXPECT_FALSE(helper.saveToken(r)) << c.key;
            EXPECT_TRUE(logContains(c.message)) << c.key << "\n" << logText();
        }
        // The turns for social id and the two tokens kept the pair admin/Facebook, so a row
        // written despite the refusal would be found here.
        Json::Value got;
        EXPECT_FALSE(helper.getToken(accountRequest("admin", "Facebook"), got));
        expectNoSecretLogged({"EAAB-token", "refresh-token"});

        // Now a valid row exists, so the refused update and delete that follow have something they
        // could damage.
        ASSERT_TRUE(helper.saveToken(tokenRecord("admin", "Facebook", "EAAB-token", "", "7")));
        Json::Value update = accountRequest("admin", "Facebook");
        update["access_token"] = nul;
        EXPECT_FALSE(helper.updateToken(update));
        // The NUL is refused in a lookup's uid and in a deletion's social type as well, not just
        // in values to be stored.
        EXPECT_FALSE(helper.getToken(accountRequest(nul, "Facebook"), got));
        EXPECT_FALSE(helper.deleteToken(accountRequest("admin", nul)));
        ASSERT_TRUE(helper.getToken(accountRequest("admin", "Facebook"), got));
        EXPECT_EQ(got["access_token"].asString(), "EAAB-token"); // nothing stored was lost
    });
}

TEST_F(TokenRecords, EscapedTextMustFitItsBuffer) {
    // Escaped text of size-1 bytes fits (with its NUL); of size bytes does not.
    // Quotes double when escaped, so a value of half the length crosses the edge too.
    struct Case {
        const char* key;
        // Buffer size in bytes, including the terminating NUL.
        std::size_t size;
        const char* message;
    } const cases[] = {
        {"social_type", 128, "Failed to escape social type"},
        {"social_id", 128, "Failed to escape social id"},
        {"uid", 128, "Failed to escape uid"},
        {"access_token", 2048, "Failed to escape access token"},
        {"refresh_token", 2048, "Failed to escape refresh token"},
    };
    expectInChild([&] {
        KOVA::SocialAccountHelper helper;
        int n = 0;
        for (const Case& c : cases) {
            const std::string fits(c.size - 1, 'x');
            const std::string tooLong(c.size, 'x');
            // For size 128 this is 63 quotes and an x: 64 characters that escape to 63 * 2 + 1 =
            // 127 bytes, the longest that fits. For 2048 it is 1023 quotes and an x, giving 2047.
            // The x is needed because quotes alone always escape to an even length.
            const std::string quotesFit =
                std::string((c.size - 2) / 2, '\'') + "x";                   // size-1 escaped
            // For size 128 these are 64 quotes that escape to 128 bytes, leaving no room for the
            // NUL. A check of the unescaped length would let them pass.
            const std::string quotesTooLong = std::string(c.size / 2, '\''); // size escaped
            for (const std::string& value : {fits, quotesFit}) {
                // The counter gives each record its own uid and social type. The key under test
                // may replace one of them, but the other still keeps the pair unique, so a refusal
                // cannot come from the UNIQUE constraint.
                Json::Value r = tokenRecord("u" + std::to_string(n), "T" + std::to_string(n),
                                            "access", "refresh", "id");
                ++n;
                r[c.key] = value;
                EXPECT_TRUE(helper.saveToken(r)) << c.key << " of " << value.size() << "\n"
                                                 << logText();
                Json::Value got;
                // The request is built from the record, not from the counter, because the uid or
                // the social type may have just been replaced by the long value.
                ASSERT_TRUE(helper.getToken(
                    accountRequest(r["uid"].asString(), r["social_type"].asString()), got))
                    << c.key;
                // getToken does not return the social type; for that key, finding the row by the
                // long value is the proof that it was stored whole.
                if (std::string(c.key) != "social_type") {
                    EXPECT_EQ(got[c.key].asString(), value);
                }
            }
            for (const std::string& value : {tooLong, quotesTooLong}) {
                kova_test::clearLog();
                Json::Value r = tokenRecord("v" + std::to_string(n), "T" + std::to_string(n),
                                            "access", "refresh", "id");
                ++n;
                r[c.key] = value;
                EXPECT_FALSE(helper.saveToken(r)) << c.key << " of " << value.size();
                EXPECT_TRUE(logContains(c.message)) << c.key << "\n" << logText();
                Json::Value got;
                // For the social id and the tokens the pair itself is ordinary, so false here
                // means that no row was written, not even one with a shortened value.
                EXPECT_FALSE(helper.getToken(
                    accountRequest(r["uid"].asString(), r["social_type"].asString()), got));
            }
        }
    });
}

TEST_F(TokenRecords, MissingRefreshTokenIsStoredAsEmpty) {
    expectInChild([&] {
        KOVA::SocialAccountHelper helper;
        // This record has no "refresh_token" member at all, while bob's below has an empty one;
        // both must end up the same in the table.
        Json::Value r = accountRequest("admin", "Facebook");
        r["social_id"] = "42";
        r["access_token"] = "EAAB";
        ASSERT_TRUE(helper.saveToken(r));
        ASSERT_TRUE(helper.saveToken(tokenRecord("bob", "Facebook", "EAAC", "", "43")));
        // The brackets tell an empty string from NULL: in SQL, joining text to NULL gives NULL, so
        // a NULL column would print as "admin|" instead of "admin|[]".
        EXPECT_EQ(
            sqlite("SELECT uid, '[' || refresh_token || ']' FROM socialAccountInfo ORDER BY uid;"),
            "admin|[]\nbob|[]\n");
    });
}

TEST_F(TokenRecords, GetTokenForAPairWithoutRowLeavesTheRecordAndLogsNothing) {
    expectInChild([&] {
        KOVA::SocialAccountHelper helper;
        ASSERT_TRUE(helper.saveToken(tokenRecord("admin", "Google", "a", "r", "1")));
        Json::Value kept;
        // A member that getToken does not write itself, to show whether the caller's record is
        // cleared or replaced.
        kept["note"] = "caller's";
        const Json::Value before = kept;
        EXPECT_FALSE(helper.getToken(accountRequest("admin", "Facebook"), kept));
        // Differs from the stored uid in the case of one letter: lookups are case-sensitive.
        EXPECT_FALSE(helper.getToken(accountRequest("Admin", "Google"), kept));
        EXPECT_EQ(kept, before);
        EXPECT_TRUE(kova_test::logLines().empty()) << logText();

        // Found: the four columns are added, other members stay, "social_type" is not set.
        ASSERT_TRUE(helper.getToken(accountRequest("admin", "Google"), kept));
        EXPECT_EQ(kept["note"].asString(), "caller's");
        EXPECT_EQ(kept["uid"].asString(), "admin");
        EXPECT_FALSE(kept.isMember("social_type"));
        // The caller's "note" plus the four columns.
        EXPECT_EQ(kept.size(), 5u);
    });
}

TEST_F(TokenRecords, SecondSaveForAPairFailsAndKeepsTheFirst) {
    expectInChild([&] {
        KOVA::SocialAccountHelper helper;
        ASSERT_TRUE(
            helper.saveToken(tokenRecord("admin", "Facebook", "EAAB-first", "R-first", "42")));
        kova_test::clearLog();
        // Saving does not overwrite: the pair is unique in the table, so new tokens for a known
        // pair must go through an update, or a deletion and a new save.
        EXPECT_FALSE(
            helper.saveToken(tokenRecord("admin", "Facebook", "EAAB-second", "R-second", "42")));
        // The failed statement is logged with its uid, social id and social type readable, while
        // both tokens are replaced by asterisks.
        EXPECT_TRUE(logContains("Failed to exec [INSERT INTO socialAccountInfo "
                                "(uid,social_id,social_type,access_token,refresh_token) VALUES "
                                "('admin','42','Facebook','****','****');]"))
            << logText();
        EXPECT_TRUE(logContains("DBErrorGet: UNIQUE constraint failed")) << logText();
        expectNoSecretLogged({"EAAB-first", "EAAB-second", "R-first", "R-second"});

        Json::Value got;
        ASSERT_TRUE(helper.getToken(accountRequest("admin", "Facebook"), got));
        EXPECT_EQ(got["access_token"].asString(), "EAAB-first");
        EXPECT_EQ(sqlite("SELECT count(*) FROM socialAccountInfo;"), "1\n");
    });
}

TEST_F(TokenRecords, UpdateChangesOnlyTheAccessTokenOfItsPair) {
    expectInChild([&] {
        KOVA::SocialAccountHelper helper;
        // The first row is the target; the second shares its uid and the third its social type, so
        // a WHERE clause that lost either condition would change a neighbour.
        ASSERT_TRUE(helper.saveToken(tokenRecord("admin", "Google", "old", "refresh", "g1")));
        ASSERT_TRUE(helper.saveToken(tokenRecord("admin", "Facebook", "fb", "", "f1")));
        ASSERT_TRUE(helper.saveToken(tokenRecord("bob", "Google", "bobs", "bobr", "g2")));

        Json::Value update = accountRequest("admin", "Google");
        update["access_token"] = "new";
        // A plain update takes the access token and leaves these two members aside, even when the
        // request carries them.
        update["refresh_token"] = "ignored";
        update["social_id"] = "ignored";
        ASSERT_TRUE(helper.updateToken(update));
        EXPECT_EQ(sqlite("SELECT uid,social_id,social_type,access_token,refresh_token "
                         "FROM socialAccountInfo ORDER BY uid, social_type;"),
                  "admin|f1|Facebook|fb|\nadmin|g1|Google|new|refresh\nbob|g2|Google|bobs|bobr\n");

        Json::Value nobody = accountRequest("nobody", "Google");
        nobody["access_token"] = "x";
        // True means that the statement ran, not that a row changed, so a caller cannot tell from
        // it whether the pair exists.
        EXPECT_TRUE(helper.updateToken(nobody)); // ran, matched nothing
        EXPECT_TRUE(helper.deleteToken(accountRequest("nobody", "Google")));
        EXPECT_TRUE(kova_test::logLines().empty()) << logText();
    });
}

// The renewal's update: the access token, and a rotated refresh token when
// one came, only while the record still holds the token that was renewed.
TEST_F(TokenRecords, ConditionalUpdateTakesARotatedRefreshTokenWhileTheTokenIsHeld) {
    struct Case {
        const char* what;
        // The token the caller believes the record still holds; the stored one is "old" in each
        // case.
        const char* held;
        Json::Value refreshToken; // null: no member
        // Expected row for admin as the query prints it; bob's row must be the same in all cases.
        const char* row;
    } const cases[] = {
        {"held, rotated", "old", "1//rotated", "admin|g1|Google|new|1//rotated\n"},
        {"held, no refresh token", "old", Json::Value(), "admin|g1|Google|new|1//stored\n"},
        {"held, empty refresh token", "old", "", "admin|g1|Google|new|1//stored\n"},
        {"relinked meanwhile, rotated", "other", "1//rotated", "admin|g1|Google|old|1//stored\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectInChild([&] {
            KOVA::SocialAccountHelper helper;
            ASSERT_TRUE(helper.saveToken(tokenRecord("admin", "Google", "old", "1//stored", "g1")));
            // Same social type and same access token as admin's row, so the uid alone keeps bob's
            // row out of the update.
            ASSERT_TRUE(helper.saveToken(tokenRecord("bob", "Google", "old", "1//bobs", "g2")));
            Json::Value update = accountRequest("admin", "Google");
            update["access_token"] = "new";
            // The member is left out entirely for a null, so that the cases cover both a missing
            // refresh token and an empty one. Neither may wipe the stored token.
            if (!c.refreshToken.isNull()) update["refresh_token"] = c.refreshToken;
            // Also true for the relinked case, where the held token does not match and the row
            // stays as it was: losing that race is not an error.
            EXPECT_TRUE(kova::updateTokenIfHeld(update, c.held));
            EXPECT_EQ(sqlite("SELECT uid,social_id,social_type,access_token,refresh_token "
                             "FROM socialAccountInfo ORDER BY uid;"),
                      std::string(c.row) + "bob|g2|Google|old|1//bobs\n");
            EXPECT_TRUE(kova_test::logLines().empty()) << logText();
            // The cases share one database, so these rows must go before the next case saves the
            // same pairs, or its saves would fail as duplicates.
            for (const char* uid : {"admin", "bob"})
                ASSERT_TRUE(helper.deleteToken(accountRequest(uid, "Google")));
        });
    }
}

TEST_F(TokenRecords, FailedConditionalUpdateMasksBothTokensAndChangesNothing) {
    expectInChild([&] {
        KOVA::SocialAccountHelper helper;
        ASSERT_TRUE(
            helper.saveToken(tokenRecord("admin", "Google", "ya29.old", "1//stored", "g1")));
        const std::string before = sqlite("SELECT * FROM socialAccountInfo;");
        Json::Value update = accountRequest("admin", "Google");
        update["access_token"] = "ya29.new";
        // The length 11 counts "1//bad" (6), the NUL (1) and "byte" (4).
        update["refresh_token"] = std::string("1//bad\0byte", 11);
        kova_test::clearLog();
        EXPECT_FALSE(kova::updateTokenIfHeld(update, "ya29.old"));
        EXPECT_TRUE(logContains("Failed to escape refresh token")) << logText();

        // A statement the database refuses is logged with every token masked.
        sqlite("CREATE TRIGGER refuse BEFORE UPDATE ON socialAccountInfo "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        // A refresh token that can be escaped, so that this call gets as far as running the
        // statement, where the trigger aborts it.
        update["refresh_token"] = "1//rotated";
        EXPECT_FALSE(kova::updateTokenIfHeld(update, "ya29.old"));
        // Three values are masked: the new access token, the new refresh token and the held token
        // in the WHERE clause, which is still the live one when the update fails.
        EXPECT_TRUE(logContains("Failed to exec [UPDATE socialAccountInfo SET access_token='****',"
                                "refresh_token='****' WHERE uid='admin' AND social_type='Google' "
                                "AND access_token='****';]"))
            << logText();
        EXPECT_EQ(sqlite("SELECT * FROM socialAccountInfo;"), before);
        // "1//bad" is the part of the refused value before its NUL, so a message that printed the
        // value only up to there would be caught too.
        expectNoSecretLogged({"ya29.old", "ya29.new", "1//stored", "1//rotated", "1//bad"});
    });
}

TEST_F(TokenRecords, DeleteRemovesOnlyItsPair) {
    expectInChild([&] {
        KOVA::SocialAccountHelper helper;
        ASSERT_TRUE(helper.saveToken(tokenRecord("admin", "Google", "a", "r", "g1")));
        // Same uid as the deleted record, so a deletion by uid alone would take this row as well.
        ASSERT_TRUE(helper.saveToken(tokenRecord("admin", "Facebook", "b", "", "f1")));
        ASSERT_TRUE(helper.deleteToken(accountRequest("admin", "Google")));
        Json::Value got;
        EXPECT_FALSE(helper.getToken(accountRequest("admin", "Google"), got));
        EXPECT_TRUE(helper.getToken(accountRequest("admin", "Facebook"), got));
    });
}

TEST_F(TokenRecords, MissingOrOddKeysReadAsText) {
    expectInChild([&] {
        KOVA::SocialAccountHelper helper;
        Json::Value r;
        r["access_token"] = "no-uid-or-type";
        // Without "uid" and "social_type" the record is stored under the pair of two empty
        // strings, which the empty request below then finds.
        ASSERT_TRUE(helper.saveToken(r));
        Json::Value got;
        ASSERT_TRUE(helper.getToken(Json::Value(Json::objectValue), got));
        EXPECT_EQ(got["access_token"].asString(), "no-uid-or-type");
        EXPECT_EQ(got["uid"].asString(), "");

        Json::Value numeric;
        // A number is read as its decimal text, so the row can be found under the string "1026".
        numeric["uid"] = 1026;
        numeric["social_type"] = "Google";
        numeric["social_id"] = Json::Value(Json::arrayValue); // not text: reads as empty
        numeric["access_token"] = "t";
        ASSERT_TRUE(helper.saveToken(numeric));
        ASSERT_TRUE(helper.getToken(accountRequest("1026", "Google"), got));
        EXPECT_EQ(got["social_id"].asString(), "");

        // Not an object at all: every key reads as empty, nothing throws.
        Json::Value array(Json::arrayValue);
        array.append("x");
        EXPECT_TRUE(helper.getToken(array, got)); // the row with empty uid and type
        // The target is a string, which cannot take members; on success getToken must leave an
        // object in its place.
        Json::Value into("a string");
        EXPECT_TRUE(helper.getToken(accountRequest("1026", "Google"), into));
        EXPECT_EQ(into["access_token"].asString(), "t");
        EXPECT_FALSE(helper.saveToken(array)); // the empty pair exists already
        EXPECT_TRUE(helper.deleteToken(array));
        EXPECT_FALSE(helper.getToken(array, got));
    });
}

TEST_F(TokenRecords, ManyThreadsShareTheConnection) {
    expectInChild([&] {
        constexpr int kThreads = 6, kEach = 20;
        // One counter per thread: each thread writes its own element, so no lock is needed, and
        // the vector is not resized while they run.
        std::vector<int> failures(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value because the loop changes it while the threads run; failures
            // can be captured by reference because the threads are joined before it goes out of
            // scope.
            threads.emplace_back([t, &failures] {
                KOVA::SocialAccountHelper helper;
                for (int i = 0; i < kEach; ++i) {
                    // The uid names both thread and turn, such as "user2-7", so no two saves meet
                    // on the same pair and any failure comes from sharing the store.
                    const std::string uid = "user" + std::to_string(t) + "-" + std::to_string(i);
                    Json::Value got;
                    if (!helper.saveToken(tokenRecord(uid, "Google", "a" + uid, "r" + uid, uid)) ||
                        !helper.getToken(accountRequest(uid, "Google"), got) ||
                        got["access_token"].asString() != "a" + uid) {
                        ++failures[t];
                    }
                }
            });
        }
        // The counters may be read only after the joins, which order the threads' writes before
        // the checks.
        for (auto& thread : threads)
            thread.join();
        for (int f : failures)
            EXPECT_EQ(f, 0);
        // 6 threads with 20 records each leave 120 rows; a lost insert would show here even if its
        // call had returned true.
        EXPECT_EQ(sqlite("SELECT count(*) FROM socialAccountInfo;"),
                  std::to_string(kThreads * kEach) + "\n");
        EXPECT_TRUE(kova_test::logLines().empty()) << logText();
    });
}

TEST_F(TokenRecords, ListingReadsEveryRecordOrOneUsersInOrder) {
    expectInChild([&] {
        KOVA::SocialAccountHelper helper;
        // Starts as a string, so the refused listing at the end can be shown to leave its output
        // alone.
        Json::Value listed = "kept on failure";
        Json::Value all;
        // A null request has no uid and so lists the records of all users.
        ASSERT_TRUE(helper.listTokens(Json::Value(), all)) << logText();
        EXPECT_EQ(all, Json::Value(Json::arrayValue)); // an empty store

        // Saved out of order on purpose of the checks below: the listing must give them back as
        // records 2, 1, 3, 0, which insertion order would not.
        const Json::Value records[] = {
            tokenRecord("zoe", "Google", "ya29.z", "1//z", "9"),
            tokenRecord("ann", "Google", "ya29.a", "1//a", "2"),
            tokenRecord("ann", "Facebook", "EAAB-a", "", "1"),
            tokenRecord("it's", "Facebook", "EAAB-q", "", "3"),
        };
        for (const Json::Value& record : records)
            ASSERT_TRUE(helper.saveToken(record));

        ASSERT_TRUE(helper.listTokens(Json::Value(), all));
        ASSERT_EQ(all.size(), 4u);
        // Listed records compare equal to the saved ones in full, so unlike getToken a listing
        // includes the social type.
        EXPECT_EQ(all[0], records[2]); // by uid, then social type
        EXPECT_EQ(all[1], records[1]);
        EXPECT_EQ(all[2], records[3]);
        EXPECT_EQ(all[3], records[0]);

        Json::Value request;
        request["uid"] = "ann";
        Json::Value anns;
        ASSERT_TRUE(helper.listTokens(request, anns));
        ASSERT_EQ(anns.size(), 2u);
        EXPECT_EQ(anns[0]["social_type"], "Facebook");
        EXPECT_EQ(anns[1]["social_type"], "Google");

        // A uid that is not a user's, and one that cannot be escaped.
        request["uid"] = "x' OR '1'='1";
        // The text matches no uid, which is a success with an empty list. anns held two records
        // before the call, so the result replaces the old content and is not appended to it.
        ASSERT_TRUE(helper.listTokens(request, anns));
        EXPECT_EQ(anns.size(), 0u);
        request["uid"] = std::string("a\0b", 3);
        EXPECT_FALSE(helper.listTokens(request, listed));
        EXPECT_EQ(listed, "kept on failure");
        expectNoSecretLogged({"ya29.z", "1//z", "EAAB-a"});
    });
}

} // namespace
