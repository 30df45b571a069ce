#include "child_process.h"
#include "fake_routes.h"
#include "provider_fixture.h"
#include "reachable_dir.h"
#include "settings.h"
#include "test_root.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using kova_test::FakeProvider;
using kova_test::json;
using kova_test::makeAccount;
using kova_test::route::kFacebookMe;
using kova_test::route::kFql;

// The query is compared as sent, byte for byte: spaces are "%20", while commas, brackets and
// equals signs stay plain. The token follows it as a second parameter.
const std::string kQuery =
    "q=SELECT%20uid,%20name,%20pic%20FROM%20user%20WHERE%20uid%20IN%20(SELECT%20uid2%20FROM%20"
    "friend%20WHERE%20uid1%20=%20me())%20ORDER%20BY%20name";

// Ends in a slash, for the tests put an id straight behind it. As a function it reads the settings
// when a test asks, not while the program's globals are being set up.
std::string apiUrl() {
    return kova::settings().facebookApiUrl;
}

// Adds nothing to the shared provider fixture but a suite name, and serves as the base of the
// posting fixtures below.
class FacebookTest : public kova_test::ProviderTest {};

// ---------------------------------------------------------------- token check

TEST_F(FacebookTest, TokenCheckMapsEachAnswer) {
    struct Case {
        const char* what;
        int status; // 0: the provider's own behaviour
        const char* body;
        const char* token;
        bool valid;
        _WEBAPI_SOCIAL_ERR error; // after the check; 7003 stands for "left alone"
    } const cases[] = {
        {"accepted", 0, "", "EAAB-valid", true, WEBAPI_SOCIAL_ERR_NO_TOKEN},
        {"refused as Facebook does (400, code 190)", 0, "", "EAAB-expired", false,
         WEBAPI_SOCIAL_ERR_TOKEN_INVALID},
        {"code 190 under a success status", 200,
         R"({"error":{"message":"Session has expired","type":"OAuthException","code":190}})",
         "EAAB-valid", false, WEBAPI_SOCIAL_ERR_TOKEN_INVALID},
        {"another OAuth error", 400,
         R"({"error":{"message":"(#4) Application request limit reached","code":4}})", "EAAB-valid",
         false, WEBAPI_SOCIAL_ERR_REQUEST_FAILED},
        {"server error", 500, "oops", "EAAB-valid", false, WEBAPI_SOCIAL_ERR_REQUEST_FAILED},
        {"a body that is not JSON is not read", 200, "<html>", "EAAB-valid", true,
         WEBAPI_SOCIAL_ERR_NO_TOKEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeProvider::clearRequests();
        kova_test::clearThrottles(); // a rate limit of one case is not the next one's
        if (c.status != 0) FakeProvider::script(kFacebookMe, c.status, c.body);
        auto account = makeAccount("Facebook", c.token);
        account->setError(WEBAPI_SOCIAL_ERR_NO_TOKEN);
        EXPECT_EQ(account->isTokenValid(), c.valid);
        EXPECT_EQ(account->getError(), c.error);
        const Json::Value sent = FakeProvider::requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["method"].asString(), "GET");
        EXPECT_EQ(sent[0]["path"].asString(), kFacebookMe);
        EXPECT_EQ(sent[0]["query"].asString(), std::string("access_token=") + c.token);
    }
    expectNotLogged({"EAAB-valid", "EAAB-expired"});
    EXPECT_TRUE(kova_test::logLines().empty()) << kova_test::logText();
}

TEST_F(FacebookTest, TokenCheckOfASilentProviderEndsWithinTheTimeout) {
    FakeProvider::script(kFacebookMe, 200, json(R"({"id":"1"})"), 4500); // the run's timeout is 3 s
    auto account = makeAccount("Facebook", "EAAB-valid");
    EXPECT_FALSE(account->isTokenValid());
    EXPECT_EQ(account->getError(), WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
}

TEST_F(FacebookTest, SuccessLeavesAnEarlierErrorAlone) {
    auto account = makeAccount("Facebook", "EAAB-valid");
    FakeProvider::script(kFacebookMe, 503, "busy");
    EXPECT_FALSE(account->isTokenValid());
    EXPECT_EQ(account->getError(), WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
    EXPECT_TRUE(account->isTokenValid());
    EXPECT_EQ(account->getError(), WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
}

TEST_F(FacebookTest, TokensGoIntoTheUrlAsOneParameter) {
    struct Case {
        std::string token;
        std::string param;
    } const cases[] = {
        {"", "access_token="},
        {"EAAB-._~09azAZ", "access_token=EAAB-._~09azAZ"},
        {"EAAB&debug=all", "access_token=EAAB%26debug%3Dall"},
        {"EAAB#frag?x", "access_token=EAAB%23frag%3Fx"},
        {"EAAB %2B+", "access_token=EAAB%20%252B%2B"},
        {"EAAB\xc3\xa9\x01", "access_token=EAAB%C3%A9%01"},
    };
    // The same token in each of the three requests that carry it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        FakeProvider::clearRequests();
        auto account = makeAccount("Facebook", c.token);
        Json::Value profile, friends;
        account->isTokenValid();
        account->getUserInfo("50", profile);
        account->getFriendList(friends);
        const Json::Value sent = FakeProvider::requests();
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[0]["path"], kFacebookMe);
        EXPECT_EQ(sent[0]["query"].asString(), c.param);
        EXPECT_EQ(sent[1]["path"], kFacebookMe);
        EXPECT_EQ(sent[1]["query"].asString(), c.param);
        EXPECT_EQ(sent[2]["path"], kFql);
        EXPECT_EQ(sent[2]["query"].asString(), kQuery + "&" + c.param);
    }
}

// ---------------------------------------------------------------- profile

TEST_F(FacebookTest, ProfileWithPictureAtTheWantedSize) {
    auto account = makeAccount("Facebook", "EAAB-valid");
    account->setError(WEBAPI_SOCIAL_ERR_NO_TOKEN);
    Json::Value profile;
    profile["kept"] = "caller's";
    profile["error"] = 7000; // left by an earlier failure: stays
    ASSERT_TRUE(account->getUserInfo("200", profile));
    EXPECT_EQ(profile["id"], "100004321");
    EXPECT_EQ(profile["name"], "Ann Example");
    EXPECT_EQ(profile["pic"], apiUrl() + "100004321/picture?width=200&height=200");
    EXPECT_EQ(profile["kept"], "caller's");
    EXPECT_EQ(profile["error"], 7000);
    EXPECT_EQ(account->getError(), WEBAPI_SOCIAL_ERR_NO_TOKEN);
    const Json::Value sent = FakeProvider::requests();
    // One request for the whole profile: the picture's address is built from the id and the size
    // and is not fetched or looked up.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["query"], "access_token=EAAB-valid");
    EXPECT_EQ(profile["pic"].asString().find("EAAB"), std::string::npos); // no token in it
}

TEST_F(FacebookTest, ProfileAnswersOfEveryShape) {
    struct Case {
        const char* what;
        int status;
        Json::Value body;
        const char* size;
        bool ok;
        const char* expected; // the whole result
    } const cases[] = {
        {"numeric id", 200, json(R"({"id":4,"name":"Ann"})"), "200", true,
         R"({"id":"4","name":"Ann","pic":"API4/picture?width=200&height=200"})"},
        {"no name", 200, json(R"({"id":"4"})"), "50", true,
         R"({"id":"4","name":"","pic":"API4/picture?width=50&height=50"})"},
        {"no id", 200, json(R"({"name":"Ann"})"), "50", true,
         R"({"id":"","name":"Ann","pic":"API/picture?width=50&height=50"})"},
        {"empty size", 200, json(R"({"id":"4","name":"Ann"})"), "", true,
         R"({"id":"4","name":"Ann","pic":"API4/picture?width=&height="})"},
        {"members that are not text", 200, json(R"({"id":[4],"name":{"first":"Ann"}})"), "1", true,
         R"({"id":"","name":"","pic":"API/picture?width=1&height=1"})"},
        {"JSON null", 200, Json::Value("null"), "1", true,
         R"({"id":"","name":"","pic":"API/picture?width=1&height=1"})"},
        {"not JSON: the component's number after a success", 200, Json::Value("<html>"), "1", false,
         R"({"error":0})"},
        {"an array", 200, json(R"([{"id":"4"}])"), "1", false, R"({"error":0})"},
        {"refused token: 7000 here", 400,
         json(
             R"({"error":{"message":"Invalid OAuth access token.","type":"OAuthException","code":190}})"),
         "1", false, R"({"error":7000})"},
        {"server error", 500, Json::Value("down"), "1", false, R"({"error":7000})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeProvider::script(kFacebookMe, c.status, c.body);
        auto account = makeAccount("Facebook", "EAAB-valid");
        account->setError(WEBAPI_SOCIAL_ERR_NO_TOKEN);
        Json::Value result;
        EXPECT_EQ(account->getUserInfo(c.size, result), c.ok);
        std::string expected = c.expected;
        for (std::size_t at; (at = expected.find("API")) != std::string::npos;) {
            expected.replace(at, 3, apiUrl());
        }
        EXPECT_JSON_EQ(result, json(expected));
        EXPECT_EQ(account->getError(), WEBAPI_SOCIAL_ERR_NO_TOKEN);
    }
    EXPECT_TRUE(kova_test::logLines().empty()) << kova_test::logText();
}

// ---------------------------------------------------------------- friends

TEST_F(FacebookTest, FriendListFromTheOneQuery) {
    // The last argument must have no effect: the query checked at the end holds only the fixed
    // text and the token, and the whole list comes from one request.
    auto account = makeAccount("Facebook", "EAAB-valid", "", "admin", "ignored-page");
    Json::Value result;
    result["kept"] = true;
    ASSERT_TRUE(account->getFriendList(result));
    EXPECT_JSON_EQ(result, json(R"({
        "kept": true,
        "total": 3,
        "data": [
          {"id":"100001","name":"Ann Archer","picture":"https://fbcdn.example/100001_q.jpg","selected":false},
          {"id":"100002","name":"Bo Baker","picture":"https://fbcdn.example/100002_q.jpg","selected":false},
          {"id":"100003","name":"Cy Cooper","picture":"https://fbcdn.example/100003_q.jpg","selected":false}
        ]})"));
    EXPECT_TRUE(result["total"].isUInt());
    const Json::Value sent = FakeProvider::requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "GET");
    EXPECT_EQ(sent[0]["path"], kFql);
    EXPECT_EQ(sent[0]["query"], kQuery + "&access_token=EAAB-valid"); // no paging
}

TEST_F(FacebookTest, FriendListAnswersOfEveryShape) {
    const std::vector<kova_test::FriendListCase> cases = {
        {"no friends", 200, json(R"({"data":[]})"), true, R"({"data":[],"total":0})"},
        {"odd elements", 200,
         json(R"({"data":[{"uid":7,"name":"A","pic":"p","extra":"x"},null,"text",{"name":"B"},
                          {"uid":{"x":1},"pic":[1]}]})"),
         true,
         R"({"total":5,"data":[
              {"id":"7","name":"A","picture":"p","selected":false},
              {"id":"","name":"","picture":"","selected":false},
              {"id":"","name":"","picture":"","selected":false},
              {"id":"","name":"B","picture":"","selected":false},
              {"id":"","name":"","picture":"","selected":false}]})"},
        {"data that is an object", 200, json(R"({"data":{"uid":"1"}})"), true,
         R"({"data":[],"total":0})"},
        {"data that is text", 200, json(R"({"data":"none"})"), true, R"({"data":[],"total":0})"},
        {"Facebook's error", 200,
         json(R"({"error":{"message":"(#200) Permissions error","code":200}})"), false,
         R"({"error":{"message":"(#200) Permissions error","code":200}})"},
        {"no data", 200, json(R"({"paging":{"next":"x"}})"), false, R"({"paging":{"next":"x"}})"},
        {"not JSON", 200, Json::Value("<html>"), false, R"({"kept":1,"error":7000})"},
        {"an array", 200, json("[1,2]"), false, R"({"kept":1,"error":7000})"},
        {"refused token: its number", 400,
         json(
             R"({"error":{"message":"Invalid OAuth access token.","type":"OAuthException","code":190}})"),
         false, R"({"kept":1,"error":14})"},
        {"refused token under a success status: its number too", 200,
         json(R"({"error":{"message":"Session has expired","type":"OAuthException","code":190}})"),
         false, R"({"kept":1,"error":14})"},
        {"a refusal beside the data", 200, json(R"({"data":[],"error":{"code":190}})"), false,
         R"({"kept":1,"error":14})"},
        {"server error", 503, Json::Value("busy"), false, R"({"kept":1,"error":11})"},
    };
    kova_test::expectFriendLists(kFql, "Facebook", "EAAB-valid", cases);
}

TEST_F(FacebookTest, ResultThatIsNotAnObjectBecomesOne) {
    auto account = makeAccount("Facebook", "EAAB-valid");
    // Setting a named member on a jsoncpp array or string is an error, so the calls have to turn
    // the caller's value into an object before they write to it. The test tries an array with one
    // call and a string with the other.
    Json::Value result(Json::arrayValue);
    result.append(1);
    ASSERT_TRUE(account->getFriendList(result));
    EXPECT_EQ(result["total"], 3u);
    Json::Value text("a string");
    ASSERT_TRUE(account->getUserInfo("9", text));
    EXPECT_EQ(text["id"], "100004321");
}

// ---------------------------------------------------------------- posting

// A stand-in "php" first on PATH that writes down how it was called.
class FacebookPostTest : public FacebookTest {
protected:
    void SetUp() override {
        FacebookTest::SetUp();
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        _dir = std::string(cwd) + "/php-stand-in";
        // A directory left by an earlier run is used again, which is why the old result files are
        // removed next. Otherwise a test could read the output of a poster that never ran.
        mkdir(_dir.c_str(), 0755);
        _out = _dir + "/call";
        for (const char* suffix : {".argc", ".1", ".2", ".fds", ".env", ".cmdline", ".ids"})
            unlink((_out + suffix).c_str());
        unlink((_dir + "/pwned").c_str());
        // The script writes down its argument count, both arguments and where its standard input
        // and output lead. "$$" names the script's own shell even inside "$(...)", so the links
        // read are the script's and not those of the substitution. printf '%s' adds no line end
        // and leaves backslashes alone, so the files can be compared exactly.
        writePoster("printf '%s' \"$#\" > '" + _out +
                    ".argc'\n"
                    "printf '%s' \"$1\" > '" +
                    _out +
                    ".1'\n"
                    "printf '%s' \"$2\" > '" +
                    _out +
                    ".2'\n"
                    "printf '%s %s' \"$(readlink /proc/$$/fd/0)\" "
                    "\"$(readlink /proc/$$/fd/1)\" > '" +
                    _out +
                    ".fds'\n"
                    "exit 3");
        _path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        setenv("PATH", (_dir + ":" + _path).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", _path.c_str(), 1); }

    // The stand-in's shell text, after its #! line.
    void writePoster(const std::string& body, mode_t mode = 0755) const {
        const std::string php = _dir + "/php";
        // Starts from a new file, so neither the text nor the mode of an earlier poster carries
        // over.
        unlink(php.c_str());
        // The temporary stream closes the file at the end of this statement. The text is then
        // complete, and the system does not refuse to start a file that is still open for writing.
        std::ofstream(php) << "#!/bin/sh\n" << body << "\n";
        // Sets the mode exactly, whatever the umask. A mode of 0644 is how a test gets a php that
        // is there but cannot be started.
        chmod(php.c_str(), mode);
    }

    // Gives the whole file, line ends included. A file that was never written reads as an empty
    // string.
    std::string read(const char* suffix) const {
        std::ifstream in(_out + suffix);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string _dir, _out, _path;
};

TEST_F(FacebookPostTest, MessageReachesTheScriptAsOneUnchangedArgument) {
    auto account = makeAccount("Facebook", "EAAB-post-token", "", "admin");
    account->_socialId = "100004321";
    account->setError(WEBAPI_SOCIAL_ERR_NO_TOKEN);
    // Quotes, substitutions, pipes, a line break, a tab, a backslash and bytes beyond ASCII: a
    // slip in the quoting would change the text, split the argument or make the shell run
    // something.
    const std::string message = "it's \"quoted\"; $(touch pwned) `touch pwned` | & > < * ~ # !\n"
                                "second line\ttab \\ caf\xc3\xa9";
    Json::Value params;
    params["to"] = "friend's; id";
    params["message"] = message;
    params["links"] = "https://example.com/?a=1&b=$(touch pwned)";
    params["uid"] = "not passed on";
    // sendMessage takes the caller's object, so a copy is compared at the end to show that it was
    // not changed, by the token for instance.
    const Json::Value before = params;
    EXPECT_TRUE(account->sendMessage(params)); // the script's exit status 3 still counts as run

    // The two arguments are the path of the PHP script and one JSON text holding everything else.
    EXPECT_EQ(read(".argc"), "2");
    EXPECT_EQ(read(".1"), kova_test::rootPath("/usr/kova/kovaman/webfm/php/xfacebook.php"));
    // Not the host's standard input and output, which may be its HTTP answer.
    EXPECT_EQ(read(".fds"), "/dev/null /dev/null");
    Json::Value expected;
    expected["sid"] = "100004321";
    expected["to"] = "friend's; id";
    expected["message"] = message;
    expected["links"] = "https://example.com/?a=1&b=$(touch pwned)";
    expected["token"] = "EAAB-post-token";
    // Compared as parsed JSON, so the order of members is free. The expected object has no "uid",
    // which shows that only the known members of the parameters are passed on.
    EXPECT_JSON_EQ(json(read(".2")), expected);
    EXPECT_EQ(access("pwned", F_OK), -1); // the shell ran nothing but the script
    EXPECT_EQ(params, before);
    EXPECT_EQ(account->getError(), WEBAPI_SOCIAL_ERR_NO_TOKEN);
    EXPECT_TRUE(kova_test::logLines().empty()) << kova_test::logText();
}

TEST_F(FacebookPostTest, MissingMembersAreEmpty) {
    auto account = makeAccount("Facebook", "EAAB-post-token");
    Json::Value params;
    params["message"] = "hello";
    EXPECT_TRUE(account->sendMessage(params));
    // The script gets all five members every time, with empty text for those the caller left out.
    // The "sid" comes from the account and not from the parameters.
    EXPECT_JSON_EQ(
        json(read(".2")),
        json(R"({"sid":"1234","to":"","message":"hello","links":"","token":"EAAB-post-token"})"));

    // Parameters that are not an object count as an object with no members: the poster still runs,
    // with an empty message.
    Json::Value notAnObject(Json::arrayValue);
    EXPECT_TRUE(account->sendMessage(notAnObject));
    EXPECT_EQ(json(read(".2"))["message"], "");
}

// A process that may start no program: the poster cannot run, and the
// logged command line must not give the token away.
TEST_F(FacebookPostTest, ScriptThatCannotRunIsLoggedWithoutTheToken) {
    // Giving up root cannot be undone, and the limit would hit later tests too, so all this
    // happens in a child process.
    kova_test::expectInChild([] {
        // Root starts programs whatever its limit says; another user does not.
        if (geteuid() == 0) {
            // The group goes first, because after setuid the process would no longer have the
            // right to change it.
            ASSERT_EQ(setgid(65534), 0);
            ASSERT_EQ(setuid(65534), 0);
        }
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_NPROC, &saved), 0);
        rlimit none = saved;
        // Only the soft limit drops to 0, which makes fork fail. The hard limit stays as it was,
        // so the soft one can be raised again below without root's rights.
        none.rlim_cur = 0;
        ASSERT_EQ(setrlimit(RLIMIT_NPROC, &none), 0);

        auto account = makeAccount("Facebook", "EAAB-post-secret");
        account->setError(WEBAPI_SOCIAL_ERR_NO_TOKEN);
        Json::Value params;
        params["message"] = "hello";
        const bool sent = account->sendMessage(params);
        // The leak checker at exit needs a process of its own.
        ASSERT_EQ(setrlimit(RLIMIT_NPROC, &saved), 0);

        EXPECT_FALSE(sent);
        EXPECT_EQ(account->getError(), WEBAPI_SOCIAL_ERR_NO_TOKEN);
        const auto lines = kova_test::logLines();
        ASSERT_EQ(lines.size(), 1u) << kova_test::logText();
        // A search backwards from position 0 can only match at the start, so this tests how the
        // line begins. The message stays readable in the log, and only the token is hidden.
        EXPECT_EQ(lines[0].text.rfind("facebook.cpp:", 0), 0u) << lines[0].text;
        EXPECT_NE(lines[0].text.find(" XLIBCExec php "), std::string::npos) << lines[0].text;
        EXPECT_NE(lines[0].text.find("hello"), std::string::npos) << lines[0].text;
        expectNotLogged({"EAAB-post-secret"});
    });
}

// Whatever the poster gives, sendMessage can only tell whether it ran: the
// shell's own 126 (not executable) and 127 (not found), and a program ended
// by a signal (129 to 192), say that it did not. Every other status is the
// poster's own answer. The stand-in is the only "php" the shell can find.
TEST_F(FacebookPostTest, APosterThatDidNotRunIsAFailure) {
    // The shell reports a program ended by a signal as 128 plus its number: 137 for SIGKILL, 143
    // for SIGTERM, 139 for SIGSEGV. The rows 128 and 193 lie just outside the range 129 to 192 and
    // count as run. A poster that itself exits with 129 looks the same as a signal and so counts
    // as not run.
    struct Case {
        const char* what;
        const char* body; // null: no php at all
        mode_t mode;
        bool sent;
    } const cases[] = {
        {"exit 0", "exit 0", 0755, true},
        {"exit 1", "exit 1", 0755, true},
        {"exit 255, PHP's fatal error", "exit 255", 0755, true},
        {"exit 128", "exit 128", 0755, true},
        {"exit 193", "exit 193", 0755, true},
        {"missing", nullptr, 0755, false},
        {"not executable", "exit 0", 0644, false},
        {"killed by SIGKILL", "kill -KILL $$", 0755, false},
        {"ended by SIGTERM", "kill -TERM $$", 0755, false},
        {"ended by SIGSEGV", "kill -SEGV $$", 0755, false},
        {"exit 126", "exit 126", 0755, false},
        {"exit 127", "exit 127", 0755, false},
        {"exit 129", "exit 129", 0755, false},
        {"exit 192", "exit 192", 0755, false},
    };
    // Drops the rest of PATH, or the "missing" row could find a php installed on the machine. The
    // scripts need nothing from it, since exit and kill are built into the shell.
    setenv("PATH", _dir.c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log is counted per row: empty if the poster ran, and exactly one line if it did not.
        kova_test::clearLog();
        if (c.body == nullptr) {
            // SetUp or the row before has left a php here, so the missing case has to remove it.
            unlink((_dir + "/php").c_str());
        } else {
            writePoster(c.body, c.mode);
        }
        auto account = makeAccount("Facebook", "EAAB-post-secret");
        account->setError(WEBAPI_SOCIAL_ERR_NO_TOKEN);
        Json::Value params;
        params["message"] = "hello";
        EXPECT_EQ(account->sendMessage(params), c.sent);
        EXPECT_EQ(account->getError(), WEBAPI_SOCIAL_ERR_NO_TOKEN);
        const auto lines = kova_test::logLines();
        if (c.sent) {
            EXPECT_TRUE(lines.empty()) << kova_test::logText();
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << kova_test::logText();
        EXPECT_EQ(lines[0].text.rfind("facebook.cpp:", 0), 0u) << lines[0].text;
        EXPECT_NE(lines[0].text.find(" XLIBCExec php "), std::string::npos) << lines[0].text;
        // The command line as the shell reads it, with the token masked.
        EXPECT_NE(lines[0].text.find(R"(\"token\":\"\*\*\*\*\")"), std::string::npos)
            << lines[0].text;
        // " Failed" is seven characters long, so this compares the very end of the line.
        EXPECT_EQ(lines[0].text.substr(lines[0].text.size() - 7), " Failed") << lines[0].text;
        expectNotLogged({"EAAB-post-secret"});
    }
}

// A host started as root that took on the service user's effective ids
// alone (real uid 0): "/bin/sh", which dash would turn back into root, and
// the poster it starts run as the service user, all ids alike.
TEST_F(FacebookPostTest, ThePosterRunsWithTheServiceUsersIdsAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "switches between users: needs root";
    const std::string ids = _out + ".ids";
    // Created here, as root, and opened to everyone, because the poster runs as another user who
    // may not create files in this directory.
    std::ofstream(ids).close();
    chmod(ids.c_str(), 0666);
    // In /proc the Uid and Gid lines hold the real, effective, saved and file system ids,
    // separated by tabs. tr turns the tabs into spaces, so the expected text is four equal numbers
    // after each name.
    writePoster("/bin/grep -E '^(Uid|Gid):' /proc/$$/status | /usr/bin/tr '\\t' ' ' > '" + ids +
                "'");
    kova_test::expectInChild([&] {
        // Done before the ids change, while the process still has root's rights over the
        // directories. The group again goes before the user, since the effective user id gives the
        // right to change it.
        ASSERT_TRUE(kova_test::makeReachableByOthers(_dir)) << std::strerror(errno);
        ASSERT_EQ(setegid(65534), 0);
        ASSERT_EQ(seteuid(65534), 0);
        auto account = makeAccount("Facebook", "EAAB-post-token");
        Json::Value params;
        params["message"] = "hello";
        EXPECT_TRUE(account->sendMessage(params)) << kova_test::logText();
        // The calling process must come out as it went in, with the effective id of the service
        // user and the real id still root. The full change of ids may happen only in the program
        // it starts.
        EXPECT_EQ(geteuid(), 65534u);
        EXPECT_EQ(getuid(), 0u);
    });
    EXPECT_EQ(read(".ids"), "Uid: 65534 65534 65534 65534\nGid: 65534 65534 65534 65534\n");
}

// How the token reaches the poster, which the settings decide per process:
// each mode runs as a program of its own (tests/CMakeLists.txt). The
// stand-in writes down its parameter text, its token variable and its own
// command line, which every local user can read in /proc.
class PosterTokenTest : public FacebookPostTest {
protected:
    void SetUp() override {
        FacebookPostTest::SetUp();
        // Replaces the script written by the base fixture. "${NAME-unset}" without a colon gives
        // "unset" only if the variable does not exist, so a variable that is set but empty would
        // show up as an empty file.
        writePoster("printf '%s' \"$2\" > '" + _out + ".2'\n" +
                    "printf '%s' \"${KOVA_SOCIAL_POSTER_TOKEN-unset}\" > '" + _out + ".env'\n" +
                    "cat /proc/$$/cmdline > '" + _out + ".cmdline'");
        // A host's variable of that name must never pose as the account's token.
        setenv("KOVA_SOCIAL_POSTER_TOKEN", "host-value", 1);
    }
    // Removes the variable before the base puts PATH back, so that tests run later in this process
    // do not inherit it.
    void TearDown() override {
        unsetenv("KOVA_SOCIAL_POSTER_TOKEN");
        FacebookPostTest::TearDown();
    }

    void post() {
        auto account = makeAccount("Facebook", "EAAB-post-token");
        Json::Value params;
        params["message"] = "hello";
        EXPECT_TRUE(account->sendMessage(params)) << kova_test::logText();
        EXPECT_EQ(json(read(".2"))["message"], "hello");
    }
};

class PosterTokenInArgument : public PosterTokenTest {};

TEST_F(PosterTokenInArgument, TheTokenIsInTheParameterTextAndNotInTheEnvironment) {
    // The checks below hold in this mode only, so a process started with another one stops here
    // with a clear reason.
    ASSERT_EQ(kova::settings().posterToken, kova::PosterToken::Argument);
    post();
    EXPECT_EQ(json(read(".2"))["token"], "EAAB-post-token");
    // SetUp gave the host this variable with the value "host-value". Reading "unset" therefore
    // proves that it was taken out of the poster's environment and not just left unused.
    EXPECT_EQ(read(".env"), "unset");
    EXPECT_TRUE(kova_test::logLines().empty()) << kova_test::logText();
}

class PosterTokenInEnvironment : public PosterTokenTest {};

TEST_F(PosterTokenInEnvironment, TheTokenIsInTheEnvironmentAndOnNoCommandLine) {
    ASSERT_EQ(kova::settings().posterToken, kova::PosterToken::Environment);
    post();
    // The member is still there as empty text; had it been left out, the comparison would fail,
    // because a JSON null does not equal "".
    EXPECT_EQ(json(read(".2"))["token"], "");
    EXPECT_EQ(read(".env"), "EAAB-post-token");
    // The arguments in this file are separated by zero bytes, which a std::string holds and
    // searches like any others. Finding the message first proves that the command line was
    // captured, for an empty file would pass the token check too.
    const std::string cmdline = read(".cmdline");
    EXPECT_NE(cmdline.find("hello"), std::string::npos) << "the stand-in saw no command line";
    EXPECT_EQ(cmdline.find("EAAB-post-token"), std::string::npos) << cmdline;
    EXPECT_TRUE(kova_test::logLines().empty()) << kova_test::logText();
}

// A mode that is neither counts as argument, and says so once per process,
// without the value.
class UnknownPosterTokenMode : public PosterTokenTest {};

TEST_F(UnknownPosterTokenMode, CountsAsArgumentAndIsLoggedOnce) {
    ASSERT_TRUE(kova::settings().unknownPosterToken);
    // Posts twice so that a warning given for every post would leave two lines in the log, where
    // exactly one is expected.
    post();
    post();
    EXPECT_EQ(json(read(".2"))["token"], "EAAB-post-token");
    EXPECT_EQ(read(".env"), "unset");
    const auto lines = kova_test::logLines();
    ASSERT_EQ(lines.size(), 1u) << kova_test::logText();
    // Cuts the line after its first space, which leaves the message without the source position in
    // front of it, so the check does not depend on where the logging statement stands.
    EXPECT_EQ(lines[0].text.substr(lines[0].text.find(' ') + 1), "unknown poster_token");
    EXPECT_FALSE(kova_test::logContains("bogus")) << kova_test::logText();
}

} // namespace
