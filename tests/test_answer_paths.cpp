// The two ways of reading an answer (answer_paths.h) held against each other:
// wherever the RapidJSON scan gives a result, it must be the one that
// Json::Reader and the tree readers give. The corpus under tests/answers/:
//   taken/<reader>-<case>.json  answers of each shape, ordinary and odd, that
//                               the named reader's scan must take
//   any/<case>.json             bodies where Json::Reader's reading is its
//                               own (repeated keys, comments, trailing data,
//                               numbers, strings, nesting, not JSON at all)
// Every body goes through every reader, and so does every prefix of the
// taken answers (cut bodies) and a few nestings built here.

#include "answers/answer_paths.h"

#include <gtest/gtest.h>
#include <json/writer.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kova::ListRead;
using kova::ProfileRead;

struct Body {
    std::string name, text;
};

std::vector<Body> corpus(const char* dir) {
    std::vector<Body> bodies;
    for (const auto& entry :
         fs::directory_iterator(fs::path(KOVA_SOURCE_DIR) / "tests/answers" / dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        bodies.push_back({std::string(dir) + "/" + entry.path().filename().string(),
                          std::string(std::istreambuf_iterator<char>(in), {})});
    }
    std::sort(bodies.begin(), bodies.end(),
              [](const Body& a, const Body& b) { return a.name < b.name; });
    return bodies;
}

std::string shown(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v) + " (type " + std::to_string(v.type()) + ")";
}

// Json::Value's == compares types too: 3 and 3u, "" and null differ.
void expectSame(const ListRead& tree, const ListRead& scan, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(tree.kind, scan.kind);
    EXPECT_TRUE(tree.page.entries == scan.page.entries)
        << shown(tree.page.entries) << "\n vs " << shown(scan.page.entries);
    EXPECT_TRUE(tree.page.total == scan.page.total)
        << shown(tree.page.total) << " vs " << shown(scan.page.total);
    EXPECT_EQ(tree.page.paged, scan.page.paged);
    EXPECT_EQ(tree.page.nextToken, scan.page.nextToken);
    EXPECT_TRUE(tree.answer == scan.answer) << shown(tree.answer) << " vs " << shown(scan.answer);
}

void expectSame(const ProfileRead& tree, const ProfileRead& scan, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(tree.ok, scan.ok);
    EXPECT_EQ(tree.id, scan.id);
    EXPECT_EQ(tree.name, scan.name);
    EXPECT_EQ(tree.picture, scan.picture);
}

// Runs `body` through every reader; returns the readers whose scan took it.
std::vector<std::string> compareAll(const std::string& name, const std::string& body) {
    std::vector<std::string> took;
    for (const kova::ListPaths& p : kova::kListPaths) {
        kova::ListRead scanned;
        if (!p.scan(body, scanned)) continue;
        took.push_back(p.name);
        expectSame(p.tree(body), scanned, name + " read as " + p.name);
    }
    for (const kova::ProfilePaths& p : kova::kProfilePaths) {
        kova::ProfileRead scanned;
        if (!p.scan(body, scanned)) continue;
        took.push_back(p.name);
        expectSame(p.tree(body), scanned, name + " read as " + p.name);
    }
    return took;
}

TEST(AnswerPaths, ScanGivesWhatTheTreeGivesOnEveryBody) {
    int taken = 0;
    for (const char* dir : {"taken", "any"}) {
        for (const Body& b : corpus(dir))
            taken += static_cast<int>(compareAll(b.name, b.text).size());
    }
    // Not vacuous: the scans took bodies of every reader.
    EXPECT_GT(taken, 40);
}

TEST(AnswerPaths, EveryCutOfAnAnswerReadsAlike) {
    for (const Body& b : corpus("taken")) {
        for (std::size_t n = 0; n < b.text.size(); ++n)
            compareAll(b.name + " cut at " + std::to_string(n), b.text.substr(0, n));
    }
}

// Json::Reader refuses more than 1000 levels and the tree more than 200; the
// scan declines past its own limit, below that, and then the tree reads the
// body.
TEST(AnswerPaths, NestingOnEitherSideOfEveryLimit) {
    for (const int depth :
         {1, 60, 61, 62, 63, 64, 65, 190, 197, 198, 199, 200, 201, 999, 1000, 1001, 5000}) {
        const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
        std::string objects;
        for (int i = 0; i < depth; ++i)
            objects += "{\"a\":";
        objects += "1" + std::string(depth, '}');
        for (const std::string& inner : {arrays, objects}) {
            const std::string where = std::to_string(depth) + " levels";
            compareAll(where + " in an entry", "{\"data\":[{\"uid\":\"1\",\"x\":" + inner +
                                                   "}],\"items\":[],\"connections\":[]}");
            compareAll(where + " as a text", "{\"data\":[{\"uid\":" + inner + "}],\"id\":" + inner +
                                                 ",\"names\":" + inner + "}");
            compareAll(where + " as the body", inner);
        }
        // Nested inside an entry, past the scan's limit too: still a page
        // while the tree reads it (three levels lie around the entry's member).
        const ListRead read =
            kova::readFqlFriends("{\"data\":[{\"uid\":\"1\",\"x\":" + arrays + "}]}");
        EXPECT_EQ(read.kind, depth + 3 <= 200 ? ListRead::Page : ListRead::NotJson) << depth;
        if (read.kind == ListRead::Page) {
            EXPECT_EQ(read.page.entries.size(), 1u) << depth;
            EXPECT_EQ(read.page.entries[0]["id"].asString(), "1") << depth;
        }
    }
}

// Which reader each taken/ answer is for, by its name's first word.
const std::map<std::string, std::string> kReaderOf = {
    {"fql", "FQL friends"},
    {"graph", "Graph friends"},
    {"plus", "Google+ people"},
    {"people", "People API connections"},
    {"graphme", "Graph profile"},
    {"plusme", "Google+ profile"},
    {"peopleme", "People API profile"},
};

TEST(AnswerPaths, ScanTakesTheAnswersOfItsShape) {
    for (const Body& b : corpus("taken")) {
        const std::string file = b.name.substr(b.name.find('/') + 1);
        const auto reader = kReaderOf.find(file.substr(0, file.find('-')));
        ASSERT_NE(reader, kReaderOf.end()) << b.name;
        const std::vector<std::string> took = compareAll(b.name, b.text);
        EXPECT_NE(std::find(took.begin(), took.end(), reader->second), took.end())
            << b.name << " not taken by the scan of " << reader->second;
    }
}

// The readers of answers.h: the scan's result where it takes a body, the
// tree's elsewhere, with the failure kinds the providers map.
TEST(AnswerPaths, ReadersGiveTheFailureKindsOfTheTree) {
    struct Case {
        const char* what;
        std::string body;
        ListRead::Kind kind;
    } const cases[] = {
        {"not JSON", "<html>", ListRead::NotJson},
        {"not an object", "[{\"data\":[]}]", ListRead::NotJson},
        {"error first", R"({"error":{"code":4},"data":[]})", ListRead::ProviderAnswer},
        {"error after the list", R"({"data":[{"uid":"1"}],"error":"late"})",
         ListRead::ProviderAnswer},
        {"no list", R"({"paging":{}})", ListRead::ProviderAnswer},
        {"a page", R"({"data":[{"uid":"1"}]})", ListRead::Page},
        {"a page with a comment", "{\"data\":[]} // end", ListRead::Page},
    };
    for (const Case& c : cases) {
        const ListRead read = kova::readFqlFriends(c.body);
        EXPECT_EQ(read.kind, c.kind) << c.what;
        expectSame(kova::kListPaths[0].tree(c.body), read, c.what);
    }
    // The copy that replaces the caller's result is the whole answer.
    const ListRead late = kova::readGraphFriends(R"({"data":[{"id":"1"}],"error":{"code":4}})");
    EXPECT_EQ(late.answer["data"][0]["id"].asString(), "1");
    EXPECT_EQ(late.answer["error"]["code"].asInt(), 4);
}

} // namespace
