// Linking from an authorization code with PKCE against the fake provider:
// the consent page's URL, the consent (the fake redirects at once with a
// code bound to the challenge), the code's exchange and the link after it,
// and the refusals. No code, verifier or secret reaches a log line.

#include "lifecycle_support.h"
#include "throttle.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using kova_test::FakeProvider;
using kova_test::now;
using kova_test::storedRecord;
using Factory = KOVA::SocialAccountFactory;
using Params = std::vector<std::pair<std::string, std::string>>;

// Walks a code link from consent page to stored record and checks each step from outside the
// library. authorization gets the URL, state and verifier, consent fetches that URL and returns
// the redirect, codeFor takes the code out of it, and codeRequest wraps code and verifier for
// linkFromCode. The tests then read the fake provider's recorded requests, the stored record and
// the log. Where requests are counted after a consent, the record of them is cleared in between.
// Some failure tests script the token path or use made-up codes instead of a consent.
const std::string kClientId = "123456789012-fakeclientid.apps.googleusercontent.com";
const std::string kClientSecret = "fake_client_secret_24chr";
const std::string kAppId = "1234567890123456";
const std::string kAppSecret = "fake-facebook-app-secret";
// It has a query of its own, which gives the encoding checks of the consent URL something to
// catch. The same text has to come back at the exchange: another redirect_uri gets the code
// refused.
const std::string kRedirect = "https://files.example/social/callback?from=link";
const std::string kTokenPath = "/google/o/oauth2/token";
const std::string kGraphToken = "/facebook/v26.0/oauth/access_token";

std::string unescaped(const std::string& text) {
    int length = 0;
    // libcurl reports the decoded length, so an encoded zero byte does not cut the text short, and
    // it leaves a + as it is. An input length of 0 makes it measure the text itself, which still
    // gives an empty result for an empty std::string. The buffer is libcurl's and goes back
    // through curl_free.
    char* raw = curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length);
    std::string out(raw, static_cast<std::size_t>(length));
    curl_free(raw);
    return out;
}

// A query's parameters in their order, decoded.
Params queryOf(const std::string& url) {
    Params params;
    const std::size_t q = url.find('?');
    std::string query = q == std::string::npos ? std::string() : url.substr(q + 1);
    std::size_t start = 0;
    while (start < query.size()) {
        // The last field has no & after it, so npos is brought down to the size. For a=1&b=2 after
        // the ?, the first field ends at 3 and the second starts at 4 and ends at 7; start then
        // becomes 8 and the loop stops.
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string field = query.substr(start, end - start);
        const std::size_t eq = field.find('=');
        // Splitting comes before decoding, so an encoded & or = inside a value cannot split it.
        params.emplace_back(field.substr(0, eq), unescaped(field.substr(eq + 1)));
        start = end + 1;
    }
    return params;
}

std::string paramOf(const Params& params, const std::string& name) {
    for (const auto& p : params)
        if (p.first == name) return p.second;
    return std::string();
}

std::string s256(const std::string& verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
    // A SHA-256 digest of 32 bytes takes 44 base64 characters and a closing zero byte, so 64 is
    // enough. The one = of padding is dropped below, leaving the 43 characters of a PKCE
    // challenge, and + and / become - and _.
    unsigned char text[64] = {};
    const int n = EVP_EncodeBlock(text, digest, static_cast<int>(length));
    std::string out(reinterpret_cast<char*>(text), static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    for (char& c : out)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

bool base64urlText(const std::string& text) {
    return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                  "0123456789-_") == std::string::npos;
}

struct EasyCleanup {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

// The user agrees on the consent page: the page's redirect, as the browser
// would follow it. Plain libcurl, apart from the library.
std::string consent(const std::string& url) {
    std::unique_ptr<CURL, EasyCleanup> h(curl_easy_init());
    const std::string ca = std::getenv("KOVA_SOCIAL_CA_FILE");
    curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(h.get(), CURLOPT_CAINFO, ca.c_str());
    // An empty proxy switches proxies off, including one named in the environment, so the request
    // goes to the URL's host directly.
    curl_easy_setopt(h.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, 10L);
    // The page's body is dropped, but its full size must be returned or libcurl takes it for a
    // write error. The + turns the lambda into a plain function pointer, which a variadic call
    // such as curl_easy_setopt needs.
    curl_easy_setopt(
        h.get(), CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
    EXPECT_EQ(curl_easy_perform(h.get()), CURLE_OK);
    long status = 0;
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
    // libcurl does not follow redirects unless told to, so the 302 itself is seen and the
    // redirect's target is not contacted.
    EXPECT_EQ(status, 302);
    char* location = nullptr;
    curl_easy_getinfo(h.get(), CURLINFO_REDIRECT_URL, &location);
    // The address belongs to the curl handle, so it is copied into the returned string before the
    // handle is closed. Without a redirect the pointer is null and the result empty.
    return location != nullptr ? location : "";
}

Json::Value authorization(const std::string& type, const std::string& redirect = kRedirect) {
    Json::Value request(Json::objectValue);
    request["social_type"] = type;
    request["redirect_uri"] = redirect;
    Json::Value result;
    EXPECT_TRUE(Factory::authorizationUrl(request, result)) << kova_test::text(result);
    return result;
}

Json::Value codeRequest(const std::string& uid, const std::string& type, const std::string& code,
                        const std::string& verifier, const std::string& redirect = kRedirect) {
    Json::Value request(Json::objectValue);
    request["uid"] = uid;
    request["social_type"] = type;
    request["code"] = code;
    request["redirect_uri"] = redirect;
    request["code_verifier"] = verifier;
    return request;
}

// A code the fake handed out for a fresh authorization, with its verifier.
std::pair<std::string, std::string> codeFor(const std::string& type) {
    // Code, state and verifier belong to one authorization: the redirect must bring back the state
    // it was started with, and the code is only good with this verifier.
    const Json::Value started = authorization(type);
    const Params back = queryOf(consent(started["url"].asString()));
    EXPECT_EQ(paramOf(back, "state"), started["state"].asString());
    return {paramOf(back, "code"), started["code_verifier"].asString()};
}

class CodeLink : public kova_test::ProviderTest {
protected:
    // The code, the verifier and every secret stay out of the log.
    void expectQuiet(const std::vector<std::string>& more) {
        std::vector<std::string> secrets = more;
        secrets.push_back(kClientSecret);
        secrets.push_back(kAppSecret);
        expectNotLogged(secrets);
    }
};

TEST_F(CodeLink, GoogleConsentUrlHasExactlyItsParameters) {
    const Json::Value a = authorization("Google");
    const std::string url = a["url"].asString();
    const std::string base = std::getenv("KOVA_SOCIAL_GOOGLE_AUTH_URL");
    ASSERT_EQ(url.rfind(base + "?", 0), 0u) << url;
    const std::string verifier = a["code_verifier"].asString();
    const std::string state = a["state"].asString();
    // A PKCE verifier may have 43 to 128 characters. The 43 of the state is what 32 bytes take in
    // base64url without padding.
    EXPECT_EQ(verifier.size(), 64u);
    EXPECT_EQ(state.size(), 43u);
    EXPECT_TRUE(base64urlText(verifier) && base64urlText(state));
    const Params expected = {
        {"client_id", kClientId},
        {"redirect_uri", kRedirect},
        {"response_type", "code"},
        {"scope", "openid profile https://www.googleapis.com/auth/contacts.readonly"},
        {"access_type", "offline"},
        {"include_granted_scopes", "true"},
        {"prompt", "consent"},
        {"state", state},
        {"code_challenge", s256(verifier)},
        {"code_challenge_method", "S256"},
    };
    // Params is a list of pairs, so a parameter that is extra, repeated or out of order fails too.
    EXPECT_EQ(queryOf(url), expected);
    // Every value percent-encoded: the redirect's own query cannot leak out.
    EXPECT_NE(
        url.find("redirect_uri=https%3A%2F%2Ffiles.example%2Fsocial%2Fcallback%3Ffrom%3Dlink"),
        std::string::npos);
    EXPECT_NE(url.find("scope=openid%20profile%20https%3A"), std::string::npos);
    // Fresh randomness every time; nothing sent.
    const Json::Value b = authorization("Google");
    EXPECT_NE(b["state"], a["state"]);
    EXPECT_NE(b["code_verifier"], a["code_verifier"]);
    EXPECT_EQ(requests().size(), 0u);
}

TEST_F(CodeLink, FacebookDialogUrlHasExactlyItsParameters) {
    const Json::Value a = authorization("Facebook");
    const std::string url = a["url"].asString();
    const std::string base = std::getenv("KOVA_SOCIAL_FACEBOOK_DIALOG_URL");
    ASSERT_EQ(url.rfind(base + "v26.0/dialog/oauth?", 0), 0u) << url;
    const Params expected = {
        {"client_id", kAppId},
        {"redirect_uri", kRedirect},
        {"response_type", "code"},
        {"scope", "public_profile,user_friends"},
        {"state", a["state"].asString()},
        {"code_challenge", s256(a["code_verifier"].asString())},
        {"code_challenge_method", "S256"},
    };
    EXPECT_EQ(queryOf(url), expected);
    EXPECT_NE(url.find("scope=public_profile%2Cuser_friends"), std::string::npos);
}

TEST_F(CodeLink, ConsentUrlRefusals) {
    struct Case {
        const char* type;
        const char* redirect;
        int error; // 0: accepted
    } const cases[] = {
        {"Google", "http://127.0.0.1:8080/callback", 0},
        {"Google", "http://localhost/callback", 0},
        {"Facebook", "http://[::1]:9/cb", 0},
        {"Google", "http://files.example/callback", 7001},
        {"Facebook", "ftp://files.example/callback", 7001},
        {"Google", "", 7001},
        {"Google", "not a url", 7001},
        {"Twitter", "https://files.example/callback", 7007},
    };
    // Plain http passes only for the loopback hosts in the table; for files.example it is refused
    // with 7001. An unknown provider gives 7007 even with a good redirect.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.redirect);
        Json::Value request(Json::objectValue);
        request["social_type"] = c.type;
        request["redirect_uri"] = c.redirect;
        Json::Value result;
        EXPECT_EQ(Factory::authorizationUrl(request, result), c.error == 0);
        if (c.error != 0) {
            // The whole object is compared, so a refusal may not carry a url, state or verifier
            // beside the error.
            EXPECT_EQ(result, kova_test::json("{\"error\":" + std::to_string(c.error) + "}"));
            EXPECT_EQ(Factory::getError(), c.error);
        }
    }
    EXPECT_EQ(requests().size(), 0u);
}

TEST_F(CodeLink, GoogleCodeIsExchangedThenLinked) {
    const auto [code, verifier] = codeFor("Google");
    FakeProvider::clearRequests();
    Json::Value result;
    // Taken before the link, so the expiry check below is a lower bound that a slow run cannot
    // break.
    const long long before = now();
    ASSERT_TRUE(Factory::linkFromCode(codeRequest("code-g", "Google", code, verifier), result))
        << kova_test::text(result);
    EXPECT_EQ(result["social_id"], "108234567890123456789");
    EXPECT_GE(result["expires_at"].asInt64(), before + 3599);
    EXPECT_EQ(result["refresh_token_missing"], false);

    const Json::Value sent = requests();
    ASSERT_EQ(sent.size(), 2u) << kova_test::text(sent);
    EXPECT_EQ(sent[0]["method"], "POST");
    EXPECT_EQ(sent[0]["path"], kTokenPath);
    EXPECT_EQ(sent[0]["query"], "");
    Json::Value form(Json::objectValue);
    form["grant_type"] = "authorization_code";
    form["code"] = code;
    form["redirect_uri"] = kRedirect;
    form["client_id"] = kClientId;
    form["client_secret"] = kClientSecret;
    form["code_verifier"] = verifier;
    EXPECT_EQ(sent[0]["form"], form);
    EXPECT_EQ(sent[1]["path"], "/google/tokeninfo");

    const Json::Value record = storedRecord("code-g", "Google");
    EXPECT_EQ(record["access_token"].asString().rfind("ya29.code-", 0), 0u);
    EXPECT_EQ(record["refresh_token"].asString().rfind("1//code-", 0), 0u);
    expectQuiet(
        {code, verifier, record["access_token"].asString(), record["refresh_token"].asString()});
}

TEST_F(CodeLink, FacebookCodeIsExchangedThenLinked) {
    const auto [code, verifier] = codeFor("Facebook");
    FakeProvider::clearRequests();
    Json::Value result;
    ASSERT_TRUE(Factory::linkFromCode(codeRequest("code-fb", "Facebook", code, verifier), result))
        << kova_test::text(result);
    EXPECT_EQ(result["social_id"], "100004321");
    EXPECT_EQ(result["long_lived"], true);
    EXPECT_EQ(result["refresh_token_missing"], false);

    const Json::Value sent = requests();
    ASSERT_EQ(sent.size(), 3u) << kova_test::text(sent);
    EXPECT_EQ(sent[0]["method"], "GET");
    EXPECT_EQ(sent[0]["path"], kGraphToken);
    // Facebook's exchange is a GET, so the secret, code and verifier stand in the URL's query; a
    // logged URL would show them, which expectQuiet checks.
    const Params expected = {{"client_id", kAppId},
                             {"redirect_uri", kRedirect},
                             {"client_secret", kAppSecret},
                             {"code", code},
                             {"code_verifier", verifier}};
    EXPECT_EQ(queryOf("?" + sent[0]["query"].asString()), expected);
    // Then linking's own requests: debug_token, and the long-lived exchange.
    EXPECT_EQ(sent[1]["path"], "/facebook/v26.0/debug_token");
    // Relies on the token under inspection being debug_token's first parameter. It is still the
    // one from the code exchange; the stored one, checked below, is the long-lived token that
    // replaces it.
    EXPECT_EQ(queryOf("?" + sent[1]["query"].asString())[0].second.rfind("EAAB-code-", 0), 0u);
    EXPECT_EQ(sent[2]["path"], kGraphToken);
    EXPECT_EQ(
        storedRecord("code-fb", "Facebook")["access_token"].asString().rfind("EAAB-long-lived-", 0),
        0u);
    expectQuiet({code, verifier});
}

TEST_F(CodeLink, RefusedCodesStoreNothing) {
    for (const char* type : {"Google", "Facebook"}) {
        SCOPED_TRACE(type);
        struct Case {
            const char* what;
            bool wrongVerifier, wrongRedirect, reuse;
        } const cases[] = {
            {"a wrong verifier", true, false, false},
            {"another redirect_uri", false, true, false},
            {"a code used twice", false, false, true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Each case needs its own code, since a used one is refused. The pair is not const
            // because the verifier may be changed.
            auto [code, verifier] = codeFor(type);
            if (c.reuse) {
                Json::Value first;
                // The first use links another uid, so the check for a missing record below
                // concerns the refused one alone.
                ASSERT_TRUE(
                    Factory::linkFromCode(codeRequest("code-once", type, code, verifier), first));
            }
            // The first character changes to another one whatever it was, A to B and anything else
            // to A, so length and alphabet stay valid and only the match fails.
            if (c.wrongVerifier) verifier[0] = verifier[0] == 'A' ? 'B' : 'A';
            const std::string uid = std::string("code-refused-") + type;
            Json::Value result;
            EXPECT_FALSE(Factory::linkFromCode(
                codeRequest(uid, type, code, verifier,
                            c.wrongRedirect ? "https://files.example/other" : kRedirect),
                result));
            EXPECT_EQ(result, kova_test::json(R"({"error":7005})"));
            EXPECT_EQ(Factory::getError(), WEBAPI_SOCIAL_ERR_TOKEN_INVALID);
            EXPECT_TRUE(storedRecord(uid, type).isNull());
            expectQuiet({code, verifier});
        }
    }
}

TEST_F(CodeLink, EmptyMembersSendNothing) {
    const Json::Value full = codeRequest("code-empty", "Google", "4/abc", "v", kRedirect);
    for (const char* member : {"uid", "code", "redirect_uri", "code_verifier"}) {
        SCOPED_TRACE(member);
        Json::Value request = full;
        request[member] = "";
        Json::Value result;
        EXPECT_FALSE(Factory::linkFromCode(request, result));
        EXPECT_EQ(result, kova_test::json(R"({"error":7001})"));
        // A missing member has to be refused like an empty one. social_type is not in this loop;
        // an unknown one has its own error, 7007, checked below.
        request.removeMember(member);
        EXPECT_FALSE(Factory::linkFromCode(request, result));
        EXPECT_EQ(Factory::getError(), WEBAPI_SOCIAL_ERR_BAD_REQUEST);
    }
    Json::Value other = full;
    other["social_type"] = "Twitter";
    Json::Value result;
    EXPECT_FALSE(Factory::linkFromCode(other, result));
    EXPECT_EQ(result, kova_test::json(R"({"error":7007})"));
    EXPECT_EQ(requests().size(), 0u);
}

// Google hands out a refresh token only at the first consent: a code grant
// without one says so, unless the stored link of the same account keeps one.
TEST_F(CodeLink, RefreshTokenMissing) {
    const std::string uid = "code-no-refresh";
    for (const bool alreadyLinked : {false, true}) {
        SCOPED_TRACE(alreadyLinked ? "a re-link keeps the stored one" : "a first link");
        if (alreadyLinked) {
            const auto [code, verifier] = codeFor("Google");
            Json::Value first;
            ASSERT_TRUE(
                Factory::linkFromCode(codeRequest(uid + "-kept", "Google", code, verifier), first));
        }
        const std::string who = alreadyLinked ? uid + "-kept" : uid;
        // Scripted only after the first link, which needs the fake's own answer with a refresh
        // token. With the answer scripted, the made-up code 4/again needs no consent.
        FakeProvider::script(kTokenPath, 200,
                             kova_test::json(R"({"access_token":"ya29.again","expires_in":3599,)"
                                             R"("token_type":"Bearer"})"));
        Json::Value result;
        ASSERT_TRUE(Factory::linkFromCode(codeRequest(who, "Google", "4/again", "v-again"), result))
            << kova_test::text(result);
        // A first link stores no refresh token and says so. The re-link gets none either, but the
        // stored one is kept, so the flag is false and the record's token is not empty.
        EXPECT_EQ(result["refresh_token_missing"], !alreadyLinked);
        EXPECT_EQ(storedRecord(who, "Google")["refresh_token"].asString().empty(), !alreadyLinked);
    }
}

TEST_F(CodeLink, AnExchangeFailureIsNoRefusal) {
    FakeProvider::script(kTokenPath, 503, "busy");
    Json::Value result;
    EXPECT_FALSE(Factory::linkFromCode(codeRequest("code-busy", "Google", "4/busy", "v"), result));
    // 7006 rather than 7005: a busy server says nothing about the code.
    EXPECT_EQ(result, kova_test::json(R"({"error":7006})"));
    // invalid_client blames the client's credentials, not the code, so it ends in 7006 as well.
    FakeProvider::script(kTokenPath, 401, kova_test::json(R"({"error":"invalid_client"})"));
    EXPECT_FALSE(Factory::linkFromCode(codeRequest("code-busy", "Google", "4/busy", "v"), result));
    EXPECT_EQ(result, kova_test::json(R"({"error":7006})"));
    EXPECT_TRUE(kova_test::logContains("token endpoint refused the client"));
    expectQuiet({"4/busy"});
}

TEST_F(CodeLink, AThrottleRefusesTheExchange) {
    ASSERT_TRUE(kova::recordThrottle("Google", "", now() + 120, now()));
    Json::Value result;
    EXPECT_FALSE(Factory::linkFromCode(codeRequest("code-held", "Google", "4/held", "v"), result));
    EXPECT_EQ(result["error"].asInt(), WEBAPI_SOCIAL_ERR_THROTTLED);
    // One second of slack: the clock may tick between recording the throttle for 120 seconds and
    // the refusal.
    EXPECT_GE(result["retry_after"].asInt64(), 119);
    EXPECT_EQ(Factory::getError(), WEBAPI_SOCIAL_ERR_THROTTLED);
    EXPECT_EQ(requests().size(), 0u);
}

} // namespace
