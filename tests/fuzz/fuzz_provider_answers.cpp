// Provider answers of every kind, fed through the scripted web request
// component: no crash, every result in its documented shape, no secret in
// the log, a stored record deleted (7005) only on a definite refusal, and
// every parser the library reads answers with agreeing with Json::Reader.
//
// Input: a first line "<call> <answer> <answer>...", then the answers'
// bodies, separated by lines "~~~". An answer is an HTTP status, or "cut"
// (the connection broke after a 200 status line), "timeout" or "down".
// Calls: fb-check fb-profile fb-friends g-check g-refresh g-profile g-friends.
// The road (classic or current) is the api_mode setting of the run.

#include "fuzz_check.h"
#include "json_parsers.h"
#include "scripted_credrequest.h"

#include "kova_credrequest.h"
#include "kova_socialaccount.h"

#include "json_util.h"
#include "syslog_capture.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kAccessFacebook = "EAABfuzzSecretAccessToken";
const char* const kAccessGoogle = "ya29.fuzzSecretAccessToken";
const char* const kRefresh = "1//fuzzSecretRefreshToken";
const char* const kClientId = "fuzz-secret-client-id";
const char* const kClientSecret = "fuzz-secret-client-secret";
const char* const kFacebookBase = "http://127.0.0.1/fb/";
const char* const kGoogleBase = "http://127.0.0.1/g/";

struct Input {
    std::string call;
    std::vector<kova_fuzz::Answer> answers;
};

Input readInput(const std::string& data) {
    Input in;
    const auto eol = data.find('\n');
    std::istringstream line(data.substr(0, eol));
    line >> in.call;
    std::string word;
    while (line >> word && in.answers.size() < 4) {
        kova_fuzz::Answer a;
        if (word == "cut") {
            a.transportError = KOVA::CRED_ERR_TRANSFER;
        } else if (word == "timeout") {
            a.transportError = KOVA::CRED_ERR_TIMEOUT;
        } else if (word == "down") {
            a.transportError = KOVA::CRED_ERR_CONNECT;
        } else {
            a.status = std::strtol(word.c_str(), nullptr, 10);
        }
        in.answers.push_back(a);
    }
    std::string rest = eol == std::string::npos ? std::string() : data.substr(eol + 1);
    for (kova_fuzz::Answer& a : in.answers) {
        const auto sep = rest.find("\n~~~\n");
        a.body = rest.substr(0, sep);
        rest = sep == std::string::npos ? std::string() : rest.substr(sep + 5);
        if (a.transportError != 0) a.body.clear();
    }
    return in;
}

bool refusedToken(const kova_fuzz::Answer& a) {
    if (a.transportError != 0) return false;
    if (a.status == 401) return true;
    Json::Value v;
    if (!kova_fuzz::referenceParse(a.body, v)) return false;
    const Json::Value& code = kova::member(kova::member(v, "error"), "code");
    return code.isInt() && code.asInt() == 190;
}

// The token endpoint's definite refusal of a refresh token: the only answer
// on which the user's stored record may go.
bool definiteRefusal(const kova_fuzz::Answer& a) {
    if (a.transportError != 0) return false;
    Json::Value v;
    const bool object = kova_fuzz::referenceParse(a.body, v) && v.isObject();
    if (a.status >= 400 && a.status <= 499 && a.status != 408 && a.status != 429) {
        const std::string error = object ? kova::memberString(v, "error") : std::string();
        return error != "invalid_client" && error != "unauthorized_client" &&
               error != "unsupported_grant_type";
    }
    return a.status >= 200 && a.status <= 299 && object && v.isMember("error");
}

bool isErrorResult(const Json::Value& result) {
    return result.isObject() && result.size() == 1 && result["error"].isIntegral();
}

void checkProfile(bool ok, const Json::Value& result, const std::string& base) {
    if (!ok) {
        FUZZ_CHECK(isErrorResult(result), "failed profile: %s", result.toStyledString().c_str());
        return;
    }
    FUZZ_CHECK(result.isObject() && result.size() == 3, "profile members");
    for (const char* key : {"id", "name", "pic"})
        FUZZ_CHECK(result[key].isString(), "profile %s", key);
    if (!base.empty()) FUZZ_CHECK(result["pic"].asString().rfind(base, 0) == 0, "Facebook pic");
}

void checkFriends(bool ok, const Json::Value& result, const kova_fuzz::Answer* last,
                  bool google) {
    if (!ok) {
        if (isErrorResult(result)) return;
        // Otherwise the provider's own answer, as it came.
        Json::Value answer;
        FUZZ_CHECK(last != nullptr && kova_fuzz::referenceParse(last->body, answer) &&
                       result == answer,
                   "failed friend list is neither an error nor the answer");
        return;
    }
    FUZZ_CHECK(result.isObject() && result["data"].isArray(), "friend list data");
    for (const Json::Value& e : result["data"]) {
        FUZZ_CHECK(e.isObject() && e.size() == 4, "entry members");
        for (const char* key : {"id", "name", "picture"})
            FUZZ_CHECK(e[key].isString(), "entry %s", key);
        FUZZ_CHECK(e["selected"].isBool() && !e["selected"].asBool(), "entry selected");
    }
    FUZZ_CHECK(result.isMember("total"), "friend list total");
    if (google) FUZZ_CHECK(result["next_token"].isString(), "next_token");
}

void checkLog(const std::vector<std::string>& secrets) {
    for (const kova_test::LogLine& line : kova_test::logLines()) {
        for (const std::string& s : secrets)
            FUZZ_CHECK(line.text.find(s) == std::string::npos, "secret in log line: %s",
                       line.text.c_str());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("KOVA_SOCIAL_GOOGLE_CLIENT_ID", kClientId, 1);
    setenv("KOVA_SOCIAL_GOOGLE_CLIENT_SECRET", kClientSecret, 1);
    setenv("KOVA_SOCIAL_GOOGLE_TOKEN_URL", "http://127.0.0.1/token", 1);
    setenv("KOVA_SOCIAL_FACEBOOK_API_URL", kFacebookBase, 1);
    setenv("KOVA_SOCIAL_GOOGLE_API_URL", kGoogleBase, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Input in = readInput(std::string(reinterpret_cast<const char*>(data), size));
    const bool google = in.call.rfind("g-", 0) == 0;
    if (!google && in.call.rfind("fb-", 0) != 0) return 0;
    kova_test::clearLog();
    kova_fuzz::script(in.answers);

    std::unique_ptr<KOVA::SocialAccount> account(
        google ? static_cast<KOVA::SocialAccount*>(new KOVA::Google())
               : static_cast<KOVA::SocialAccount*>(new KOVA::Facebook()));
    Json::Value record;
    record["uid"] = "fuzz-user";
    record["access_token"] = google ? kAccessGoogle : kAccessFacebook;
    record["refresh_token"] = kRefresh;
    record["social_id"] = "fuzz-social-id";
    account->init(record);
    const std::string oldAccess = account->_accessToken;
    std::vector<std::string> secrets = {kAccessFacebook, kAccessGoogle, kRefresh, kClientId,
                                        kClientSecret};

    Json::Value result;
    const std::string call = in.call.substr(google ? 2 : 3);
    if (call == "check") {
        const bool ok = account->isTokenValid();
        const std::vector<kova_fuzz::SentRequest>& sent = kova_fuzz::sent();
        // The refresh is the one request with a form; its answer follows the probe's.
        std::size_t refresh = sent.size();
        for (std::size_t i = 0; i < sent.size(); ++i) {
            if (!sent[i].form.isNull()) refresh = std::min(refresh, i);
        }
        if (!ok) {
            const int error = account->getError();
            FUZZ_CHECK(error == WEBAPI_SOCIAL_ERR_TOKEN_INVALID ||
                           error == WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
                       "check error %d", error);
            FUZZ_CHECK(account->_accessToken == oldAccess, "failed check changed the token");
            if (error == WEBAPI_SOCIAL_ERR_TOKEN_INVALID) {
                if (google) {
                    FUZZ_CHECK(refresh < sent.size() && refresh < in.answers.size() &&
                                   definiteRefusal(in.answers[refresh]),
                               "7005 (the record is deleted) without a definite refusal, "
                               "refresh status %ld",
                               refresh < in.answers.size() ? in.answers[refresh].status : 0L);
                } else {
                    FUZZ_CHECK(!in.answers.empty() && refusedToken(in.answers[0]),
                               "7005 without a refused token");
                }
            }
        } else if (account->_accessToken != oldAccess) {
            FUZZ_CHECK(google && !account->_accessToken.empty(), "renewed to an empty token");
            if (account->_accessToken.size() >= 8) secrets.push_back(account->_accessToken);
        }
    } else if (call == "refresh" && google) {
        std::string renewed = "unchanged";
        const bool ok = static_cast<KOVA::Google&>(*account).refreshToken(kRefresh, renewed);
        FUZZ_CHECK(ok ? !renewed.empty() && renewed != "unchanged" : renewed == "unchanged",
                   "refreshToken result and token disagree");
        if (ok && renewed.size() >= 8) secrets.push_back(renewed);
    } else if (call == "profile") {
        const bool ok = account->getUserInfo("50", result);
        checkProfile(ok, result, google ? std::string() : std::string(kFacebookBase));
    } else if (call == "friends") {
        const bool ok = account->getFriendList(result);
        const std::size_t n = kova_fuzz::sent().size();
        const kova_fuzz::Answer* last = n > 0 && n <= in.answers.size() ? &in.answers[n - 1] : nullptr;
        checkFriends(ok, result, last, google);
    } else {
        return 0;
    }
    for (const kova_fuzz::Answer& a : in.answers)
        if (a.transportError == 0) kova_fuzz::expectParsersAgree(a.body);
    checkLog(secrets);
    return 0;
}
