// What one provider answer may cost: a friend list of more than 5,000
// people fails (7000) with nothing of the answer in the result, and no
// answer of up to 16 MiB, whatever its shape and whichever reader takes it
// (the RapidJSON scan or Json::Reader), costs the host 64 MiB, counting the
// body it holds. The heap is counted by this program's own malloc
// (heap_peak.h); under AddressSanitizer, whose allocator takes its place,
// only the outcomes are checked.
//
// The readers' tables run on every road and provider in one process; the
// whole calls against the fake provider run on the road the process was
// started with (tests/CMakeLists.txt registers the program once per road).

#include "answers/answer_paths.h"
#include "decisions.h"
#include "fake_routes.h"
#include "heap_peak.h"
#include "provider_fixture.h"
#include "providers/roads.h"
#include "settings.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using kova::ApiMode;
using kova::ListRead;
using kova_test::FakeProvider;
using kova_test::makeAccount;
using kova_test::route::kConnections;
using kova_test::route::kFacebookMe;
using kova_test::route::kFql;
using kova_test::route::kGraphFriends;
using kova_test::route::kGraphMe;
using kova_test::route::kPeopleMe;
using kova_test::route::kPlusMe;
using kova_test::route::kPlusVisible;

// The unsigned literal keeps the products below in unsigned arithmetic, like the std::size_t sizes
// and peaks they are compared with.
constexpr std::size_t kMiB = 1u << 20;
constexpr std::size_t kLargestBody = 16 * kMiB; // the web request component's cap
// The comparison with this is strict and includes the body, so a reader given a full 16 MiB body
// must peak below 48 MiB of its own.
constexpr std::size_t kHostBudget = 64 * kMiB;

// The body and what reading it cost stay under the budget.
void expectWithinBudget(std::size_t peak, std::size_t body) {
    // Without the counting malloc the peak carries no information, so the check is skipped and the
    // caller's other expectations still run.
    if (!kova_test::heapCounted()) return;
    // Callers that build the body before measuring pass its size here, because the peak covers
    // only what was allocated during the read. Callers whose body arrives inside the measured call
    // pass 0, or it would be counted twice.
    EXPECT_LT(peak + body, kHostBudget)
        << "read peak " << peak / kMiB << " MiB above a body of " << body / kMiB << " MiB";
}

// `item` as many times as fit in `bytes`, comma-separated.
std::string filled(const std::string& item, std::size_t bytes) {
    std::string out;
    out.reserve(bytes);
    // The extra 1 is the comma. It is charged to the first item too, so the result never exceeds
    // `bytes`, and an item that does not fit gives an empty string. For "{}" in 3 MiB, the loop
    // stops at 1,048,576 items and 3,145,727 bytes.
    while (out.size() + item.size() + 1 <= bytes) {
        if (!out.empty()) out += ',';
        out += item;
    }
    return out;
}

// ---------------------------------------------------------------- lists

// One road's friend list as a provider sends it.
struct ListRoad {
    const char* name;
    // Together with `facebook` this identifies the road: the whole-call tests look up the entry
    // that matches the process's own mode.
    ApiMode mode;
    bool facebook;
    kova::ListReader read;
    const char* list; // the member holding the people
    // Writes one entry of the list in this provider's shape. The arguments are pasted in without
    // escaping, so they must already be valid JSON string text; kTokensAsName depends on its
    // backslashes passing through untouched.
    std::string (*person)(const std::string& id, const std::string& name);
};

std::string fqlPerson(const std::string& id, const std::string& name) {
    return R"({"uid":")" + id + R"(","name":")" + name + R"(","pic":"https://p.example/)" + id +
           R"("})";
}
std::string graphPerson(const std::string& id, const std::string& name) {
    return R"({"id":")" + id + R"(","name":")" + name +
           R"(","picture":{"data":{"url":"https://p.example/)" + id + R"("}}})";
}
std::string plusPerson(const std::string& id, const std::string& name) {
    return R"({"id":")" + id + R"(","displayName":")" + name +
           R"(","image":{"url":"https://p.example/)" + id + R"(?sz=50"}})";
}
std::string peoplePerson(const std::string& id, const std::string& name) {
    return R"({"resourceName":"people/)" + id + R"(","names":[{"displayName":")" + name +
           R"(","metadata":{"primary":true}}],"photos":[{"url":"https://p.example/)" + id +
           R"("}]})";
}

const std::vector<ListRoad>& listRoads() {
    // Built once, on first use, and kept for the life of the process, so references to its
    // entries, such as the one AnswerLimitsCall::road returns, stay valid.
    static const std::vector<ListRoad> roads = {
        {"classic road, Facebook (FQL)", ApiMode::Classic, true,
         kova::facebookRoad(ApiMode::Classic).readFriends, "data", fqlPerson},
        {"classic road, Google (Google+)", ApiMode::Classic, false,
         kova::googleRoad(ApiMode::Classic).readFriends, "items", plusPerson},
        {"current road, Facebook (Graph)", ApiMode::Current, true,
         kova::facebookRoad(ApiMode::Current).readFriends, "data", graphPerson},
        {"current road, Google (People)", ApiMode::Current, false,
         kova::googleRoad(ApiMode::Current).readFriends, "connections", peoplePerson},
    };
    return roads;
}

std::string people(const ListRoad& road, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) out += ',';
        // The index serves as both id and name suffix, so no two entries are alike: a count of 3
        // gives ids 0, 1 and 2. A list that came out shorter could not be blamed on repeated
        // people.
        out += road.person(std::to_string(i), "Person " + std::to_string(i));
    }
    return out;
}

// {"<list>": [entries] <more>}
std::string listAnswer(const ListRoad& road, const std::string& entries,
                       const std::string& more = "") {
    // `more` lands inside the object, after the list's closing bracket, so it must be empty or
    // begin with its own comma, as in ,"error":{"code":1}. Text meant to follow the whole answer
    // is appended by the caller instead.
    return std::string("{\"") + road.list + "\":[" + entries + "]" + more + "}";
}

std::string onePerson(const ListRoad& road) {
    return road.person("1", "Ann Example");
}

// Room left in a 16 MiB body beside the given text.
std::size_t roomBeside(std::size_t used) {
    // The 64 spare bytes pay for the wrapper and any trailing comment: the longest list wrapper,
    // {"connections":[ with its ]}, takes 18. The subtraction is unsigned, so `used` must stay at
    // or below 16 MiB less 64 or the result wraps to a huge size.
    return kLargestBody - used - 64;
}

// Nested arrays, `depth` deep.
std::string nested(int depth) {
    // A depth of 3 gives [[[]]]. Each level costs two bytes of text yet makes one more array
    // value, which is what makes this shape expensive for a reader that builds a tree.
    return std::string(depth, '[') + std::string(depth, ']');
}

enum class Outcome {
    Refused,      // "error" = 7000, the caller's members kept, nothing of the answer
    Page,         // "data" with `entries` entries
    ProviderCopy, // the answer replaces the result, as a provider's error does
};

struct ListShape {
    const char* what;
    // A function rather than a string, because the list key and the entry shape differ by road. It
    // also means a body is built only when its case runs, so the large ones are not all in memory
    // together.
    std::function<std::string(const ListRoad&)> body;
    Outcome outcome;
    // Compared only when the outcome is Page; the other outcomes leave it at 0.
    Json::ArrayIndex entries = 0;
    std::size_t firstNameBytes = 0; // 0: not checked
};

// The 400 bytes left free hold the rest of the person and the list around it, keeping the whole
// body under the cap that the tests assert before reading.
const std::string kLongName(kLargestBody - 400, 'n');

// A name whose text holds what would be tokens outside a string: 4 bytes of
// the answer, 3 of the name.
const std::string kTokensAsName = [] {
    std::string name;
    // The room is 16,776,816 bytes, which is 4,194,204 whole pieces, so the decoded name has
    // 12,582,612 characters. A count that looked inside strings would see millions of brackets and
    // commas here and refuse a body that holds one person.
    while (name.size() + 4 <= kLargestBody - 400)
        name += "[,\\\"";
    return name;
}();

std::vector<ListShape> listShapes() {
    const auto besideOne = [](const std::string& item, const std::string& after = "") {
        return [item, after](const ListRoad& r) {
            const std::string head = listAnswer(r, onePerson(r), ",\"x\":[");
            return head.substr(0, head.size() - 1) + filled(item, roomBeside(head.size())) + "]}" +
                   after;
        };
    };
    return {
        {"5,000 people", [](const ListRoad& r) { return listAnswer(r, people(r, 5000)); },
         Outcome::Page, 5000},
        {"5,001 people", [](const ListRoad& r) { return listAnswer(r, people(r, 5001)); },
         Outcome::Refused},
        {"5,001 people that Json::Reader reads (a comment)",
         [](const ListRoad& r) { return listAnswer(r, people(r, 5001)) + " // end"; },
         Outcome::Refused},
        {"5,001 people, then the provider's error",
         [](const ListRoad& r) { return listAnswer(r, people(r, 5001), R"(,"error":{"code":1})"); },
         Outcome::ProviderCopy},
        {"5,000 people under a list key given twice (the last counts)",
         [](const ListRoad& r) {
             const std::string list = std::string("\"") + r.list + "\":[";
             return "{" + list + people(r, 10) + "]," + list + people(r, 5000) + "]}";
         },
         Outcome::Page, 5000},
        {"3 MiB of {} as people",
         [](const ListRoad& r) { return listAnswer(r, filled("{}", 3 * kMiB)); }, Outcome::Refused},
        {"16 MiB of {} as people",
         [](const ListRoad& r) { return listAnswer(r, filled("{}", roomBeside(0))); },
         Outcome::Refused},
        {"16 MiB of [] as people",
         [](const ListRoad& r) { return listAnswer(r, filled("[]", roomBeside(0))); },
         Outcome::Refused},
        {"16 MiB of numbers as people",
         [](const ListRoad& r) { return listAnswer(r, filled("0", roomBeside(0))); },
         Outcome::Refused},
        {"16 MiB of {} beside one person", besideOne("{}"), Outcome::Refused},
        {"16 MiB of {} beside one person, and a comment", besideOne("{}", "/**/"),
         Outcome::Refused},
        {"16 MiB of 150-deep arrays beside one person", besideOne(nested(150)), Outcome::Refused},
        {"16 MiB of 900-deep arrays beside one person", besideOne(nested(900)), Outcome::Refused},
        // Nearly the most that the bound lets through, of the shape that
        // costs Json::Reader the most for its size: as deep as an answer
        // may go (200 with the answer's object and "x").
        {"640 KiB of 198-deep arrays beside one person",
         [](const ListRoad& r) {
             return listAnswer(r, onePerson(r), ",\"x\":[" + filled(nested(198), 640 * 1024) + "]");
         },
         Outcome::Page, 1},
        {"an array 201 deep beside one person",
         [](const ListRoad& r) {
             return listAnswer(r, onePerson(r), ",\"x\":[" + nested(199) + "]");
         },
         Outcome::Refused},
        // Json::Reader makes three copies of a key.
        {"a 16 MiB key beside one person",
         [](const ListRoad& r) {
             const std::string answer = listAnswer(r, onePerson(r), ",\"\":0");
             return answer.substr(0, answer.size() - 4) +
                    std::string(roomBeside(answer.size()), 'k') + "\":0}";
         },
         Outcome::Refused},
        {"a 12 MiB key beside one person",
         [](const ListRoad& r) {
             return listAnswer(r, onePerson(r), ",\"" + std::string(12 * kMiB, 'k') + "\":0");
         },
         Outcome::Page, 1},
        {"16 MiB of 1 KiB strings beside one person", besideOne('"' + std::string(1024, 's') + '"'),
         Outcome::Page, 1},
        {"16 MiB of short comments beside one person", besideOne("/**/0"), Outcome::Refused},
        {"a 16 MiB comment",
         [](const ListRoad& r) {
             const std::string answer = listAnswer(r, onePerson(r));
             return answer + "/*" + std::string(roomBeside(answer.size()), 'c') + "*/";
         },
         Outcome::Refused},
        {"an 8 MiB comment",
         [](const ListRoad& r) {
             return listAnswer(r, onePerson(r)) + "/*" + std::string(8 * kMiB, 'c') + "*/";
         },
         Outcome::Page, 1},
        {"a person with a 16 MiB name",
         [](const ListRoad& r) { return listAnswer(r, r.person("1", kLongName)); }, Outcome::Page,
         1, kLongName.size()},
        {"a person with a 16 MiB name, and a comment",
         [](const ListRoad& r) { return listAnswer(r, r.person("1", kLongName)) + "/**/"; },
         Outcome::Page, 1, kLongName.size()},
        // Json::Reader reads these (a comment): the count before it must
        // take strings and comments as it does.
        {"a person with a 16 MiB name of brackets, commas and escaped quotes, and a comment",
         [](const ListRoad& r) { return listAnswer(r, r.person("1", kTokensAsName)) + "//"; },
         Outcome::Page, 1, kTokensAsName.size() / 4 * 3},
        {"4 MiB of comments holding quotes and brackets",
         [](const ListRoad& r) {
             const std::string junk = filled("\"[{", 4 * kMiB);
             return "/*" + junk + "*/" + listAnswer(r, onePerson(r)) + "//" + junk + "\n";
         },
         Outcome::Page, 1},
        {"an error answer of 16 MiB of {}",
         [](const ListRoad&) { return "{\"error\":[" + filled("{}", roomBeside(0)) + "]}"; },
         Outcome::Refused},
        {"an error answer with a 15 MiB message",
         [](const ListRoad&) {
             return R"({"error":{"message":")" + std::string(15 * kMiB, 'm') + "\"}}";
         },
         Outcome::ProviderCopy},
    };
}

void expectOutcome(const ListShape& shape, bool ok, const Json::Value& result) {
    switch (shape.outcome) {
    case Outcome::Refused:
        EXPECT_FALSE(ok);
        // Comparing the whole object, not just the error code, is what shows that no part of the
        // answer leaked into the result.
        EXPECT_JSON_EQ(result, kova_test::json(R"({"kept":1,"error":7000})"));
        break;
    case Outcome::Page:
        // A failed ASSERT leaves only this helper, not the calling test, so the budget check and
        // the remaining shapes still run.
        ASSERT_TRUE(ok);
        EXPECT_EQ(result["kept"], 1);
        // The size is settled before the first entry is indexed below, so a wrong count ends the
        // helper here instead of reading an entry that may not exist.
        ASSERT_EQ(result["data"].size(), shape.entries);
        if (shape.firstNameBytes != 0) {
            EXPECT_EQ(result["data"][0]["name"].asString().size(), shape.firstNameBytes);
        }
        break;
    case Outcome::ProviderCopy:
        EXPECT_FALSE(ok);
        // The member the caller put in beforehand must be gone, which tells a replaced result from
        // one that merely gained an error.
        EXPECT_FALSE(result.isMember("kept"));
        EXPECT_TRUE(result.isMember("error"));
        break;
    }
}

TEST(AnswerLimits, FriendListsOfEveryShapeOnBothRoads) {
    for (const ListShape& shape : listShapes()) {
        for (const ListRoad& road : listRoads()) {
            SCOPED_TRACE(std::string(shape.what) + ", " + road.name);
            kova::Exchange e;
            // The exchange is filled in by hand as an accepted 200 answer, so the body alone
            // decides the outcome.
            e.urlAccepted = true;
            e.status = 200;
            e.body = shape.body(road);
            ASSERT_LE(e.body.size(), kLargestBody);
            Json::Value result;
            // A marker that stands for whatever the caller already had in the result;
            // expectOutcome checks whether it survived.
            result["kept"] = 1;
            bool ok = false;
            // The body is complete before counting starts, so the peak is the reader's cost alone
            // and the body's size is added separately below.
            const std::size_t peak = kova_test::heapPeakDuring(
                [&] { ok = kova::friendListOutcome(e, road.read, result); });
            expectOutcome(shape, ok, result);
            expectWithinBudget(peak, e.body.size());
        }
    }
}

// Both ways of reading give one result on either side of the bound: the
// scan, which adds up the cost as it goes, declines where Json::Reader's
// count refuses, and takes the body just below; for many values and for one
// long key (counted as it stands in the text, escapes included).
TEST(AnswerLimits, ScanAndTreeAgreeOnEitherSideOfTheBound) {
    // Every reader takes these: each list empty, a profile's id, and `n`
    // arrays 60 deep (within the scan's depth) or a key of `n` escaped
    // newlines beside them.
    const std::string head = R"({"data":[],"items":[],"connections":[],"id":"1",)";
    const std::function<std::string(int)> bodies[] = {
        [&](int nests) {
            const std::string nest = nested(60);
            std::string out = head + "\"x\":[";
            for (int i = 0; i < nests; ++i)
                out += (i == 0 ? "" : ",") + nest;
            return out + "]}";
        },
        [&](int newlines) {
            std::string key;
            for (int i = 0; i < newlines; ++i)
                key += "\\n";
            return head + "\"" + key + "\":0}";
        },
    };
    for (const auto& body : bodies) {
        const auto refused = [&](int n) {
            return kova::kListPaths[0].tree(body(n)).kind == ListRead::NotJson;
        };
        // The fewest that the tree refuses.
        int low = 1, high = 1;
        while (!refused(high))
            high *= 2;
        while (low < high) {
            const int mid = low + (high - low) / 2;
            if (refused(mid))
                high = mid;
            else
                low = mid + 1;
        }
        ASSERT_GT(low, 1);
        for (const int n : {low - 1, low}) {
            const std::string text = body(n);
            SCOPED_TRACE(std::to_string(n) + " nests or newlines, " + std::to_string(text.size()) +
                         " bytes");
            for (const kova::ListPaths& p : kova::kListPaths) {
                SCOPED_TRACE(p.name);
                ListRead scanned;
                const bool took = p.scan(text, scanned);
                EXPECT_EQ(took, n < low);
                const ListRead tree = p.tree(text);
                EXPECT_EQ(tree.kind, n < low ? ListRead::Page : ListRead::NotJson);
                if (took) {
                    EXPECT_EQ(scanned.kind, tree.kind);
                    EXPECT_TRUE(scanned.page.entries == tree.page.entries);
                    EXPECT_TRUE(scanned.page.total == tree.page.total);
                }
            }
            for (const kova::ProfilePaths& p : kova::kProfilePaths) {
                SCOPED_TRACE(p.name);
                kova::ProfileRead scanned;
                EXPECT_EQ(p.scan(text, scanned), n < low);
                EXPECT_EQ(p.tree(text).ok, n < low);
            }
        }
    }
}

// ---------------------------------------------------------------- depth

// Runs `run` on a thread of its own with a stack of `bytes`, as a host's
// worker thread may have.
void onThreadWithStack(std::size_t bytes, const std::function<void()>& run) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
    pthread_t thread;
    auto* job = const_cast<std::function<void()>*>(&run);
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* p) -> void* {
                      (*static_cast<std::function<void()>*>(p))();
                      return nullptr;
                  },
                  job),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Json::Reader descends by a call per level, and a body of a few kilobytes
// can nest a thousand deep: more than 200 deep is a body that does not parse,
// for every reader, and every answer is read on a 256 KiB stack. A reader
// that recursed would end the child with a signal.
TEST(AnswerLimits, AnswerNestedMoreThan200DeepDoesNotParseOnASmallStack) {
    constexpr std::size_t kStack = 256 * 1024;
    // An object that every reader takes, nested `depth` deep in all.
    const auto deep = [](int depth) {
        return R"({"data":[],"items":[],"connections":[],"id":"1","x":)" + nested(depth - 1) + "}";
    };
    const auto objects = [](int depth) {
        std::string out;
        for (int i = 0; i < depth; ++i)
            out += "{\"a\":";
        return out + "0" + std::string(static_cast<std::size_t>(depth), '}');
    };
    struct Body {
        const char* what;
        std::string text;
        bool parses;
    } const bodies[] = {
        {"200 deep", deep(200), true},
        {"201 deep", deep(201), false},
        {"arrays 990 deep (2 KiB)", nested(990), false},
        {"objects 990 deep", objects(990), false},
        {"an object holding arrays 990 deep", deep(990), false},
        {"arrays a million deep", nested(1000000), false},
    };
    using Parses = std::function<bool(const std::string&)>;
    std::vector<std::pair<std::string, Parses>> readers;
    for (const kova::ListPaths& p : kova::kListPaths) {
        readers.emplace_back(std::string(p.name) + " (tree)", [&p](const std::string& b) {
            return p.tree(b).kind != ListRead::NotJson;
        });
        readers.emplace_back(std::string(p.name) + " (scan)", [&p](const std::string& b) {
            ListRead read;
            return p.scan(b, read);
        });
    }
    for (const kova::ProfilePaths& p : kova::kProfilePaths) {
        readers.emplace_back(std::string(p.name) + " (tree)",
                             [&p](const std::string& b) { return p.tree(b).ok; });
        readers.emplace_back(std::string(p.name) + " (scan)", [&p](const std::string& b) {
            kova::ProfileRead read;
            return p.scan(b, read);
        });
    }
    readers.emplace_back("token endpoint",
                         [](const std::string& b) { return kova::readTokenAnswer(b).object; });
    readers.emplace_back("debug_token",
                         [](const std::string& b) { return kova::readDebugToken(b).object; });
    readers.emplace_back("tokeninfo",
                         [](const std::string& b) { return kova::readTokenInfo(b).object; });
    kova_test::expectInChild([&] {
        for (const Body& body : bodies) {
            for (const auto& reader : readers) {
                SCOPED_TRACE(std::string(body.what) + ", " + reader.first);
                bool parsed = !body.parses;
                ASSERT_NO_FATAL_FAILURE(
                    onThreadWithStack(kStack, [&] { parsed = reader.second(body.text); }));
                // A scan may decline even what parses (a list absent): only
                // the deep bodies must be declined by it.
                if (body.parses && reader.first.find("(scan)") != std::string::npos) continue;
                EXPECT_EQ(parsed, body.parses);
            }
        }
    });
}

// ---------------------------------------------------------------- profiles

struct ProfileRoad {
    const char* name;
    bool facebook;
    kova::ProfileReader read;
    // `more` is placed just before the closing brace, so like listAnswer's it is either empty or
    // starts with a comma.
    std::string (*person)(const std::string& name, const std::string& more);
};

std::string graphMe(const std::string& name, const std::string& more) {
    return R"({"id":"1","name":")" + name + "\"" + more + "}";
}
std::string plusMe(const std::string& name, const std::string& more) {
    return R"({"id":"1","displayName":")" + name +
           R"(","image":{"url":"https://p.example/1?sz=50"})" + more + "}";
}
std::string peopleMe(const std::string& name, const std::string& more) {
    return R"({"resourceName":"people/1","names":[{"displayName":")" + name +
           R"("}],"photos":[{"url":"https://p.example/1"}])" + more + "}";
}

struct ProfileShape {
    const char* what;
    std::function<std::string(const ProfileRoad&)> body;
    std::size_t nameBytes; // 0: the profile fails
};

TEST(AnswerLimits, ProfilesOfEveryShapeOnBothRoads) {
    const ProfileRoad roads[] = {
        {"Facebook, both roads", true, kova::facebookRoad(ApiMode::Classic).readProfile, graphMe},
        {"classic road, Google", false, kova::googleRoad(ApiMode::Classic).readProfile, plusMe},
        {"current road, Google", false, kova::googleRoad(ApiMode::Current).readProfile, peopleMe},
    };
    const auto beside = [](const std::string& item, const std::string& after = "") {
        return [item, after](const ProfileRoad& r) {
            const std::size_t used = r.person("Ann", ",\"x\":[]").size();
            return r.person("Ann", ",\"x\":[" + filled(item, roomBeside(used)) + "]") + after;
        };
    };
    const ProfileShape shapes[] = {
        {"a 16 MiB name", [](const ProfileRoad& r) { return r.person(kLongName, ""); },
         kLongName.size()},
        {"a 16 MiB name, and a comment",
         [](const ProfileRoad& r) { return r.person(kLongName, "") + "//"; }, kLongName.size()},
        {"16 MiB of {} beside the profile", beside("{}"), 0},
        {"a 16 MiB key beside the profile",
         [](const ProfileRoad& r) {
             const std::size_t used = r.person("Ann", ",\"\":0").size();
             return r.person("Ann", ",\"" + std::string(roomBeside(used), 'k') + "\":0");
         },
         0},
        {"an array 201 deep beside the profile",
         [](const ProfileRoad& r) { return r.person("Ann", ",\"x\":" + nested(200)); }, 0},
        {"16 MiB of {} beside the profile, and a comment", beside("{}", "/**/"), 0},
        {"16 MiB of numbers beside the profile", beside("1"), 0},
        {"512 KiB of numbers beside the profile",
         [](const ProfileRoad& r) {
             return r.person("Ann", ",\"x\":[" + filled("1", 512 * 1024) + "]");
         },
         3},
    };
    for (const ProfileShape& shape : shapes) {
        for (const ProfileRoad& road : roads) {
            SCOPED_TRACE(std::string(shape.what) + ", " + road.name);
            kova::Exchange e;
            e.urlAccepted = true;
            e.status = 200;
            e.body = shape.body(road);
            ASSERT_LE(e.body.size(), kLargestBody);
            Json::Value result;
            bool ok = false;
            const std::size_t peak = kova_test::heapPeakDuring([&] {
                ok = road.facebook ? kova::facebookProfileOutcome(
                                         e, road.read, "https://graph.example/", "50", result)
                                   : kova::googleProfileOutcome(e, road.read, "50", result);
            });
            EXPECT_EQ(ok, shape.nameBytes != 0);
            EXPECT_EQ(result["name"].asString().size(), shape.nameBytes);
            expectWithinBudget(peak, e.body.size());
        }
    }
}

// ---------------------------------------------------------------- whole calls

// Against the fake provider, on the road of this process: the request, the
// web request component's own look at the body and the reader, all counted.
class AnswerLimitsCall : public kova_test::ProviderTest {
protected:
    static const ListRoad& road(bool facebook) {
        for (const ListRoad& r : listRoads()) {
            if (r.facebook == facebook && r.mode == kova::settings().apiMode) return r;
        }
        return listRoads().front();
    }
    static bool current() { return kova::settings().apiMode == ApiMode::Current; }
    static std::string friendsPath(bool facebook) {
        if (facebook) return current() ? kGraphFriends : kFql;
        return current() ? kConnections : kPlusVisible;
    }
    static std::string profilePath(bool facebook) {
        if (facebook) return current() ? kGraphMe : kFacebookMe;
        return current() ? kPeopleMe : kPlusMe;
    }
    static kova_test::Account account(bool facebook) {
        return facebook ? makeAccount("Facebook", "EAAB-valid")
                        : makeAccount("Google", "ya29.valid");
    }
};

TEST_F(AnswerLimitsCall, FriendListsPastTheLimitsFailWithTheirOwnMembersKept) {
    for (const bool facebook : {true, false}) {
        const ListRoad& r = road(facebook);
        struct Case {
            const char* what;
            std::string body;
            const char* expected; // null: the provider's answer, as it came
        } const cases[] = {
            {"5,001 people", listAnswer(r, people(r, 5001)), R"({"kept":1,"error":7000})"},
            {"16 MiB of {} as people", listAnswer(r, filled("{}", roomBeside(0))),
             R"({"kept":1,"error":7000})"},
            {"an error answer with a 15 MiB message",
             R"({"error":{"message":")" + std::string(15 * kMiB, 'm') + "\"}}", nullptr},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + r.name);
            // The body goes in as one JSON string, not as a parsed object, so the test controls
            // its exact text and size.
            FakeProvider::script(friendsPath(facebook), 200, Json::Value(c.body));
            const kova_test::Account a = account(facebook);
            Json::Value result;
            result["kept"] = 1;
            // Starts as true so that the expectation of false holds only if the call really
            // reported failure.
            bool ok = true;
            const std::size_t peak =
                kova_test::heapPeakDuring([&] { ok = a->getFriendList(result); });
            EXPECT_FALSE(ok);
            if (c.expected != nullptr) {
                EXPECT_JSON_EQ(result, kova_test::json(c.expected));
            } else {
                // The full length shows that the provider's message arrived uncut, without
                // building a second 15 MiB document to compare against.
                EXPECT_EQ(result["error"]["message"].asString().size(), 15 * kMiB);
            }
            // The body is received within the call: it is in the peak.
            expectWithinBudget(peak, 0);
        }
    }
}

TEST_F(AnswerLimitsCall, ProfileBesideSixteenMiBOfValuesFailsWithinTheBudget) {
    for (const bool facebook : {true, false}) {
        SCOPED_TRACE(facebook ? "Facebook" : "Google");
        // The 200 bytes cover the longest of the three profile texts around the filler, so one
        // size works for each road and the body stays under the cap.
        const std::string more = ",\"x\":[" + filled("{}", roomBeside(200)) + "]";
        const std::string body = facebook
                                     ? graphMe("Ann", more)
                                     : (current() ? peopleMe("Ann", more) : plusMe("Ann", more));
        FakeProvider::script(profilePath(facebook), 200, Json::Value(body));
        const kova_test::Account a = account(facebook);
        Json::Value result;
        bool ok = true;
        const std::size_t peak =
            kova_test::heapPeakDuring([&] { ok = a->getUserInfo("50", result); });
        EXPECT_FALSE(ok);
        // The body does contain the name "Ann", so its absence here shows that a refused profile
        // leaves nothing behind.
        EXPECT_FALSE(result.isMember("name"));
        expectWithinBudget(peak, 0);
    }
}

} // namespace
