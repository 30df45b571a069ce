// What each road's readers make of the providers' answers, as tables.

#include "answers/answers.h"

#include "json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kova_test::json;
using kova_test::text;

// Feeds literal provider bodies straight to the answer readers and checks what comes back, with no
// provider or fixture involved. Profile results are compared field by field, list results are
// first folded by outcome into one JSON text, and token answers are checked member by member. The
// two tables hold one row per behaviour, and the loop under each traces the row's name, so a
// failure says which body it was. Rows share no state, so they can be added or reordered freely.
TEST(Readers, Profiles) {
    struct Case {
        const char* what;
        kova::ProfileRead (*read)(const std::string&);
        const char* body;
        bool ok;
        const char* id;
        const char* name;
        const char* picture;
    } const cases[] = {
        {"Graph", kova::readGraphProfile, R"({"id":"4","name":"Ann"})", true, "4", "Ann", ""},
        {"Graph numeric id", kova::readGraphProfile, R"({"id":4})", true, "4", "", ""},
        {"Graph null", kova::readGraphProfile, "null", true, "", "", ""},
        {"Graph array", kova::readGraphProfile, "[]", false, "", "", ""},
        {"Graph not JSON", kova::readGraphProfile, "<html>", false, "", "", ""},
        {"Google+", kova::readGooglePlusProfile,
         R"({"id":"1","displayName":"A","image":{"url":"u?sz=50"}})", true, "1", "A", "u?sz=50"},
        {"People: primary name and photo, not the first", kova::readPeopleApiProfile,
         R"({"resourceName":"people/108","names":[{"displayName":"Work","metadata":{}},
             {"displayName":"Ann","metadata":{"primary":true}}],
             "photos":[{"url":"d=s100","default":true},{"url":"a=s100","metadata":{"primary":true}}]})",
         true, "108", "Ann", "a=s100"},
        {"People: no primary, the first", kova::readPeopleApiProfile,
         R"({"resourceName":"people/1","names":[{"displayName":"B"},{"displayName":"C"}],
             "photos":[{"url":"p1"},{"url":"p2"}]})",
         true, "1", "B", "p1"},
        {"People: primary given as text is not primary", kova::readPeopleApiProfile,
         R"({"resourceName":"people/1","names":[{"displayName":"B"},
             {"displayName":"C","metadata":{"primary":"true"}}]})",
         true, "1", "B", ""},
        {"People: nothing but the resource name", kova::readPeopleApiProfile,
         R"({"resourceName":"people/1"})", true, "1", "", ""},
        {"People: odd shapes", kova::readPeopleApiProfile,
         R"({"resourceName":["people/1"],"names":{"displayName":"B"},"photos":[null,"x"]})", true,
         "", "", ""},
        {"People: a name without the prefix", kova::readPeopleApiProfile,
         R"({"resourceName":"c123"})", true, "c123", "", ""},
        {"People: not an object", kova::readPeopleApiProfile, R"("people/1")", false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kova::ProfileRead r = c.read(c.body);
        EXPECT_EQ(r.ok, c.ok);
        // A refused body only has to be refused: the empty strings in those rows fill the columns
        // and are not compared. Graph's null body does get past this line, because it is expected
        // to read as an empty profile with ok true.
        if (!c.ok) continue;
        // Ids are expected as text, so the number 4 reads as "4". A People id is the resource name
        // without its people/ prefix, as people/108 gives 108, while c123 has no prefix and stays
        // whole.
        EXPECT_EQ(r.id, c.id);
        // With Work first and Ann marked primary the result is Ann, and with no mark the first
        // name, B, wins. The mark has to be the boolean true: the text "true" on C leaves B
        // chosen.
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.picture, c.picture);
    }
}

// A list reader's outcome as one JSON text: the result a caller would get
// from a Page ({"data", "total", and "next_token" when paged}), "NotJson", or
// the provider's answer under "provider".
std::string outcome(const kova::ListRead& r) {
    // Two kinds return at once and Page breaks out to the code below. With no default label, a
    // compiler that warns about unhandled enumerators can point here.
    switch (r.kind) {
    case kova::ListRead::NotJson:
        // The inner quotes make this a JSON string, so that it equals an expected text that was
        // itself parsed and written again.
        return "\"NotJson\"";
    case kova::ListRead::ProviderAnswer: {
        Json::Value v;
        v["provider"] = r.answer;
        return text(v);
    }
    case kova::ListRead::Page:
        break;
    }
    Json::Value v;
    v["data"] = r.page.entries;
    // Copied with its JSON type, so a total_count of "12" stays text and differs from 12. A null
    // total is written out too, as the Google+ row expects.
    v["total"] = r.page.total;
    // Leaving the member out separates a list without paging from one at its last page: the FQL
    // page has no next_token, while Graph's last page has an empty one.
    if (r.page.paged) v["next_token"] = r.page.nextToken;
    return text(v);
}

TEST(Readers, FriendLists) {
    struct Case {
        const char* what;
        kova::ListReader read;
        const char* body;
        // Written in the form outcome gives, not the provider's. Graph's total comes from the
        // summary, 12 for a page of two entries, and falls back to the page's count, 1, when there
        // is no summary; the after cursor becomes next_token only beside a next link.
        const char* expected;
    } const cases[] = {
        // Facebook, classic: no paging, the count of the page.
        {"FQL", kova::readFqlFriends, R"({"data":[{"uid":7,"name":"A","pic":"p","x":1}]})",
         R"({"data":[{"id":"7","name":"A","picture":"p","selected":false}],"total":1})"},
        {"FQL without data", kova::readFqlFriends, R"({"paging":{}})",
         R"({"provider":{"paging":{}}})"},
        // Facebook, current.
        {"Graph, a page with a next one", kova::readGraphFriends,
         R"({"data":[{"id":"1","name":"A","picture":{"data":{"url":"u1","width":50}}},
                     {"id":"2","name":"B"}],
             "paging":{"cursors":{"before":"b","after":"Y3Vyc29yOjE="},"next":"https://n"},
             "summary":{"total_count":12}})",
         R"({"data":[{"id":"1","name":"A","picture":"u1","selected":false},
                     {"id":"2","name":"B","picture":"","selected":false}],
             "total":12,"next_token":"Y3Vyc29yOjE="})"},
        {"Graph, the last page: a cursor but no next", kova::readGraphFriends,
         R"({"data":[{"id":"5","name":"E","picture":{"data":{"url":"u5"}}}],
             "paging":{"cursors":{"before":"b","after":"a"}},"summary":{"total_count":"12"}})",
         R"({"data":[{"id":"5","name":"E","picture":"u5","selected":false}],
             "total":"12","next_token":""})"},
        {"Graph, no summary: the count of the page", kova::readGraphFriends,
         R"({"data":[{"id":"5"}],"paging":{"next":""}})",
         R"({"data":[{"id":"5","name":"","picture":"","selected":false}],"total":1,
             "next_token":""})"},
        {"Graph, odd entries", kova::readGraphFriends,
         R"({"data":[null,{"id":{"x":1},"picture":"u"},{"picture":{"data":"u"}}]})",
         R"({"data":[{"id":"","name":"","picture":"","selected":false},
                     {"id":"","name":"","picture":"","selected":false},
                     {"id":"","name":"","picture":"","selected":false}],"total":3,
             "next_token":""})"},
        {"Graph's OAuthException", kova::readGraphFriends,
         R"({"error":{"message":"expired","type":"OAuthException","code":190}})",
         R"({"provider":{"error":{"message":"expired","type":"OAuthException","code":190}}})"},
        {"Graph without data", kova::readGraphFriends, R"({"summary":{"total_count":3}})",
         R"({"provider":{"summary":{"total_count":3}}})"},
        {"Graph not JSON", kova::readGraphFriends, "<html>", R"("NotJson")"},
        // Google, classic.
        {"Google+", kova::readGooglePlusPeople,
         R"({"items":[{"id":"1","displayName":"A","image":{"url":"u?sz=50"}}],"nextPageToken":"n"})",
         R"({"data":[{"id":"1","name":"A","picture":"u?sz=50","selected":false}],"total":null,
             "next_token":"n"})"},
        {"Google+ without items", kova::readGooglePlusPeople, R"({"totalItems":0})",
         R"({"provider":{"totalItems":0}})"},
        // Google, current.
        {"People connections", kova::readPeopleConnections,
         R"({"connections":[
               {"resourceName":"people/c1","names":[{"displayName":"E."},
                  {"displayName":"Eli","metadata":{"primary":true}}],
                "photos":[{"url":"old"},{"url":"eli=s100","metadata":{"primary":true}}]},
               {"resourceName":"people/c2","names":[{"displayName":"Fay"}]}],
             "nextPageToken":"cGcvMg==","totalItems":5,"totalPeople":6})",
         R"({"data":[{"id":"c1","name":"Eli","picture":"eli=s100","selected":false},
                     {"id":"c2","name":"Fay","picture":"","selected":false}],
             "total":5,"next_token":"cGcvMg=="})"},
        {"People: totalPeople when there is no totalItems", kova::readPeopleConnections,
         R"({"connections":[],"totalPeople":6})", R"({"data":[],"total":6,"next_token":""})"},
        {"People: a person without connections", kova::readPeopleConnections, "{}",
         R"({"data":[],"total":null,"next_token":""})"},
        {"People: connections that are not a list", kova::readPeopleConnections,
         R"({"connections":{"resourceName":"people/c1"},"totalItems":1})",
         R"({"data":[],"total":1,"next_token":""})"},
        {"People's error", kova::readPeopleConnections,
         R"({"error":{"code":403,"status":"PERMISSION_DENIED"}})",
         R"({"provider":{"error":{"code":403,"status":"PERMISSION_DENIED"}}})"},
        {"People: an array", kova::readPeopleConnections, "[]", R"("NotJson")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The expected text is parsed and written by the same helpers as the result, so its line
        // breaks and member order do not matter. The order of the entries and the type of each
        // value still do.
        EXPECT_EQ(outcome(c.read(c.body)), text(json(c.expected)));
    }
}

TEST(Readers, TokenAnswer) {
    const kova::TokenAnswer renewed = kova::readTokenAnswer(R"({"access_token":"ya29.n"})");
    EXPECT_TRUE(renewed.object);
    EXPECT_FALSE(renewed.hasError);
    EXPECT_EQ(renewed.accessToken, "ya29.n");
    EXPECT_EQ(renewed.refreshToken, "");
    EXPECT_EQ(kova::readTokenAnswer(R"({"access_token":"a","refresh_token":"1//r"})").refreshToken,
              "1//r");
    const kova::TokenAnswer refused = kova::readTokenAnswer(R"({"error":"invalid_client"})");
    EXPECT_TRUE(refused.hasError);
    EXPECT_EQ(refused.error, "invalid_client");
    // An error that is an object still counts as an error but has no text, so hasError has to be
    // asked rather than whether error is empty.
    const kova::TokenAnswer object = kova::readTokenAnswer(R"({"error":{"code":190}})");
    EXPECT_TRUE(object.hasError);
    EXPECT_EQ(object.error, "");
    // [1] is valid JSON yet fails like the empty body: object tells whether the body was a JSON
    // object, not merely whether it parsed.
    EXPECT_FALSE(kova::readTokenAnswer("[1]").object);
    EXPECT_FALSE(kova::readTokenAnswer("").object);
}

} // namespace
