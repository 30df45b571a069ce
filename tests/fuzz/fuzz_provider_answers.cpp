// Provider answers of every kind, fed through the scripted web request
// component: no crash, every result in its documented shape, no secret in
// the log, a stored record deleted (7005) only on a definite refusal, and
// every parser the library reads answers with agreeing with Json::Reader.
// On the current road every result must also equal the one the conventions
// give for that answer (worked out below from Json::Reader's reading of it),
// and every request must be the documented one: the Google token only in the
// Authorization header, appsecret_proof on every Graph request.
//
// Input: a first line "<call> <answer> <answer>...", then the answers'
// bodies, separated by lines "~~~". An answer is an HTTP status, or "cut"
// (the connection broke after a 200 status line), "timeout" or "down";
// "cut:400" and "timeout:400" broke after a 400 status line.
// Calls: fb-check fb-profile fb-friends g-check g-refresh g-profile g-friends.
// A friend list follows its pages while answers are left: each next page is
// asked for with the token the page before gave.
// The road (classic or current) is the api_mode setting of the run.

#include "fuzz_check.h"
#include "json_parsers.h"
#include "scripted_credrequest.h"
#include "url_parts.h"

#include "kova_credrequest.h"
#include "kova_socialaccount.h"
#include "kova_socialaccounthelper.h"

#include "json_util.h"
#include "platform/kovadb.h"
#include "settings.h"
#include "syslog_capture.h"

#include <algorithm>
#include <cctype>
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
const char* const kAppSecret = "fuzz-secret-app-secret";
// HMAC-SHA256 of kAccessFacebook keyed with kAppSecret, by openssl dgst.
const char* const kProof = "8638e41b46445962d566dca6362e411831dae1853962d8cfc6296714d4ab3ef0";
const char* const kFacebookBase = "http://127.0.0.1/fb/";
const char* const kGoogleBase = "http://127.0.0.1/g/";
const char* const kPeopleBase = "http://127.0.0.1/people/";
const char* const kTokenUrl = "http://127.0.0.1/token";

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
        // "cut:400", "timeout:400": the status line had arrived.
        const auto colon = word.find(':');
        const std::string kind = word.substr(0, colon);
        const long seen =
            colon == std::string::npos ? -1 : std::strtol(word.c_str() + colon + 1, nullptr, 10);
        if (kind == "cut") {
            a.transportError = KOVA::CRED_ERR_TRANSFER;
            a.status = seen >= 0 ? seen : 200;
        } else if (kind == "timeout") {
            a.transportError = KOVA::CRED_ERR_TIMEOUT;
            a.status = seen >= 0 ? seen : 0;
        } else if (word == "down") {
            a.transportError = KOVA::CRED_ERR_CONNECT;
            a.status = 0;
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
// on which the user's stored record may go. A whole answer with a status
// that carries a verdict (2xx, 4xx but 408 and 429) and "error":
// "invalid_grant".
bool definiteRefusal(const kova_fuzz::Answer& a) {
    if (a.transportError != 0) return false;
    const bool verdict = (a.status >= 200 && a.status <= 299) ||
                         (a.status >= 400 && a.status <= 499 && a.status != 408 && a.status != 429);
    Json::Value v;
    if (!verdict || !kova_fuzz::referenceParse(a.body, v) || !v.isObject()) return false;
    const Json::Value& error = kova::member(v, "error");
    return error.isString() && error.asString() == "invalid_grant";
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

void checkFriends(bool ok, const Json::Value& result, const kova_fuzz::Answer* last, bool google) {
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

// ------------------------------------------------ the current road's results
//
// What the conventions say each current-road call gives for an answer,
// worked out from Json::Reader's reading of it and nothing of the library's.

// The web request component's number for an answer (as the stand-in gives it).
int componentError(const kova_fuzz::Answer& a) {
    if (a.transportError != 0) return a.transportError;
    if (refusedToken(a)) return KOVA::CRED_ERR_TOKEN_REFUSED;
    if (a.status >= 200 && a.status <= 299) return KOVA::CRED_ERR_NONE;
    return a.status >= 400 && a.status <= 599
               ? (a.status < 500 ? KOVA::CRED_ERR_HTTP_CLIENT : KOVA::CRED_ERR_HTTP_SERVER)
               : KOVA::CRED_ERR_HTTP_STATUS;
}

// A member read as text: arrays, objects and missing members read as "".
std::string text(const Json::Value& object, const char* key) {
    if (!object.isObject() || !object.isMember(key)) return std::string();
    const Json::Value& v = object[key];
    if (v.isNull() || v.isArray() || v.isObject()) return std::string();
    try {
        return v.asString();
    } catch (const std::exception&) {
        return std::string();
    }
}

const Json::Value& at(const Json::Value& object, const char* key) {
    static const Json::Value null;
    return object.isObject() && object.isMember(key) ? object[key] : null;
}

Json::Value errorResult(int n) {
    Json::Value r(Json::objectValue);
    r["error"] = n;
    return r;
}

struct Outcome {
    bool ok = false;
    Json::Value result;
};

// "people/123" -> "123".
std::string personIdOf(const Json::Value& person) {
    const std::string name = text(person, "resourceName");
    return name.rfind("people/", 0) == 0 ? name.substr(7) : name;
}

// The entry of "names" or "photos" marked primary, else the first.
const Json::Value& primaryOf(const Json::Value& person, const char* key) {
    static const Json::Value null;
    const Json::Value& list = at(person, key);
    if (!list.isArray() || list.empty()) return null;
    for (const Json::Value& entry : list) {
        const Json::Value& primary = at(at(entry, "metadata"), "primary");
        if (primary.isBool() && primary.asBool()) return entry;
    }
    return list[0];
}

Json::Value entry(std::string id, std::string name, std::string picture) {
    Json::Value e(Json::objectValue);
    e["id"] = std::move(id);
    e["name"] = std::move(name);
    e["picture"] = std::move(picture);
    e["selected"] = false;
    return e;
}

Outcome expectedProfile(bool google, const kova_fuzz::Answer& a) {
    Outcome o;
    const int error = componentError(a);
    if (error != KOVA::CRED_ERR_NONE) {
        // Facebook reports a refused token as a failed request; Google as 7005.
        o.result = errorResult(google && error == KOVA::CRED_ERR_TOKEN_REFUSED
                                   ? WEBAPI_SOCIAL_ERR_TOKEN_INVALID
                                   : WEBAPI_SOCIAL_ERR_UNKNOWN);
        return o;
    }
    Json::Value v;
    if (!kova_fuzz::referenceParse(a.body, v) || !(v.isObject() || v.isNull())) {
        // Facebook gives the component's number, which is 0 after a success.
        o.result = errorResult(google ? WEBAPI_SOCIAL_ERR_UNKNOWN : KOVA::CRED_ERR_NONE);
        return o;
    }
    o.ok = true;
    o.result = Json::Value(Json::objectValue);
    if (!google) {
        const std::string id = text(v, "id");
        o.result["id"] = id;
        o.result["name"] = text(v, "name");
        o.result["pic"] =
            std::string(kFacebookBase) + "v26.0/" + id + "/picture?width=50&height=50";
        return o;
    }
    o.result["id"] = personIdOf(v);
    o.result["name"] = text(primaryOf(v, "names"), "displayName");
    std::string pic = text(primaryOf(v, "photos"), "url");
    if (!pic.empty()) {
        const auto query = pic.rfind('?');
        // Google's own size options ("=s100", "=w96-h96-c") at the end of
        // the last segment of a URL without a query give way to "s" and the
        // size; any other URL gets "sz".
        const auto slash = pic.rfind('/');
        const auto equals = pic.rfind('=');
        bool options = query == std::string::npos && equals != std::string::npos &&
                       (slash == std::string::npos || equals > slash) && equals + 1 < pic.size();
        for (std::size_t i = equals + 1; options && i < pic.size(); ++i)
            options = std::isalnum(static_cast<unsigned char>(pic[i])) != 0 || pic[i] == '-';
        if (options)
            pic = pic.substr(0, equals + 1) + "s50";
        else
            pic = query == std::string::npos ? pic + "?sz=50" : pic.substr(0, query + 1) + "sz=50";
    }
    o.result["pic"] = pic;
    return o;
}

Outcome expectedFriends(bool google, const kova_fuzz::Answer& a) {
    Outcome o;
    const int error = componentError(a);
    if (error != KOVA::CRED_ERR_NONE) {
        o.result = errorResult(error);
        return o;
    }
    Json::Value v;
    if (!kova_fuzz::referenceParse(a.body, v) || !v.isObject()) {
        o.result = errorResult(WEBAPI_SOCIAL_ERR_UNKNOWN);
        return o;
    }
    if (v.isMember("error") || (!google && !v.isMember("data"))) {
        o.result = v; // the provider's own answer
        return o;
    }
    o.ok = true;
    Json::Value data(Json::arrayValue);
    const Json::Value& list = at(v, google ? "connections" : "data");
    if (list.isArray()) {
        for (const Json::Value& p : list) {
            data.append(google ? entry(personIdOf(p), text(primaryOf(p, "names"), "displayName"),
                                       text(primaryOf(p, "photos"), "url"))
                               : entry(text(p, "id"), text(p, "name"),
                                       text(at(at(p, "picture"), "data"), "url")));
        }
    }
    o.result = Json::Value(Json::objectValue);
    if (google) {
        o.result["next_token"] = text(v, "nextPageToken");
        const Json::Value& items = at(v, "totalItems");
        o.result["total"] = items.isNull() ? at(v, "totalPeople") : items;
    } else {
        const Json::Value& paging = at(v, "paging");
        o.result["next_token"] =
            text(paging, "next").empty() ? std::string() : text(at(paging, "cursors"), "after");
        const Json::Value& total = at(at(v, "summary"), "total_count");
        o.result["total"] = total.isNull() ? Json::Value(Json::UInt(data.size())) : total;
    }
    o.result["data"] = data;
    return o;
}

void expectOutcome(const char* what, const Outcome& want, bool ok, const Json::Value& result) {
    FUZZ_CHECK(ok == want.ok && result == want.result, "%s: got %s %s, want %s %s", what,
               ok ? "true" : "false", result.toStyledString().c_str(), want.ok ? "true" : "false",
               want.result.toStyledString().c_str());
}

// ------------------------------------------------ the current road's requests

enum class Request { Check, Profile, Friends };

// A Graph request: its versioned path and exactly its own parameters, the
// token and its proof among them; a People API request: its path and
// parameters, no token anywhere in the URL, the token in the one header.
void checkCurrentRequest(bool google, Request kind, const kova_fuzz::SentRequest& r,
                         const std::string& cursor) {
    FUZZ_CHECK(r.form.isNull(), "a provider request with a form");
    const kova_fuzz::UrlParts u = kova_fuzz::urlParts(r.url);
    FUZZ_CHECK(u.parsed && u.scheme == "http" && u.host == "127.0.0.1" && !u.hasFragment &&
                   u.everyParamHasValue,
               "URL %s", r.url.c_str());
    kova_fuzz::Params want;
    std::string path;
    if (google) {
        path =
            kind == Request::Friends ? "/people/v1/people/me/connections" : "/people/v1/people/me";
        want = {{"personFields", kind == Request::Check ? "names" : "names,photos"}};
        if (kind == Request::Friends) want.emplace_back("pageSize", "100");
        if (kind == Request::Friends && !cursor.empty()) want.emplace_back("pageToken", cursor);
        Json::Value headers(Json::objectValue);
        headers["Authorization"] = std::string("Bearer ") + kAccessGoogle;
        FUZZ_CHECK(r.headers == headers, "People API headers %s",
                   r.headers.toStyledString().c_str());
    } else {
        path = kind == Request::Friends ? "/fb/v26.0/me/friends" : "/fb/v26.0/me";
        want = {{"fields", kind == Request::Check     ? "id"
                           : kind == Request::Profile ? "id,name"
                                                      : "id,name,picture"},
                {"access_token", kAccessFacebook},
                {"appsecret_proof", kProof}};
        if (kind == Request::Friends) want.emplace_back("limit", "100");
        if (kind == Request::Friends && !cursor.empty()) want.emplace_back("after", cursor);
        FUZZ_CHECK(r.headers.isNull(), "Graph request with headers");
    }
    FUZZ_CHECK(u.path == path, "path %s", u.path.c_str());
    kova_fuzz::Params got = u.query;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    FUZZ_CHECK(got == want, "query parameters of %s", r.url.c_str());
}

// The refresh: the classic road's POST, its secrets in the form only.
void checkRefreshRequest(const kova_fuzz::SentRequest& r) {
    Json::Value form(Json::objectValue);
    form["client_id"] = kClientId;
    form["client_secret"] = kClientSecret;
    form["refresh_token"] = kRefresh;
    form["grant_type"] = "refresh_token";
    FUZZ_CHECK(r.url == kTokenUrl && r.form == form && r.headers.isNull(), "refresh request %s",
               r.url.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("KOVA_SOCIAL_GOOGLE_CLIENT_ID", kClientId, 1);
    setenv("KOVA_SOCIAL_GOOGLE_CLIENT_SECRET", kClientSecret, 1);
    setenv("KOVA_SOCIAL_GOOGLE_TOKEN_URL", kTokenUrl, 1);
    setenv("KOVA_SOCIAL_FACEBOOK_API_URL", kFacebookBase, 1);
    setenv("KOVA_SOCIAL_GOOGLE_API_URL", kGoogleBase, 1);
    setenv("KOVA_SOCIAL_GOOGLE_PEOPLE_URL", kPeopleBase, 1);
    setenv("KOVA_SOCIAL_FACEBOOK_GRAPH_VERSION", "v26.0", 1);
    setenv("KOVA_SOCIAL_FACEBOOK_APP_SECRET", kAppSecret, 1);
    return 0;
}

namespace {

std::unique_ptr<KOVA::SocialAccount> newAccount(bool google, const std::string& nextToken) {
    std::unique_ptr<KOVA::SocialAccount> account(
        google ? static_cast<KOVA::SocialAccount*>(new KOVA::Google())
               : static_cast<KOVA::SocialAccount*>(new KOVA::Facebook()));
    Json::Value record;
    record["uid"] = "fuzz-user";
    record["access_token"] = google ? kAccessGoogle : kAccessFacebook;
    record["refresh_token"] = kRefresh;
    record["social_id"] = "fuzz-social-id";
    record["next_token"] = nextToken;
    account->init(record);
    return account;
}

// The answer the request at `index` took: none left is a connection that
// could not be made.
kova_fuzz::Answer answerAt(const Input& in, std::size_t index) {
    if (index < in.answers.size()) return in.answers[index];
    kova_fuzz::Answer none;
    none.transportError = KOVA::CRED_ERR_CONNECT;
    return none;
}

void checkCheck(bool google, bool current, const Input& in, KOVA::SocialAccount& account,
                std::vector<std::string>& secrets) {
    const std::string oldAccess = account._accessToken;
    const bool ok = account.isTokenValid();
    const std::vector<kova_fuzz::SentRequest>& sent = kova_fuzz::sent();
    // The refresh is the one request with a form; its answer follows the probe's.
    std::size_t refresh = sent.size();
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (!sent[i].form.isNull()) refresh = std::min(refresh, i);
    }
    if (!ok) {
        const int error = account.getError();
        // Never 7009: each input starts without throttles, and the answer
        // that sets one is handled as before (a rate limit is an outage).
        FUZZ_CHECK(error == WEBAPI_SOCIAL_ERR_TOKEN_INVALID ||
                       error == WEBAPI_SOCIAL_ERR_REQUEST_FAILED,
                   "check error %d", error);
        FUZZ_CHECK(account._accessToken == oldAccess, "failed check changed the token");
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
        } else if (google && refresh < sent.size()) {
            // The converse: a definite refusal is not taken for an outage.
            FUZZ_CHECK(refresh >= in.answers.size() || !definiteRefusal(in.answers[refresh]),
                       "a definite refusal of the refresh token gave 7006");
        }
    } else if (account._accessToken != oldAccess) {
        FUZZ_CHECK(google && !account._accessToken.empty(), "renewed to an empty token");
        if (account._accessToken.size() >= 8) secrets.push_back(account._accessToken);
        if (account._refreshToken != kRefresh && account._refreshToken.size() >= 8)
            secrets.push_back(account._refreshToken);
    }
    if (google) {
        // The whole check, as differences 6 and 9 give it (the same on both roads).
        const kova_fuzz::Answer probe = answerAt(in, 0);
        const kova_fuzz::Answer renewal = answerAt(in, 1);
        Json::Value v;
        const bool renews = componentError(renewal) == KOVA::CRED_ERR_NONE &&
                            kova_fuzz::referenceParse(renewal.body, v) && v.isObject() &&
                            !v.isMember("error") && !text(v, "access_token").empty();
        bool wantOk = true;
        int wantError = 0;
        std::string wantToken = oldAccess;
        std::string wantRefresh = kRefresh;
        switch (componentError(probe)) {
        case KOVA::CRED_ERR_NONE:
            break;
        case KOVA::CRED_ERR_TOKEN_REFUSED:
            wantOk = renews;
            if (renews) {
                wantToken = text(v, "access_token");
                // A rotated refresh token replaces the account's.
                if (!text(v, "refresh_token").empty()) wantRefresh = text(v, "refresh_token");
            }
            wantError = definiteRefusal(renewal) ? WEBAPI_SOCIAL_ERR_TOKEN_INVALID
                                                 : WEBAPI_SOCIAL_ERR_REQUEST_FAILED;
            break;
        default:
            wantOk = false;
            wantError = WEBAPI_SOCIAL_ERR_REQUEST_FAILED;
        }
        const bool sameError = account.getError() == wantError;
        FUZZ_CHECK(ok == wantOk && (ok || sameError) && account._accessToken == wantToken &&
                       account._refreshToken == wantRefresh,
                   "Google check: got %d (%d), want %d (%d)", ok, ok ? 0 : int(account.getError()),
                   wantOk, wantError);
    }
    if (!current) return;
    FUZZ_CHECK(!sent.empty(), "no probe");
    checkCurrentRequest(google, Request::Check, sent[0], std::string());
    // Only a refused probe leads to the refresh, and nothing follows it.
    const bool refused = componentError(answerAt(in, 0)) == KOVA::CRED_ERR_TOKEN_REFUSED;
    FUZZ_CHECK(sent.size() == (google && refused ? 2u : 1u), "%zu requests", sent.size());
    if (sent.size() == 2) checkRefreshRequest(sent[1]);
    if (!google) {
        const int error = componentError(answerAt(in, 0));
        FUZZ_CHECK(ok == (error == KOVA::CRED_ERR_NONE), "Facebook check %d", error);
        if (!ok) {
            FUZZ_CHECK(account.getError() == (error == KOVA::CRED_ERR_TOKEN_REFUSED
                                                  ? WEBAPI_SOCIAL_ERR_TOKEN_INVALID
                                                  : WEBAPI_SOCIAL_ERR_REQUEST_FAILED),
                       "Facebook check error %d", account.getError());
        }
    }
}

} // namespace

namespace {

// Each input is judged on its own answers: a rate-limit answer of an earlier
// input would otherwise hold a throttle over it (the table is shared by every
// process on the database, so it outlives the call that set it). Cleared
// through the library's own connection, whose view of the file it is.
void clearThrottles() {
    DBConnect_tag* conn = nullptr;
    KOVA::SocialAccountHelper helper;
    if (helper.getDBConnection(conn)) KOVADBExecute(conn, "DELETE FROM socialThrottle;", nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Input in = readInput(std::string(reinterpret_cast<const char*>(data), size));
    const bool google = in.call.rfind("g-", 0) == 0;
    if (!google && in.call.rfind("fb-", 0) != 0) return 0;
    const bool current = kova::settings().apiMode == kova::ApiMode::Current;
    kova_test::clearLog();
    clearThrottles();
    kova_fuzz::script(in.answers);

    std::vector<std::string> secrets = {kAccessFacebook, kAccessGoogle, kRefresh,
                                        kClientId,       kClientSecret, kAppSecret};
    const std::string call = in.call.substr(google ? 2 : 3);
    if (call == "check") {
        checkCheck(google, current, in, *newAccount(google, std::string()), secrets);
    } else if (call == "refresh" && google) {
        std::unique_ptr<KOVA::SocialAccount> account = newAccount(google, std::string());
        std::string renewed = "unchanged";
        const bool ok = static_cast<KOVA::Google&>(*account).refreshToken(kRefresh, renewed);
        FUZZ_CHECK(ok ? !renewed.empty() && renewed != "unchanged" : renewed == "unchanged",
                   "refreshToken result and token disagree");
        if (ok && renewed.size() >= 8) secrets.push_back(renewed);
        FUZZ_CHECK(kova_fuzz::sent().size() == 1, "%zu requests", kova_fuzz::sent().size());
        checkRefreshRequest(kova_fuzz::sent()[0]);
    } else if (call == "profile") {
        Json::Value result;
        const bool ok = newAccount(google, std::string())->getUserInfo("50", result);
        checkProfile(ok, result, google ? std::string() : std::string(kFacebookBase));
        if (current) {
            FUZZ_CHECK(kova_fuzz::sent().size() == 1, "%zu requests", kova_fuzz::sent().size());
            checkCurrentRequest(google, Request::Profile, kova_fuzz::sent()[0], std::string());
            expectOutcome("profile", expectedProfile(google, answerAt(in, 0)), ok, result);
        }
    } else if (call == "friends") {
        // Page after page, as a caller does: each asks with the token the one
        // before gave, until a page fails, is the last, or no answer is left.
        std::string cursor;
        for (std::size_t page = 0;; ++page) {
            const std::size_t index = kova_fuzz::sent().size();
            Json::Value result;
            const bool ok = newAccount(google, cursor)->getFriendList(result);
            FUZZ_CHECK(kova_fuzz::sent().size() == index + 1, "page %zu: %zu requests", page,
                       kova_fuzz::sent().size() - index);
            const kova_fuzz::Answer answer = answerAt(in, index);
            checkFriends(ok, result, &answer, google);
            if (current) {
                checkCurrentRequest(google, Request::Friends, kova_fuzz::sent()[index], cursor);
                expectOutcome("friend list", expectedFriends(google, answer), ok, result);
            }
            const Json::Value& next = static_cast<const Json::Value&>(result)["next_token"];
            if (!ok || index + 1 >= in.answers.size() || !next.isString()) break;
            cursor = next.asString();
            if (cursor.empty()) break;
        }
    } else {
        return 0;
    }
    for (const kova_fuzz::Answer& a : in.answers)
        if (a.transportError == 0) kova_fuzz::expectParsersAgree(a.body);
    checkLog(secrets);
    return 0;
}
