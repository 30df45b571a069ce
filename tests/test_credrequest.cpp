// KOVA::CredRequest against the fake provider (tests/fake_provider.py).

#include "kova_credrequest.h"

#include "exchange.h"
#include "platform/credrequest_access.h"
#include "platform/credrequest_outcome.h"

#include "child_process.h"
#include "fake_provider_client.h"
#include "fake_routes.h"
#include "syslog_capture.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using KOVA::CredRequest;
using kova_test::FakeProvider;

namespace {

using kova_test::route::kFacebookMe;
// 16 * 1024 * 1024 is 16777216 bytes, the largest answer body a request may deliver. The tests ask
// for exactly this size and for one byte more, so the two sides of the limit are both exercised.
constexpr size_t kCap = 16u * 1024u * 1024u;

// Text that is not valid JSON marks the test as failed, with the reader's errors and the text
// itself, but does not end it. The caller still gets a value, so its later checks run and may fail
// as well.
Json::Value parse(const std::string& text) {
    Json::CharReaderBuilder builder;
    Json::Value value;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << "\n" << text;
    return value;
}

// getenv answers null for a name that is not set, and a std::string cannot be built from null.
// Unset and set-but-empty therefore look the same to the caller.
std::string envOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string portOf(const std::string& url) {
    return url.substr(url.rfind(':') + 1);
}

// What one request left behind, held apart from the CredRequest so that get and getWithHeaders can
// return it after their request object is gone.
struct Outcome {
    bool ok;
    int error;
    long status;
    std::string body;
};

// The getters describe the latest Process call, so they are read after it. It is also used on
// requests expected to fail, so it checks nothing itself. A timeoutSeconds of 0 leaves the limit
// to the timeout_seconds setting.
Outcome run(CredRequest& r, bool requireSuccess = true, int timeoutSeconds = 0) {
    Outcome o;
    o.ok = r.Process(requireSuccess, timeoutSeconds);
    o.error = r.GetError();
    o.status = r.GetStatus();
    o.body = r.GetResponse();
    return o;
}

// Builds a fresh request object for each call, so no header, form or error can come from an
// earlier one; what calls still share belongs to the thread. A refused URL fails the test here but
// Process is called all the same, and the Outcome then holds the refusal.
Outcome get(const std::string& url, bool requireSuccess = true, int timeoutSeconds = 0) {
    CredRequest r;
    EXPECT_TRUE(r.SetURL(url)) << url;
    return run(r, requireSuccess, timeoutSeconds);
}

// The headers are one JSON object of names and string values. The request runs with the defaults
// of run: a success status is required and the timeout comes from the settings.
Outcome getWithHeaders(const std::string& url, const Json::Value& headers) {
    CredRequest r;
    EXPECT_TRUE(r.SetURL(url)) << url;
    EXPECT_TRUE(r.AddHeader(headers));
    return run(r);
}

// For tests that send exactly one request since the recorder was last cleared. With any other
// count the test is marked failed and an empty object comes back, so the caller's checks by member
// name find nothing rather than look at the wrong request.
Json::Value onlyRequest() {
    const Json::Value all = FakeProvider::requests();
    EXPECT_EQ(all.size(), 1u) << all.toStyledString();
    return all.size() == 1 ? all[0u] : Json::Value(Json::objectValue);
}

// Asks the fake server and not the request object, so a request that was sent although Process
// reported a failure is still found. The recorder holds everything since it was last cleared, so
// this covers all the cases a test looped over.
void expectNothingSent() {
    const Json::Value all = FakeProvider::requests();
    EXPECT_EQ(all.size(), 0u) << all.toStyledString();
}

// Starting from objectValue makes an empty list an empty object and not null, a difference
// AddHeader and AddPostParam care about. A name given twice keeps its last value.
Json::Value object(std::initializer_list<std::pair<std::string, Json::Value>> members) {
    Json::Value o(Json::objectValue);
    for (const auto& m : members)
        o[m.first] = m.second;
    return o;
}

// Sets environment variables for one test and puts the old values back.
class EnvOverride {
public:
    // The old value has to be saved before the change, or the destructor would put back the
    // override. A null value removes the variable, which differs from setting it to an empty text.
    void set(const char* name, const char* value) {
        remember(name);
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Runs when the test's scope ends, also when a fatal assertion returns early, so the next test
    // sees the old environment. A variable that did not exist before is removed again and not left
    // behind as an empty one.
    ~EnvOverride() {
        for (const auto& saved : _saved) {
            if (saved.second.first) {
                setenv(saved.first.c_str(), saved.second.second.c_str(), 1);
            } else {
                unsetenv(saved.first.c_str());
            }
        }
    }

private:
    // Only the first call for a name saves anything. If a test sets a variable to "a" and then to
    // "b", the second call would otherwise save "a" as the old value and the destructor would
    // restore that.
    void remember(const char* name) {
        if (_saved.count(name) != 0) return;
        const char* old = std::getenv(name);
        _saved[name] = {old != nullptr, old != nullptr ? old : ""};
    }
    // Maps each changed name to whether it was set before and to its old value. The flag is needed
    // because an unset variable is stored with an empty text, just like one that was set but
    // empty.
    std::map<std::string, std::pair<bool, std::string>> _saved;
};

// Every test starts with an empty recorder and log; this component never
// logs, whatever happens.
class CredRequestTest : public ::testing::Test {
protected:
    // The recorder and the log are shared by the tests, so what an earlier test left there would
    // count in onlyRequest, expectNothingSent and the check in TearDown.
    void SetUp() override {
        FakeProvider::clearRequests();
        kova_test::clearLog();
    }
    void TearDown() override { EXPECT_TRUE(kova_test::logLines().empty()) << kova_test::logText(); }
};

// ------------------------------------------------------------------ success

TEST_F(CredRequestTest, HttpsAnswerComesBack) {
    const Outcome o = get(FakeProvider::httpsUrl() + "/echo?x=1");
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.error, KOVA::CRED_ERR_NONE);
    EXPECT_EQ(o.status, 200);
    const Json::Value echoed = parse(o.body);
    EXPECT_EQ(echoed["method"].asString(), "GET");
    EXPECT_EQ(echoed["path"].asString(), "/echo");
    EXPECT_EQ(echoed["query"].asString(), "x=1");

    // The body above is the server's description of the request as the client received it; this is
    // the same request read from the recorder, which also tells the scheme it came in by.
    const Json::Value seen = onlyRequest();
    EXPECT_EQ(seen["scheme"].asString(), "https");
    // Only the headers a caller asks for: none of the library's own.
    EXPECT_FALSE(seen["headers"].isMember("user-agent")) << seen["headers"].toStyledString();
}

TEST_F(CredRequestTest, LoopbackIsReachedByAddressAndByName) {
    const std::string httpPort = portOf(FakeProvider::httpUrl());
    const std::string httpsPort = portOf(FakeProvider::httpsUrl());
    const std::vector<std::string> urls = {
        FakeProvider::httpUrl() + "/echo",
        "http://localhost:" + httpPort + "/echo",
        "http://LocalHost:" + httpPort + "/echo",
        // The server certificate names localhost too.
        "https://localhost:" + httpsPort + "/echo",
    };
    for (const std::string& url : urls) {
        const Outcome o = get(url);
        EXPECT_TRUE(o.ok) << url << ": " << KOVA::CredRequestErrorName(o.error);
        EXPECT_EQ(o.status, 200) << url;
    }
    // Each of the four spellings must have reached the fake exactly once. A retry, or an answer
    // from some other server on that name, would change the count.
    EXPECT_EQ(FakeProvider::requests().size(), urls.size());
}

TEST_F(CredRequestTest, LoopbackSpellingsAreAcceptedForPlainHttp) {
    // Accepted only: nothing listens on most of these, so nothing is sent.
    for (const char* url : {"http://127.0.0.1/", "http://127.255.255.254:8080/x", "http://127.1/",
                            "http://2130706433/", "http://[::1]:8080/", "http://[0:0:0:0:0:0:0:1]/",
                            "HTTP://LOCALHOST/", "https://example.com/path?q=1"}) {
        CredRequest r;
        EXPECT_TRUE(r.SetURL(url)) << url;
        EXPECT_EQ(r.GetError(), KOVA::CRED_ERR_NONE) << url;
    }
}

// ------------------------------------------------------------------ URLs

TEST_F(CredRequestTest, RefusedUrlsNeverReachTheNetwork) {
    // The refused loopback URLs mostly carry the port of the running fake, so one that was let
    // through by mistake would be recorded there and caught by expectNothingSent.
    const std::string port = portOf(FakeProvider::httpUrl());
    const std::vector<std::string> refused = {
        "",
        "garbage",
        "127.0.0.1:" + port + "/echo",
        "//127.0.0.1:" + port + "/echo",
        "ftp://127.0.0.1:" + port + "/echo",
        "file:///etc/passwd",
        "gopher://127.0.0.1:" + port + "/echo",
        "dict://127.0.0.1:" + port + "/echo",
        "ws://127.0.0.1:" + port + "/echo",
        "http://example.com/",
        "http://10.0.0.1/",
        "http://127.0.0.1.example.com/",
        "http://localhost.example.com/",
        "http://127.0.0.1@example.com/",
        "http://0.0.0.0:" + port + "/echo",
        "http://[::ffff:127.0.0.1]:" + port + "/echo",
        "http://[::2]/",
        "http://127.0.0.1:99999/",
        "http://127.0.0.1:" + port + "/a b",
        "https://",
        // Cut at the NUL, this would be the fake's /echo.
        std::string("http://127.0.0.1:") + port + "/echo" + std::string("\0.example.com", 13),
    };
    for (const std::string& url : refused) {
        CredRequest r;
        // A refused URL also drops the one accepted before it.
        ASSERT_TRUE(r.SetURL(FakeProvider::httpUrl() + "/echo"));
        EXPECT_FALSE(r.SetURL(url)) << url;
        EXPECT_EQ(r.GetError(), KOVA::CRED_ERR_INVALID_URL) << url;
        // Process is called although SetURL failed, as a careless caller would. It has to report
        // the same refusal; if the earlier URL were still held, the request would succeed and
        // appear in the recorder.
        const Outcome o = run(r);
        EXPECT_FALSE(o.ok) << url;
        EXPECT_EQ(o.error, KOVA::CRED_ERR_INVALID_URL) << url;
        EXPECT_EQ(o.status, 0) << url;
    }
    expectNothingSent();
}

// A request that was never given a URL has its own number, apart from CRED_ERR_INVALID_URL, which
// stays after a refused one.
TEST_F(CredRequestTest, ProcessWithoutUrlFails) {
    CredRequest r;
    const Outcome o = run(r);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, KOVA::CRED_ERR_NO_URL);
}

// ------------------------------------------------------------------ failures

TEST_F(CredRequestTest, CertificateProblemsAreTlsErrors) {
    const std::string wrongName = envOrEmpty("KOVA_FAKE_WRONG_NAME");
    // Ends the test here, because with an empty base the URL below would be just "/echo" and would
    // fail as an invalid URL, which says nothing about certificates.
    ASSERT_FALSE(wrongName.empty()) << "KOVA_FAKE_WRONG_NAME is not set";
    // Self-signed; then signed by the trusted CA but for another host name.
    for (const std::string& base : {FakeProvider::untrustedUrl(), wrongName}) {
        const Outcome o = get(base + "/echo");
        EXPECT_FALSE(o.ok) << base;
        EXPECT_EQ(o.error, KOVA::CRED_ERR_TLS)
            << base << ": " << KOVA::CredRequestErrorName(o.error);
        EXPECT_EQ(o.status, 0);
    }
    // Both servers were contacted, but the certificate is checked during the TLS handshake, before
    // any HTTP request is written, so neither has a request to record.
    expectNothingSent();
}

TEST_F(CredRequestTest, UnreachableAndStalledServers) {
    // A timeoutSeconds of 0 means the setting applies; any other value here is the argument that
    // takes its place. The slow case needs 2500 ms to lie between the two: longer than the
    // argument of 1 s, shorter than the setting of 3 s. It would succeed if the argument were
    // ignored.
    struct Case {
        std::string url;
        int timeoutSeconds;
        int error;
    };
    const std::vector<Case> cases = {
        {FakeProvider::closedUrl() + "/echo", 0, KOVA::CRED_ERR_CONNECT},
        // Never answers: ends with the timeout_seconds setting (3 s here).
        {FakeProvider::silentUrl() + "/echo", 0, KOVA::CRED_ERR_TIMEOUT},
        // Would answer within the setting, but not within the argument.
        {FakeProvider::httpUrl() + "/slow/2500", 1, KOVA::CRED_ERR_TIMEOUT},
    };
    for (const Case& c : cases) {
        const Outcome o = get(c.url, true, c.timeoutSeconds);
        EXPECT_FALSE(o.ok) << c.url;
        EXPECT_EQ(o.error, c.error) << c.url << ": " << KOVA::CredRequestErrorName(o.error);
        // No status line arrived in any of these cases, so the status has to be 0 and not a number
        // left from an earlier request on the thread.
        EXPECT_EQ(o.status, 0) << c.url;
        EXPECT_EQ(o.body, "") << c.url;
    }
}

// A status line alone is no answer: a body that stalls past the timeout or is
// cut reports the transfer's own number, never the status's, so a caller can
// tell a whole 4xx answer from one that never arrived.
TEST_F(CredRequestTest, AnswerThatStopsAfterItsStatusLine) {
    struct Case {
        int status;
        const char* afterHeaders;
        int error;
    } const cases[] = {
        {400, "stall", KOVA::CRED_ERR_TIMEOUT}, {401, "stall", KOVA::CRED_ERR_TIMEOUT},
        {400, "cut", KOVA::CRED_ERR_TRANSFER},  {401, "cut", KOVA::CRED_ERR_TRANSFER},
        {200, "cut", KOVA::CRED_ERR_TRANSFER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.afterHeaders);
        Json::Value answer;
        answer["path"] = kFacebookMe; // a route that takes scripted answers
        answer["status"] = c.status;
        answer["body"] = R"({"error":"invalid_grant","padding":"0123456789"})";
        answer["after_headers"] = c.afterHeaders;
        // The stall must be clearly longer than the 1 s passed to get below. With the 3 s setting
        // instead, the timeout and the end of the stall would fall together and the result would
        // depend on luck.
        answer["stall_ms"] = 3000;
        FakeProvider::script(answer);
        const Outcome o = get(FakeProvider::httpUrl() + kFacebookMe, true, 1);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, c.error) << KOVA::CredRequestErrorName(o.error);
        // Part of the body may already have arrived, but a caller must not be able to read a
        // fragment as if it were the answer.
        EXPECT_EQ(o.body, "");
    }
}

TEST_F(CredRequestTest, AnswerBodyIsCappedAt16MiB) {
    struct Case {
        std::string path;
        bool fits;
    };
    // The limit has to fall on the same byte whether or not the length is announced: 16777216
    // bytes are delivered whole and 16777217 are refused, for both ways of sending.
    const std::vector<Case> cases = {
        {"/bytes/" + std::to_string(kCap), true},
        {"/bytes/" + std::to_string(kCap + 1), false},
        // No Content-Length: only the running count can stop it.
        {"/chunked/" + std::to_string(kCap), true},
        {"/chunked/" + std::to_string(kCap + 1), false},
    };
    for (const Case& c : cases) {
        const Outcome o = get(FakeProvider::httpsUrl() + c.path);
        EXPECT_EQ(o.ok, c.fits) << c.path;
        if (c.fits) {
            EXPECT_EQ(o.error, KOVA::CRED_ERR_NONE) << c.path;
            EXPECT_EQ(o.body.size(), kCap) << c.path;
        } else {
            // An answer over the limit leaves an empty body, not its first 16 MiB, so a caller
            // cannot mistake a shortened answer for a complete one.
            EXPECT_EQ(o.error, KOVA::CRED_ERR_TOO_LARGE) << c.path;
            EXPECT_EQ(o.body.size(), 0u) << c.path;
        }
    }
    // The aborted transfers leave the thread's handle usable.
    EXPECT_TRUE(get(FakeProvider::httpsUrl() + "/echo").ok);
}

// An answer's memory is kept for the thread's next answer, so that a call
// neither allocates nor frees its body; past 256 KiB it is given back at
// once. A body in use is never the kept one: an answer still held stays
// whole while later requests are made.
TEST_F(CredRequestTest, AnswerMemoryIsKeptForTheNextUpToItsCap) {
    constexpr std::size_t kKeptCap = 256u * 1024u;
    const auto bytes = [](std::size_t n) {
        return FakeProvider::httpsUrl() + "/bytes/" + std::to_string(n);
    };
    // The order of the rows matters, since each starts with the memory the one before it left.
    // 262144 bytes is the last size that is kept and 262145 the first that is not. The small row
    // at the end shows that keeping works again after two bodies were too large to keep.
    const struct {
        std::size_t size;
        bool kept;
    } cases[] = {
        {50u * 1024u, true}, {kKeptCap, true}, {kKeptCap + 1, false}, {kCap, false}, {1000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(get(bytes(c.size)).body.size(), c.size);
        // The request and its Outcome both ended with the statement above, so the body is no
        // longer in use and its memory has already been kept or given back when the capacity is
        // read.
        const std::size_t kept = KOVA::CredRequestAccess::keptBodyCapacity();
        // A string may reserve more than it holds, so a kept body is checked with "at least". For
        // a body over the limit there is no lower bound to check; only the upper bound below
        // applies.
        if (c.kept) {
            EXPECT_GE(kept, c.size);
        }
        EXPECT_LE(kept, kKeptCap);
    }

    // A body handed over to an Exchange: kept when the Exchange ends.
    {
        kova::Exchange answer;
        {
            // The request ends with this block while its body lives on in the Exchange, so the
            // next request cannot find that memory among what was kept.
            CredRequest r;
            ASSERT_TRUE(r.SetURL(bytes(60000)));
            ASSERT_TRUE(r.Process(true, 0));
            answer.body = KOVA::CredRequestAccess::takeResponse(r);
        }
        // Two answers in use at once, each its own.
        const Outcome second = get(FakeProvider::httpsUrl() + "/echo");
        EXPECT_TRUE(second.ok);
        EXPECT_EQ(parse(second.body)["method"].asString(), "GET");
        EXPECT_EQ(answer.body.size(), 60000u);
        // The /echo answer is JSON and begins with a brace, while the /bytes body has none. A
        // brace found here would mean the second answer was written into memory the first still
        // owns.
        EXPECT_EQ(answer.body.find_first_of('{'), std::string::npos);
    }
    // The Exchange ended with the block above, and its 60000 bytes are below the limit of 262144,
    // so the memory must have come back to the thread.
    EXPECT_GE(KOVA::CredRequestAccess::keptBodyCapacity(), 60000u);
}

// The platform layer reads no settings: the CA file (and the timeout) come
// from the options handed in, although the settings name the test CA here.
TEST_F(CredRequestTest, OptionsHandedInDecideTheTrustNotTheSettings) {
    // Both requests go to the same server with the same timeout, so the CA file in the options is
    // the only difference between success and failure.
    const std::string url = FakeProvider::httpsUrl() + "/echo";
    CredRequest withCa;
    ASSERT_TRUE(withCa.SetURL(url));
    EXPECT_TRUE(KOVA::CredRequestAccess::process(withCa, true,
                                                 kova::RequestOptions{5, FakeProvider::caFile()}));
    // If the CA file from the settings were used when the options name none, this request would
    // succeed. The TLS error shows that it was not.
    CredRequest systemStore;
    ASSERT_TRUE(systemStore.SetURL(url));
    EXPECT_FALSE(KOVA::CredRequestAccess::process(systemStore, true, kova::RequestOptions{5, ""}));
    EXPECT_EQ(systemStore.GetError(), KOVA::CRED_ERR_TLS)
        << KOVA::CredRequestErrorName(systemStore.GetError());
}

TEST_F(CredRequestTest, CutAnswerIsTransferError) {
    const Outcome o = get(FakeProvider::httpUrl() + "/cut");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, KOVA::CRED_ERR_TRANSFER) << KOVA::CredRequestErrorName(o.error);
    EXPECT_EQ(o.body, "");
}

// ------------------------------------------------------------------ statuses

TEST_F(CredRequestTest, StatusNumbers) {
    // The error column holds for requireSuccess set. A status that is neither a success nor 4xx or
    // 5xx, such as 302, gets the general CRED_ERR_HTTP_STATUS, and 401 has its own number apart
    // from the other 4xx.
    struct Case {
        long status;
        int error; // with requireSuccess
    };
    const std::vector<Case> cases = {
        {200, KOVA::CRED_ERR_NONE},        {201, KOVA::CRED_ERR_NONE},
        {204, KOVA::CRED_ERR_NONE},        {302, KOVA::CRED_ERR_HTTP_STATUS},
        {400, KOVA::CRED_ERR_HTTP_CLIENT}, {401, KOVA::CRED_ERR_TOKEN_REFUSED},
        {403, KOVA::CRED_ERR_HTTP_CLIENT}, {404, KOVA::CRED_ERR_HTTP_CLIENT},
        {500, KOVA::CRED_ERR_HTTP_SERVER}, {503, KOVA::CRED_ERR_HTTP_SERVER},
    };
    for (const Case& c : cases) {
        const std::string url = FakeProvider::httpsUrl() + "/status/" + std::to_string(c.status);
        for (const bool requireSuccess : {true, false}) {
            SCOPED_TRACE(url + (requireSuccess ? " requireSuccess" : " any status"));
            const Outcome o = get(url, requireSuccess);
            // Without requireSuccess only a refused token fails.
            const int expected = requireSuccess || c.status == 401 ? c.error : KOVA::CRED_ERR_NONE;
            // For example, 404 gives CRED_ERR_HTTP_CLIENT when success is required and
            // CRED_ERR_NONE when any status will do, while 401 gives CRED_ERR_TOKEN_REFUSED both
            // times.
            EXPECT_EQ(o.error, expected) << KOVA::CredRequestErrorName(o.error);
            EXPECT_EQ(o.ok, expected == KOVA::CRED_ERR_NONE);
            EXPECT_EQ(o.status, c.status);
            // The body of a failed status is still there to read.
            if (c.status != 204) {
                // A 204 answer has no body by definition, and parsing an empty text would fail the
                // test.
                EXPECT_EQ(parse(o.body)["status"].asInt64(), c.status);
            }
        }
    }
    // 302 points at /echo: redirects are not followed.
    const Json::Value seen = FakeProvider::requests();
    // Ten statuses, each asked for twice, make 20 requests. Following the redirect would add one
    // for each 302 and give 22.
    EXPECT_EQ(seen.size(), 2 * cases.size());
    for (const Json::Value& request : seen)
        EXPECT_NE(request["path"].asString(), "/echo");
}

TEST_F(CredRequestTest, FacebookOAuthErrorIsRefusedTokenWhateverTheStatus) {
    for (const char* status : {"200", "400"}) {
        for (const bool requireSuccess : {true, false}) {
            SCOPED_TRACE(std::string(status) +
                         (requireSuccess ? " requireSuccess" : " any status"));
            const Outcome o =
                get(FakeProvider::httpsUrl() + "/oauth-error/" + status, requireSuccess);
            EXPECT_FALSE(o.ok);
            EXPECT_EQ(o.error, KOVA::CRED_ERR_TOKEN_REFUSED);
            // The status is part of the path and so is kept as text here; the number from the
            // request is turned into text to compare the two.
            EXPECT_EQ(std::to_string(o.status), status);
            EXPECT_EQ(parse(o.body)["error"]["code"].asInt(), 190);
        }
    }
    // The words are in this answer, Facebook's error object is not.
    const Outcome o = getWithHeaders(FakeProvider::httpsUrl() + "/echo?error=190",
                                     object({{"X-Error", "{\"code\": 190}"}}));
    // The echoed JSON holds "error" and 190 in its query and header texts, but has no "error"
    // object with that code. A plain search for the words would report a refused token here.
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.error, KOVA::CRED_ERR_NONE);
}

// How a transfer ended, decided without a socket: the ends a server cannot
// easily bring about (a full sink, curl's own failures), and which reason
// wins when several are there.
TEST(CredRequestOutcome, EachEndOfATransferHasItsNumber) {
    using namespace KOVA;
    // The smallest answer that counts as a refusal: an "error" object whose "code" is the number
    // 190. The rows below change one thing at a time, such as the code as text or outside the
    // object, and must then not count.
    const std::string refusal = R"({"error":{"type":"OAuthException","code":190}})";
    struct Case {
        const char* what;
        // A failed transfer is decided by this code before status or body are looked at. A 401
        // with CURLE_PARTIAL_FILE is therefore a transfer error, while a 401 with CURLE_OK is a
        // refused token.
        CURLcode code;
        long status;
        // curl reports CURLE_WRITE_ERROR whenever the receiving function does not take all its
        // bytes, whatever the reason. These flags carry the reason: the same code gives
        // CRED_ERR_TOO_LARGE, CRED_ERR_OUT_OF_MEMORY or, with neither set, CRED_ERR_TRANSFER.
        bool overCap, outOfMemory;
        std::string body;
        bool requireSuccess;
        int error;
        // Follows the transfer and not the error: the body is kept in each row with CURLE_OK, even
        // for a refused token or a 503, and dropped in each row where the transfer failed.
        bool keepBody;
    } const cases[] = {
        {"an answer", CURLE_OK, 200, false, false, "{}", true, CRED_ERR_NONE, true},
        {"the cap stopped the sink", CURLE_WRITE_ERROR, 200, true, false, "{", true,
         CRED_ERR_TOO_LARGE, false},
        {"the sink had no memory", CURLE_WRITE_ERROR, 200, false, true, "{", true,
         CRED_ERR_OUT_OF_MEMORY, false},
        {"a write error of curl's own", CURLE_WRITE_ERROR, 200, false, false, "{", true,
         CRED_ERR_TRANSFER, false},
        {"a length over the cap", CURLE_FILESIZE_EXCEEDED, 200, false, false, "", true,
         CRED_ERR_TOO_LARGE, false},
        {"timed out after a status line", CURLE_OPERATION_TIMEDOUT, 400, false, false,
         R"({"error":"invalid_grant"})", true, CRED_ERR_TIMEOUT, false},
        {"cut after a 401 status line", CURLE_PARTIAL_FILE, 401, false, false, "", false,
         CRED_ERR_TRANSFER, false},
        {"cut inside a refusal", CURLE_PARTIAL_FILE, 400, false, false, refusal, true,
         CRED_ERR_TRANSFER, false},
        {"no connection", CURLE_COULDNT_CONNECT, 0, false, false, "", true, CRED_ERR_CONNECT,
         false},
        {"a certificate refused", CURLE_PEER_FAILED_VERIFICATION, 0, false, false, "", true,
         CRED_ERR_TLS, false},
        {"curl out of memory", CURLE_OUT_OF_MEMORY, 0, false, false, "", true,
         CRED_ERR_OUT_OF_MEMORY, false},
        {"a URL curl cannot use", CURLE_URL_MALFORMAT, 0, false, false, "", true, CRED_ERR_INTERNAL,
         false},
        {"a refusal under 200", CURLE_OK, 200, false, false, refusal, true, CRED_ERR_TOKEN_REFUSED,
         true},
        {"a refusal under 400, any status", CURLE_OK, 400, false, false, refusal, false,
         CRED_ERR_TOKEN_REFUSED, true},
        {"401, any status", CURLE_OK, 401, false, false, "", false, CRED_ERR_TOKEN_REFUSED, true},
        {"code 190 as text", CURLE_OK, 200, false, false, R"({"error":{"code":"190"}})", true,
         CRED_ERR_NONE, true},
        {"190 outside an error object", CURLE_OK, 200, false, false,
         R"({"code":190,"note":"\"error\""})", true, CRED_ERR_NONE, true},
        {"\"error\" in a body that is not JSON", CURLE_OK, 200, false, false,
         R"(<p>"error" 190</p>)", true, CRED_ERR_NONE, true},
        {"404 with requireSuccess", CURLE_OK, 404, false, false, "{}", true, CRED_ERR_HTTP_CLIENT,
         true},
        {"404, any status", CURLE_OK, 404, false, false, "{}", false, CRED_ERR_NONE, true},
        {"503 with requireSuccess", CURLE_OK, 503, false, false, "", true, CRED_ERR_HTTP_SERVER,
         true},
        {"302 with requireSuccess", CURLE_OK, 302, false, false, "", true, CRED_ERR_HTTP_STATUS,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kova::Transfer transfer;
        transfer.code = c.code;
        transfer.status = c.status;
        transfer.overCap = c.overCap;
        transfer.outOfMemory = c.outOfMemory;
        const kova::RequestOutcome o = kova::requestOutcome(transfer, c.body, c.requireSuccess);
        EXPECT_EQ(o.error, c.error) << CredRequestErrorName(o.error);
        EXPECT_EQ(o.keepBody, c.keepBody);
    }
}

// A caller that reads a 2xx answer itself looks for the refusal there; every
// other status is still decided here.
TEST(CredRequestOutcome, RefusalInASuccessCanBeLeftToTheCallersReader) {
    using namespace KOVA;
    const std::string refusal = R"({"error":{"type":"OAuthException","code":190}})";
    // 200 and 299 are the two ends of the range left to the caller. Outside it the refusal is
    // found whatever the status, so 302 and 500 give CRED_ERR_TOKEN_REFUSED too and not the number
    // their status would give.
    const struct {
        long status;
        int error;
    } cases[] = {
        {200, CRED_ERR_NONE},          {299, CRED_ERR_NONE},          {400, CRED_ERR_TOKEN_REFUSED},
        {401, CRED_ERR_TOKEN_REFUSED}, {500, CRED_ERR_TOKEN_REFUSED}, {302, CRED_ERR_TOKEN_REFUSED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        kova::Transfer transfer;
        transfer.status = c.status;
        // The last argument leaves a refusal in a 2xx answer to the caller. The transfer's code
        // stays at its default here, which has to mean a completed transfer, or the 2xx rows could
        // not give CRED_ERR_NONE.
        EXPECT_EQ(kova::requestOutcome(transfer, refusal, true, true).error, c.error);
        // The refusal is recognised from the body alone, without the status, so a caller that took
        // over the check for 2xx answers can use this same function for it.
        EXPECT_TRUE(kova::holdsOAuthRefusal(refusal));
    }
}

// One object is used for three requests in a row, unlike in get, because the point is what carries
// over from one to the next.
TEST_F(CredRequestTest, ErrorIsClearedByALaterSuccess) {
    CredRequest r;
    ASSERT_TRUE(r.SetURL(FakeProvider::closedUrl() + "/echo"));
    EXPECT_FALSE(r.Process(true, 0));
    EXPECT_EQ(r.GetError(), KOVA::CRED_ERR_CONNECT);

    ASSERT_TRUE(r.SetURL(FakeProvider::httpsUrl() + "/status/404"));
    // An accepted URL clears the error by itself, before Process is called, so the connection
    // error above is not reported for a request that has not run yet.
    EXPECT_EQ(r.GetError(), KOVA::CRED_ERR_NONE);
    EXPECT_FALSE(r.Process(true, 0));
    EXPECT_EQ(r.GetError(), KOVA::CRED_ERR_HTTP_CLIENT);
    EXPECT_EQ(r.GetStatus(), 404);

    ASSERT_TRUE(r.SetURL(FakeProvider::httpsUrl() + "/echo"));
    EXPECT_TRUE(r.Process(true, 0));
    EXPECT_EQ(r.GetError(), KOVA::CRED_ERR_NONE);
    EXPECT_EQ(r.GetStatus(), 200);
    EXPECT_EQ(parse(r.GetResponse())["path"].asString(), "/echo");
}

// ------------------------------------------------------------------ headers

TEST_F(CredRequestTest, HeadersArriveExactly) {
    // The empty value is a case of its own: libcurl takes a header line "X-Empty:" as an order to
    // leave that header out, and sends an empty one only when it is written "X-Empty;".
    const Json::Value headers = object({
        {"Authorization", "Bearer "}, // the trailing blank is part of it
        {"X-Token-Like", "EAAB.abc-DEF_123~"},
        {"X-Empty", ""},
        {"X-Inner-Blanks", "a  b"},
        {"X-Utf8", "\xC3\xA9t\xC3\xA9"},
    });
    const Outcome o = getWithHeaders(FakeProvider::httpsUrl() + "/echo", headers);
    ASSERT_TRUE(o.ok) << KOVA::CredRequestErrorName(o.error);

    const Json::Value seen = onlyRequest();
    EXPECT_EQ(seen["method"].asString(), "GET");
    const Json::Value& h = seen["headers"];
    EXPECT_EQ(h["authorization"].asString(), "Bearer ");
    EXPECT_EQ(h["x-token-like"].asString(), "EAAB.abc-DEF_123~");
    // Asked separately because a missing member also reads as an empty text, so the comparison
    // below would pass for a header that was never sent.
    ASSERT_TRUE(h.isMember("x-empty")) << h.toStyledString();
    EXPECT_EQ(h["x-empty"].asString(), "");
    EXPECT_EQ(h["x-inner-blanks"].asString(), "a  b");
    EXPECT_EQ(h["x-utf8"].asString(), "\xC3\xA9t\xC3\xA9");
}

// The answer headers the library acts on come back to it, trimmed; the
// next request starts without them.
TEST_F(CredRequestTest, AnswerHeadersOfThrottlingComeBack) {
    // The header names are scripted in different cases, since HTTP header names ignore case and a
    // server may send either. X-Other stands for the headers that are not picked out.
    Json::Value answer(Json::objectValue);
    answer["path"] = "/facebook/me";
    answer["status"] = 429;
    answer["body"] = "slow down";
    answer["headers"]["Retry-After"] = "  120 ";
    answer["headers"]["x-app-usage"] = R"({"call_count":96})";
    answer["headers"]["X-Business-Use-Case-Usage"] = R"({"1":[{"call_count":5}]})";
    answer["headers"]["X-Other"] = "ignored";
    FakeProvider::script(answer);
    CredRequest request;
    ASSERT_TRUE(request.SetURL(FakeProvider::httpsUrl() + "/facebook/me"));
    // A 429 fails the request when success is required, and the headers must still be available
    // then, because a throttled answer is just when a caller needs them.
    EXPECT_FALSE(request.Process(true, 0));
    KOVA::AnswerHeaders headers = KOVA::CredRequestAccess::takeHeaders(request);
    EXPECT_EQ(headers.retryAfter, "120");
    EXPECT_EQ(headers.appUsage, R"({"call_count":96})");
    EXPECT_EQ(headers.businessUseCaseUsage, R"({"1":[{"call_count":5}]})");

    // The same object is used again, and /echo sends none of these headers. Values left from the
    // first answer would make a normal answer look throttled.
    ASSERT_TRUE(request.SetURL(FakeProvider::httpsUrl() + "/echo"));
    ASSERT_TRUE(request.Process(true, 0));
    headers = KOVA::CredRequestAccess::takeHeaders(request);
    EXPECT_EQ(headers.retryAfter, "");
    EXPECT_EQ(headers.appUsage, "");
}

TEST_F(CredRequestTest, UnsafeHeadersAreRefusedBeforeConnecting) {
    // A CR, LF or NUL in a value could end the header line early, and "v\r\nX-Injected: 1" would
    // add a header of its own. One bad member refuses the whole object, even next to a valid one.
    // The last three rows are not objects at all: a string, an array and null.
    const std::vector<Json::Value> refused = {
        object({{"X-Cr", "a\rb"}}),
        object({{"X-Lf", "a\nb"}}),
        object({{"X-Nul", Json::Value(std::string("a\0b", 3))}}),
        object({{"X-Ok", "fine"}, {"X-Inject", "v\r\nX-Injected: 1"}}),
        object({{"", "v"}}),
        object({{"Bad Name", "v"}}),
        object({{"Bad:Name", "v"}}),
        object({{"Bad\nName", "v"}}),
        object({{"X-\xC3\xA9", "v"}}),
        object({{"X-Array", Json::Value(Json::arrayValue)}}),
        object({{"X-Object", Json::Value(Json::objectValue)}}),
        object({{"X-Null", Json::Value()}}),
        Json::Value("X-Not-An-Object: v"),
        Json::Value(Json::arrayValue),
        Json::Value(),
    };
    for (const Json::Value& headers : refused) {
        SCOPED_TRACE(headers.toStyledString());
        CredRequest r;
        ASSERT_TRUE(r.SetURL(FakeProvider::httpUrl() + "/echo"));
        EXPECT_FALSE(r.AddHeader(headers));
        EXPECT_EQ(r.GetError(), KOVA::CRED_ERR_INVALID_HEADER);
        // The refusal has to last until Process, which must not send the request without its
        // headers: the URL is valid and the fake is listening, so only the remembered error stops
        // it.
        const Outcome o = run(r);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, KOVA::CRED_ERR_INVALID_HEADER);
        EXPECT_EQ(o.status, 0);
    }
    expectNothingSent();
}

// ------------------------------------------------------------------ forms

TEST_F(CredRequestTest, FormFieldsArriveExactly) {
    // Each value breaks if it is sent without encoding: "a&b" would split into two fields, "a+b"
    // would arrive as "a b", and the %25 in "100%25%" would be decoded to a plain percent sign.
    // Names need the same care, as the one with blanks and signs shows.
    const Json::Value fields = object({
        {"plain", "abc"},
        {"amp", "a&b"},
        {"eq", "a=b"},
        {"plus", "a+b"},
        {"percent", "100%25%"},
        {"space", "a b"},
        {"quotes", "\"'"},
        {"utf8", "\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC"},
        {"empty", ""},
        {"name & = +", "x"},
        {"token", "ya29.a0-b_c~d/e"},
    });
    CredRequest r;
    ASSERT_TRUE(r.SetURL(FakeProvider::httpsUrl() + "/echo"));
    ASSERT_TRUE(r.AddPostParam(fields));
    const Outcome o = run(r);
    ASSERT_TRUE(o.ok) << KOVA::CredRequestErrorName(o.error);

    const Json::Value seen = onlyRequest();
    EXPECT_EQ(seen["method"].asString(), "POST");
    EXPECT_EQ(seen["headers"]["content-type"].asString(), "application/x-www-form-urlencoded");
    // Compares the decoded form as a whole, so a field that is missing, added or changed fails the
    // test, which separate checks by name would not all notice.
    EXPECT_EQ(seen["form"], fields) << seen["body"].asString();
}

// The method: DELETE (with or without a form as its body), an explicit POST
// without fields, GET as the default; any other is refused before connecting.
TEST_F(CredRequestTest, MethodsAndTheRequestCount) {
    // "method" is what SetMethod is given and "sent" is what the server must see. They differ in
    // one row only, GET with a form.
    struct Case {
        const char* method;
        bool form;
        const char* sent;
        const char* body;
    } const cases[] = {
        {"DELETE", false, "DELETE", ""}, {"DELETE", true, "DELETE", "k=v"},
        {"POST", false, "POST", ""},     {"GET", false, "GET", ""},
        {"GET", true, "POST", "k=v"}, // the form still makes it a POST
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.form ? " with a form" : ""));
        FakeProvider::clearRequests();
        // The count goes on across requests, including those of earlier tests in this process, so
        // only the difference from here means anything.
        const unsigned long before = CredRequest::RequestsSent();
        CredRequest r;
        ASSERT_TRUE(r.SetURL(FakeProvider::httpsUrl() + "/echo"));
        ASSERT_TRUE(r.SetMethod(c.method));
        if (c.form) {
            ASSERT_TRUE(r.AddPostParam(object({{"k", "v"}})));
        }
        ASSERT_TRUE(run(r).ok);
        EXPECT_EQ(CredRequest::RequestsSent(), before + 1);
        const Json::Value seen = onlyRequest();
        EXPECT_EQ(seen["method"].asString(), c.sent);
        EXPECT_EQ(seen["body"].asString(), c.body);
    }
    // The next request on the thread's handle is a plain GET again.
    FakeProvider::clearRequests();
    EXPECT_TRUE(get(FakeProvider::httpsUrl() + "/echo").ok);
    EXPECT_EQ(onlyRequest()["method"].asString(), "GET");

    FakeProvider::clearRequests();
    const unsigned long before = CredRequest::RequestsSent();
    // Method names are matched exactly: "delete" in lower case is refused although "DELETE" is
    // accepted. The row with a line break would otherwise write a header of its own into the
    // request.
    for (const char* refused : {"PUT", "delete", "GET\r\nX-Injected: 1", ""}) {
        CredRequest r;
        ASSERT_TRUE(r.SetURL(FakeProvider::httpsUrl() + "/echo"));
        EXPECT_FALSE(r.SetMethod(refused)) << refused;
        EXPECT_FALSE(r.Process(true, 0));
        EXPECT_EQ(r.GetError(), KOVA::CRED_ERR_INVALID_METHOD);
    }
    // Refused requests are not counted as sent. The recorder below confirms it from the server's
    // side.
    EXPECT_EQ(CredRequest::RequestsSent(), before);
    EXPECT_EQ(FakeProvider::requests().size(), 0u);
}

TEST_F(CredRequestTest, InvalidFormsAreRefusedBeforeConnecting) {
    // The values must be strings and the whole must be an object, so null is refused too and does
    // not stand for a form without fields. One bad member refuses the form even when another is
    // valid.
    const std::vector<Json::Value> refused = {
        object({{"ok", "v"}, {"list", Json::Value(Json::arrayValue)}}),
        object({{"object", Json::Value(Json::objectValue)}}),
        object({{"null", Json::Value()}}),
        Json::Value("a=b"),
        Json::Value(Json::arrayValue),
        Json::Value(),
    };
    for (const Json::Value& fields : refused) {
        SCOPED_TRACE(fields.toStyledString());
        CredRequest r;
        ASSERT_TRUE(r.SetURL(FakeProvider::httpUrl() + "/echo"));
        EXPECT_FALSE(r.AddPostParam(fields));
        EXPECT_EQ(r.GetError(), KOVA::CRED_ERR_INVALID_FORM);
        // As with headers, the error outlives AddPostParam. Otherwise Process would send a GET
        // without the form, which the server would answer with success.
        const Outcome o = run(r);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, KOVA::CRED_ERR_INVALID_FORM);
    }
    expectNothingSent();
}

// ------------------------------------------------------------------ connections

TEST_F(CredRequestTest, ObjectsOnOneThreadShareTheConnectionNotTheirOptions) {
    EXPECT_TRUE(get(FakeProvider::httpsUrl() + "/echo").ok);
    {
        // Ends before the third request, so a connection still open then belongs to the thread and
        // not to the object that used it.
        CredRequest post;
        ASSERT_TRUE(post.SetURL(FakeProvider::httpsUrl() + "/echo"));
        ASSERT_TRUE(post.AddHeader(object({{"X-Only-Here", "1"}})));
        ASSERT_TRUE(post.AddPostParam(object({{"field", "value"}})));
        EXPECT_TRUE(post.Process(true, 0));
    }
    EXPECT_TRUE(get(FakeProvider::httpsUrl() + "/echo").ok);

    const Json::Value seen = FakeProvider::requests();
    // Fatal, because the lines below read the requests by position and rely on them being recorded
    // in the order they were sent.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1u]["method"].asString(), "POST");
    EXPECT_EQ(seen[0u]["connection"], seen[1u]["connection"]);
    EXPECT_EQ(seen[1u]["connection"], seen[2u]["connection"]);
    // The POST's header and body stay with the object that set them.
    EXPECT_EQ(seen[2u]["method"].asString(), "GET");
    EXPECT_FALSE(seen[2u]["headers"].isMember("x-only-here"));
    EXPECT_EQ(seen[2u]["body"].asString(), "");
}

TEST_F(CredRequestTest, EachThreadKeepsItsOwnConnection) {
    constexpr int kThreads = 4;
    constexpr int kEach = 3;
    const auto requestsAs = [](const std::string& who) {
        for (int i = 0; i < kEach; ++i) {
            const Outcome o =
                getWithHeaders(FakeProvider::httpsUrl() + "/echo", object({{"X-Who", who}}));
            EXPECT_TRUE(o.ok) << who << ": " << KOVA::CredRequestErrorName(o.error);
        }
    };
    // Runs before the threads start, so this thread's connection is already open and idle. If
    // connections were shared between threads, the new ones could be given this one.
    requestsAs("main");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(requestsAs, "thread" + std::to_string(t));
    for (std::thread& t : threads)
        t.join();

    // Collects for each sender the connections its requests came in on. The X-White name is the
    // only way to tell the senders apart, as the recorder mixes their requests in order of
    // arrival.
    std::map<std::string, std::set<Json::Int64>> connections;
    for (const Json::Value& request : FakeProvider::requests()) {
        connections[request["headers"]["x-who"].asString()].insert(request["connection"].asInt64());
    }
    ASSERT_EQ(connections.size(), static_cast<size_t>(kThreads + 1));
    std::set<Json::Int64> all;
    for (const auto& who : connections) {
        EXPECT_EQ(who.second.size(), 1u) << who.first << " changed connections";
        all.insert(who.second.begin(), who.second.end());
    }
    // Every set holds one connection, so five senders make five different ones in total. If two
    // threads had shared one, the sum would be four.
    EXPECT_EQ(all.size(), connections.size()) << "two threads shared a connection";
}

TEST_F(CredRequestTest, ForkedChildDoesNotTouchTheParentsConnection) {
    const std::string url = FakeProvider::httpsUrl() + "/echo";
    EXPECT_TRUE(getWithHeaders(url, object({{"X-Who", "parent"}})).ok);
    // After fork() both processes hold the same open socket and a copy of the same TLS state. If
    // the child wrote on it, the parent's next use would no longer match what the server expects,
    // so the child has to open its own.
    kova_test::expectInChild([&] {
        const Outcome o = getWithHeaders(url, object({{"X-Who", "child"}}));
        EXPECT_TRUE(o.ok) << KOVA::CredRequestErrorName(o.error);
    });
    // Shows that the parent's connection survived the child, including the child's exit: a TLS
    // goodbye sent by the child on the shared socket would have closed it for the parent as well.
    EXPECT_TRUE(getWithHeaders(url, object({{"X-Who", "parent"}})).ok);

    const Json::Value seen = FakeProvider::requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1u]["headers"]["x-who"].asString(), "child");
    EXPECT_NE(seen[1u]["connection"], seen[0u]["connection"]);
    EXPECT_EQ(seen[2u]["connection"], seen[0u]["connection"]);
}

// The memory a parent kept for its next answer is the child's own copy after
// fork(): the child's answer is written into it whole, and neither process's
// answer carries bytes of the other's.
TEST_F(CredRequestTest, ForkedChildWritesItsAnswerIntoItsOwnMemory) {
    const std::string echo = FakeProvider::httpsUrl() + "/echo";
    // Fills the memory kept by this thread before the fork. 70000 bytes is below the limit of
    // 262144, so it is kept and the child starts with a copy of it.
    EXPECT_EQ(get(FakeProvider::httpsUrl() + "/bytes/70000").body.size(), 70000u);
    ASSERT_GE(KOVA::CredRequestAccess::keptBodyCapacity(), 70000u);
    kova_test::expectInChild([&] {
        const Outcome o = getWithHeaders(echo, object({{"X-Who", "child"}}));
        EXPECT_TRUE(o.ok) << KOVA::CredRequestErrorName(o.error);
        EXPECT_EQ(parse(o.body)["headers"]["x-who"].asString(), "child");
        // The child's short answer goes into memory that held the 70000 bytes before. This looks
        // for text of that older body, which would show up if the length were not reset.
        EXPECT_EQ(o.body.find("0123456789abcdef"), std::string::npos);
    });
    const Outcome o = getWithHeaders(echo, object({{"X-Who", "parent"}}));
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(parse(o.body)["headers"]["x-who"].asString(), "parent");
}

TEST_F(CredRequestTest, LoopbackRequestsBypassProxies) {
    // A proxy that refuses every connection: a request that goes through it fails.
    EnvOverride env;
    const std::string proxy = FakeProvider::closedUrl();
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        // A closed port stands in for the proxy, so going through it fails with a connection
        // error. libcurl reads http_proxy in lower case only, so setting HTTP_PROXY as well would
        // change nothing.
        env.set(name, proxy.c_str());
    }
    // A no_proxy that already names loopback would bypass the proxy by itself, and the test would
    // pass without the library doing anything.
    env.set("no_proxy", nullptr);
    env.set("NO_PROXY", nullptr);
    for (const std::string& base : {FakeProvider::httpUrl(), FakeProvider::httpsUrl()}) {
        const Outcome o = get(base + "/echo");
        EXPECT_TRUE(o.ok) << base << ": " << KOVA::CredRequestErrorName(o.error);
    }
}

// ------------------------------------------------------------------ names

TEST_F(CredRequestTest, ErrorNames) {
    // The numbers are written out and not taken from the constants, so changing the value of a
    // constant fails here. -1 and 17 lie just outside the known range of 0 to 16 and must give a
    // name too, not null or a read past a table.
    const std::vector<std::pair<int, const char*>> names = {
        {0, "CRED_ERR_NONE"},
        {1, "CRED_ERR_INVALID_URL"},
        {2, "CRED_ERR_NO_URL"},
        {3, "CRED_ERR_INVALID_HEADER"},
        {4, "CRED_ERR_INVALID_FORM"},
        {5, "CRED_ERR_CONNECT"},
        {6, "CRED_ERR_TLS"},
        {7, "CRED_ERR_TIMEOUT"},
        {8, "CRED_ERR_TOO_LARGE"},
        {9, "CRED_ERR_TRANSFER"},
        {10, "CRED_ERR_HTTP_CLIENT"},
        {11, "CRED_ERR_HTTP_SERVER"},
        {12, "CRED_ERR_HTTP_STATUS"},
        {13, "CRED_ERR_OUT_OF_MEMORY"},
        {14, "CRED_ERR_TOKEN_REFUSED"},
        {15, "CRED_ERR_INTERNAL"},
        {16, "CRED_ERR_INVALID_METHOD"},
        {-1, "CRED_ERR_UNKNOWN"},
        {17, "CRED_ERR_UNKNOWN"},
        {7001, "CRED_ERR_UNKNOWN"},
    };
    for (const auto& n : names)
        EXPECT_STREQ(KOVA::CredRequestErrorName(n.first), n.second) << n.first;
}

} // namespace
