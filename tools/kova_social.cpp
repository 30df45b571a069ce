// kova-social: the operator's view of the linked accounts, over the library's
// exported classes. Tokens are never taken from the command line (every local
// user can read it) and never printed: listings show them masked. Exit
// statuses are listed in output.cpp (--help) and the README.

#include "kovasocialaccount.h"

#include "doctor.h"
#include "init.h"
#include "output.h"
#include "probe.h"
#include "provider_side_commands.h"
#include "settings.h"
#include "tokens.h"

#include <CLI/CLI.hpp>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <syslog.h>

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace tool {
namespace {

// How stored tokens are shown: whether there is one, never what it is.
const char* const kMask = "****";

using Account = std::unique_ptr<KOVA::SocialAccount>;

// The values the subcommands share. run binds the parser's options to these members by reference,
// so the object must outlive the parse, and a default here is what a command sees when its option
// is not given. Members such as uid and type serve several commands, of which one runs per call.
struct Options {
    bool json = false;
    bool verbose = false;
    std::string uid;
    std::string type;
    std::string socialId;
    std::string tokensFrom = "-";
    // Kept as text because getUserInfo is handed it as it is; aPictureSize checks the number
    // during the parse.
    std::string size = "100";
    bool all = false;
    std::string message;
    std::string to;
    std::string links;
    bool offline = false;
    bool localOnly = false;
    std::string code; // link --code, with the verifier and redirect URI
    std::string verifier;
    std::string redirectUri;
    std::string callbackKind;
};

// A picture size beyond this is a mistake: providers scale far below it.
constexpr long kMaxPictureSize = 4096;

// Set once by run after the parse. validAccount reads it to decide whether a failed check is worth
// probing the endpoints for.
bool verbose = false;

// Gives readSettings the environment as a plain function to call.
const char* systemGetEnv(const char* name) {
    return std::getenv(name);
}

// Picks the exit status for a library error code and passes the code on to fail for the message. A
// code without a case of its own counts as a provider failure, so callers that know better, such
// as runLink with a store error, must call fail themselves.
int failWithCode(const std::string& command, int code, const std::string& what) {
    int status = EXIT_PROVIDER_FAILED;
    switch (code) {
    case WEBAPI_SOCIAL_ERR_NO_TOKEN:
        status = EXIT_NOT_LINKED;
        break;
    case WEBAPI_SOCIAL_ERR_TOKEN_INVALID:
        status = EXIT_TOKEN_REJECTED;
        break;
    case WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE:
        status = EXIT_UNSUPPORTED_TYPE;
        break;
    default:
        break;
    }
    return fail(command, status, what, code);
}

// A failed check's cause: the endpoints it uses, asked without a token, with
// the web request component's number and name of each that fails.
Json::Value checkCause(const std::string& type) {
    // The settings are read afresh, from the file and the environment, so that the probes use the
    // same kind of input as the library's calls.
    const kova::Settings s =
        kova::readSettings(kova::readSettingsFile(kova::settingsPath()).text, systemGetEnv)
            .settings;
    Json::Value causes(Json::arrayValue);
    for (const Endpoint& e : roadEndpoints(s, type)) {
        const Probe p = probe(e, s);
        // Only endpoints that did not answer are listed. An empty array therefore means that each
        // probed endpoint answered, and validAccount words that case on its own.
        if (p.answered) continue;
        Json::Value cause(Json::objectValue);
        cause["endpoint"] = e.setting;
        cause["url"] = e.url;
        cause["error"] = p.error;
        cause["name"] = KOVA::CredRequestErrorName(p.error);
        // The member is left out when there is no TLS result; the text output tests for its
        // presence.
        if (p.tls && !p.tlsResult.empty()) cause["tls"] = p.tlsResult;
        cause["fix"] = remedy(p.error);
        causes.append(cause);
    }
    return causes;
}

// Whether the token store can be read at all: a broken database is a store
// failure, not an account that is not linked.
bool storeReadable(const std::string& uid) {
    Json::Value request(Json::objectValue);
    request["uid"] = uid;
    Json::Value records;
    KOVA::SocialAccountHelper store;
    // The records are dropped: whether the listing worked is the whole answer. Callers ask after a
    // lookup came back without a token, to tell a missing record from a store that failed.
    return store.listTokens(request, records);
}

int storeFailure(const std::string& command) {
    return fail(command, EXIT_STORE_FAILED,
                "the token store cannot be read (kova-social doctor says why)");
}

// The common start of library requests and of the JSON printed for a pair. It holds no tokens, so
// output built on it shows none unless a caller adds them. next_token appears only when a further
// page is asked for.
Json::Value pairRequest(const Options& o, const std::string& nextToken = "") {
    Json::Value request(Json::objectValue);
    request["uid"] = o.uid;
    request["social_type"] = o.type;
    if (!nextToken.empty()) request["next_token"] = nextToken;
    return request;
}

// A validated account through the factory, or the exit status of its failure.
// "1 provider request", "2 provider requests".
std::string requestsText(unsigned long n) {
    return std::to_string(n) + (n == 1 ? " provider request" : " provider requests");
}

// The account of a valid token, or null with `status` set and the failure
// said. With `requests`, the provider requests the factory took are counted
// there and named in a failure.
Account validAccount(const std::string& command, const Options& o, int& status,
                     const std::string& nextToken = "", unsigned long* requests = nullptr) {
    // The library's counter runs on through the process, so the cost of one call is a difference:
    // 3 before and 5 after make 2 requests. It is taken right after the factory returns, before
    // the probes of checkCause could add to it.
    const unsigned long sent = KOVA::CredRequest::RequestsSent();
    Account account(KOVA::SocialAccountFactory::createSocialAccount(pairRequest(o, nextToken)));
    if (requests != nullptr) *requests = KOVA::CredRequest::RequestsSent() - sent;
    // Each path in this block sets status and returns a null account, so callers test the account
    // first and then return status as it is. With a valid account status is left untouched.
    if (!account) {
        // Read before storeReadable and checkCause call into the library again.
        const int code = KOVA::SocialAccountFactory::getError();
        std::string what = "no valid account for " + o.uid + " at " + o.type;
        if (requests != nullptr) what += " after " + requestsText(*requests);
        // A missing token is believed only when the store can be read; otherwise the exit status
        // would say "not linked" for a broken database.
        if (code == WEBAPI_SOCIAL_ERR_NO_TOKEN && !storeReadable(o.uid)) {
            status = storeFailure(command);
            return account;
        }
        if (code == WEBAPI_SOCIAL_ERR_TOKEN_INVALID) what += " (its record was deleted)";
        // The probes send requests of their own and take time, so they run only with --verbose and
        // only for a request that failed. Without it the message points to the ways to learn more.
        if (code == WEBAPI_SOCIAL_ERR_REQUEST_FAILED && verbose) {
            const Json::Value causes = checkCause(o.type);
            // In JSON mode the causes travel inside the one error value. Printed after it as text,
            // they would spoil standard error for a program that parses it.
            if (jsonOutput()) {
                Json::Value extra(Json::objectValue);
                extra["cause"] = causes;
                status = fail(command, EXIT_PROVIDER_FAILED, what, code, extra);
                return account;
            }
            status = failWithCode(command, code, what);
            for (const Json::Value& c : causes)
                std::cerr << "  cause: " << c["endpoint"].asString() << " "
                          << printable(c["url"].asString()) << ": " << c["error"].asInt() << " "
                          << c["name"].asString()
                          << (c.isMember("tls") ? "; TLS: " + printable(c["tls"].asString()) : "")
                          << "\n    -> " << c["fix"].asString() << std::endl;
            // The endpoints answer a request without a token, so the road is open and the failure
            // lies in the provider's answer to this one.
            if (causes.empty())
                std::cerr << "  cause: every endpoint answers; the provider refused the check "
                             "or answered in a way that could not be read"
                          << std::endl;
            return account;
        }
        if (code == WEBAPI_SOCIAL_ERR_REQUEST_FAILED)
            what += " (--verbose or kova-social doctor says why)";
        status = failWithCode(command, code, what);
    }
    return account;
}

// A result's "error" as an exit status and message; 0 when it has none.
int resultFailure(const std::string& command, const Json::Value& result, const std::string& what) {
    // Callers use the result as a condition, so "no error" has to be 0. A result that is not an
    // object is passed as having no error too.
    if (!result.isObject() || !result.isMember("error")) return EXIT_DONE;
    const Json::Value& error = result["error"];
    // Two shapes of error arrive here. A number is a library code and goes through the mapping of
    // failWithCode; an object is the provider's own, of which only a textual "message" is shown.
    // Another shape still fails, without a detail.
    if (error.isIntegral()) return failWithCode(command, error.asInt(), what);
    // The provider's own error object, copied into the result.
    std::string detail;
    if (error.isObject() && error.isMember("message") && error["message"].isString())
        detail = ": " + error["message"].asString();
    return fail(command, EXIT_PROVIDER_FAILED,
                what + ": the provider answered with an error" + detail);
}

// ---------------------------------------------------------------- commands

// An expiry as operators read it: "2027-02-21 13:05 UTC", or "unknown".
std::string expiryText(const Json::Value& expiresAt) {
    // A record without an integer expiry reads as 0 and is shown as unknown, as are dates that
    // gmtime_r or strftime cannot handle.
    const long long seconds = expiresAt.isIntegral() ? expiresAt.asInt64() : 0;
    if (seconds <= 0) return "unknown";
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    char text[32];
    if (gmtime_r(&t, &utc) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc) == 0)
        return "unknown";
    return text;
}

// The store's records with what the library knows of their expiry.
bool listWithState(const std::string& uid, Json::Value& records) {
    Json::Value request(Json::objectValue);
    // Without a uid the request names no user, which is how the list command shows the accounts of
    // all of them.
    if (!uid.empty()) request["uid"] = uid;
    request["with_state"] = true;
    KOVA::SocialAccountHelper store;
    return store.listTokens(request, records);
}

int runList(const Options& o) {
    Json::Value records;
    if (!listWithState(o.uid, records))
        return fail("list", EXIT_STORE_FAILED, "the token store could not be read");

    // The records hold the real tokens, so a second array is built with masks in their place, and
    // both output forms read only that one. A new member must be copied by name, which keeps a
    // token from slipping through.
    Json::Value shown(Json::arrayValue);
    for (const Json::Value& record : records) {
        Json::Value entry(Json::objectValue);
        for (const char* key : {"uid", "social_type", "social_id"})
            entry[key] = record[key];
        // An empty token stays empty, so JSON readers can tell "none" from "stored" without seeing
        // it; the table shows the same difference as "-" and the mask.
        for (const char* key : {"access_token", "refresh_token"})
            entry[key] = record[key].asString().empty() ? "" : kMask;
        entry["expires_at"] = record["expires_at"];
        entry["long_lived"] = record["long_lived"];
        shown.append(entry);
    }
    if (o.json) {
        std::cout << jsonText(shown) << std::endl;
        return EXIT_DONE;
    }
    if (shown.empty()) {
        std::cout << "no linked accounts" << std::endl;
        return EXIT_DONE;
    }
    std::cout << "uid\tsocial type\tsocial id\taccess token\trefresh token\texpires\texchanged\n";
    for (const Json::Value& e : shown) {
        std::cout << printable(e["uid"].asString()) << '\t'
                  << printable(e["social_type"].asString()) << '\t'
                  << printable(e["social_id"].asString()) << '\t'
                  << (e["access_token"].asString().empty() ? "-" : kMask) << '\t'
                  << (e["refresh_token"].asString().empty() ? "-" : kMask) << '\t'
                  << expiryText(e["expires_at"]) << '\t'
                  << (e["long_lived"].asBool() ? "long-lived" : "-") << '\n';
    }
    std::cout.flush();
    return EXIT_DONE;
}

bool registered(const std::string& type) {
    // The instance is made only to see whether there is one; the temporary Account deletes it at
    // the end of the statement.
    return Account(KOVA::SocialAccountManager::getInstance(type)) != nullptr;
}

// The old road: the tokens stored as they are, without asking the provider.
int linkOffline(const Options& o, const std::string& access, const std::string& refresh) {
    if (o.socialId.empty())
        return fail("link", EXIT_USAGE, "--offline needs --social-id: no provider names the user");
    KOVA::SocialAccountHelper store;
    Json::Value existing;
    // Unlike the checked road, this one does not replace a record, so a token found for the pair
    // ends it. A lookup that fails may also mean a broken store, hence the second question before
    // anything is saved.
    if (store.getToken(pairRequest(o), existing))
        return fail("link", EXIT_ALREADY_LINKED,
                    o.uid + " is already linked to " + o.type + "; unlink first");
    if (!storeReadable(o.uid)) return storeFailure("link");
    Json::Value record = pairRequest(o);
    // The social id is the operator's word here, and the output says that it was not checked with
    // the provider. An empty refresh token is stored as an empty text, whereas the checked road
    // leaves the member out.
    record["social_id"] = o.socialId;
    record["access_token"] = access;
    record["refresh_token"] = refresh;
    if (!store.saveToken(record))
        return fail("link", EXIT_STORE_FAILED, "the token store could not save the record");
    if (o.json) {
        Json::Value shown = pairRequest(o);
        shown["social_id"] = o.socialId;
        shown["linked"] = true;
        std::cout << jsonText(shown) << std::endl;
    } else {
        std::cout << "linked " << o.uid << " to " << o.type << " (social id "
                  << printable(o.socialId) << ", not checked with the provider)" << std::endl;
    }
    return EXIT_DONE;
}

int runLink(const Options& o) {
    if (!registered(o.type))
        return failWithCode("link", WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE, "cannot link " + o.type);
    std::string access, refresh, why;
    // On failure why holds the reason, and the link stops before the provider or the store is
    // touched.
    if (!readTokens(o.tokensFrom, o.type, access, refresh, why))
        return fail("link", EXIT_TOKENS_UNREADABLE, why);
    if (o.offline) return linkOffline(o, access, refresh);

    // The provider vouches for the token before anything is stored; a
    // re-link replaces the pair's record.
    Json::Value record = pairRequest(o);
    if (!o.socialId.empty()) record["social_id"] = o.socialId;
    record["access_token"] = access;
    if (!refresh.empty()) record["refresh_token"] = refresh;
    Json::Value result;
    if (!KOVA::SocialAccountFactory::linkSocialAccount(record, result)) {
        // The code in the result is preferred; getError fills in when the result carries none.
        const int code = result["error"].isIntegral() ? result["error"].asInt()
                                                      : KOVA::SocialAccountFactory::getError();
        // WEBAPI_SOCIAL_ERR_UNKNOWN is taken here as the store's failure after the provider's
        // check. failWithCode would report it as a provider failure and send the operator to the
        // wrong place.
        if (code == WEBAPI_SOCIAL_ERR_UNKNOWN)
            return fail("link", EXIT_STORE_FAILED,
                        "the token store could not store the record: 7000 " +
                            std::string(KOVA::SocialErrorName(code)));
        return failWithCode("link", code, "the provider did not vouch for the token");
    }
    if (o.json) {
        // Built from the pair and the result, not from record, which holds the tokens. The social
        // id shown is the one in the result, also when --social-id gave another.
        Json::Value shown = pairRequest(o);
        shown["social_id"] = result["social_id"];
        shown["linked"] = true;
        shown["expires_at"] = result["expires_at"];
        shown["long_lived"] = result["long_lived"];
        std::cout << jsonText(shown) << std::endl;
    } else {
        std::cout << "linked " << o.uid << " to " << o.type << " (social id "
                  << printable(result["social_id"].asString()) << "), expires "
                  << expiryText(result["expires_at"])
                  << (result["long_lived"].asBool() ? ", exchanged for a long-lived token" : "")
                  << std::endl;
    }
    return EXIT_DONE;
}

int runUnlink(const Options& o) {
    Json::Value request = pairRequest(o);
    // The library's own extension of the request: the grant stays.
    if (o.localOnly) request["revoke"] = false;
    Json::Value result;
    if (!KOVA::SocialAccountFactory::unlinkSocialAccount(request, result)) {
        const int code = result["error"].isIntegral() ? result["error"].asInt()
                                                      : KOVA::SocialAccountFactory::getError();
        if (code == WEBAPI_SOCIAL_ERR_NO_TOKEN) {
            // A store that cannot be read is no proof that nothing is linked.
            if (!storeReadable(o.uid)) return storeFailure("unlink");
            return failWithCode("unlink", code, o.uid + " is not linked to " + o.type);
        }
        // By now the record was looked for, so this code is told as a failed delete and gets the
        // store's exit status instead of the provider's.
        if (code == WEBAPI_SOCIAL_ERR_UNKNOWN)
            return fail("unlink", EXIT_STORE_FAILED,
                        "the token store could not delete the record (or it was linked anew)");
        return failWithCode("unlink", code, "cannot unlink " + o.type);
    }
    // JsonCpp reads a missing member as false or 0, so a result that says nothing of revoking ends
    // in the last of the three texts below: the grant stays.
    const bool revoked = result["revoked"].asBool();
    const int revokeError = result["revoke_error"].asInt();
    if (o.json) {
        Json::Value shown = pairRequest(o);
        shown["unlinked"] = true;
        shown["revoked"] = revoked;
        shown["revoke_error"] = revokeError;
        std::cout << jsonText(shown) << std::endl;
        return EXIT_DONE;
    }
    std::cout << "unlinked " << o.uid << " from " << o.type << "; ";
    if (revoked) {
        std::cout << "the grant was revoked at the provider";
    } else if (revokeError != 0) {
        // The command still ends with EXIT_DONE, because the stored record is gone; only this
        // text, or revoke_error in JSON, tells that the grant is still there.
        std::cout << "the grant could not be revoked: " << revokeError << " "
                  << errorName(revokeError);
    } else {
        std::cout << "the grant stays at the provider";
    }
    std::cout << std::endl;
    return EXIT_DONE;
}

// The pair's record as listed (tokens included, never shown), or null.
Json::Value listedRecord(const Options& o) {
    Json::Value records;
    // A store that cannot be read gives the same null as a pair without a record. runCheck can
    // index it all the same: members of a null value read as null, so the token compares as empty
    // and the expiry as unknown.
    if (!listWithState(o.uid, records)) return Json::Value();
    for (const Json::Value& record : records) {
        // The type is compared exactly, upper and lower case included.
        if (record["social_type"].asString() == o.type) return record;
    }
    return Json::Value();
}

int runCheck(const Options& o) {
    // Taken before the check, because a renewal replaces the stored token and the old one is
    // needed for the comparison below.
    const Json::Value before = listedRecord(o);
    int status = EXIT_DONE;
    unsigned long requests = 0;
    const Account account = validAccount("check", o, status, "", &requests);
    if (!account) return status;
    // What it took: nothing for a token known to be fresh, a renewal when
    // the token changed, the provider's check otherwise.
    const char* outcome = "checked";
    // No request means "fresh", whatever the tokens look like. After at least one request, a token
    // that differs from the one listed before means "renewed", and the same token means "checked".
    if (requests == 0) {
        outcome = "fresh";
    } else if (account->_accessToken != before["access_token"].asString()) {
        outcome = "renewed";
    }
    // Listed a second time, so that the expiry shown is the one in the store after a possible
    // renewal.
    const Json::Value after = listedRecord(o);
    if (o.json) {
        Json::Value shown = pairRequest(o);
        shown["social_id"] = account->_socialId;
        shown["valid"] = true;
        shown["outcome"] = outcome;
        shown["requests"] = static_cast<Json::UInt64>(requests);
        // JSON always carries a number here: 0 stands for an expiry that is not known.
        shown["expires_at"] =
            after["expires_at"].isIntegral() ? after["expires_at"] : Json::Value(0);
        std::cout << jsonText(shown) << std::endl;
    } else {
        std::cout << "valid: " << o.uid << " at " << o.type << " (social id "
                  << printable(account->_socialId) << "); " << outcome << " with "
                  << requestsText(requests) << "; expires " << expiryText(after["expires_at"])
                  << std::endl;
    }
    return EXIT_DONE;
}

int runProfile(const Options& o) {
    int status = EXIT_DONE;
    const Account account = validAccount("profile", o, status);
    if (!account) return status;
    Json::Value profile(Json::objectValue);
    account->getUserInfo(o.size, profile);
    // getUserInfo reports a failure as an "error" member of the object it fills, so this test must
    // come before the members are used. The initializer in the condition makes a nonzero exit
    // status both the test and the value returned.
    if (const int failed = resultFailure("profile", profile, "the profile could not be read"))
        return failed;
    if (o.json) {
        std::cout << jsonText(profile) << std::endl;
    } else {
        std::cout << "id\t" << printable(profile["id"].asString()) << "\nname\t"
                  << printable(profile["name"].asString()) << "\npicture\t"
                  << printable(profile["pic"].asString()) << std::endl;
    }
    return EXIT_DONE;
}

int runFriends(const Options& o) {
    // A provider that hands the same paging token back would loop forever.
    constexpr int kMaxPages = 1000;
    Json::Value all(Json::arrayValue);
    Json::Value total;
    std::string next;
    // Holds the paging tokens received so far. A set, not just the last token, is needed to notice
    // a longer circle: A, B, A is caught on the third page.
    std::set<std::string> seen;
    int pages = 0;
    do {
        int status = EXIT_DONE;
        // The paging token travels in the request that makes the account, so each page takes a new
        // account, and with it the factory's check of the token. The first round has an empty next
        // and asks for the first page.
        const Account account = validAccount("friends", o, status, next);
        if (!account) return status;
        Json::Value page(Json::objectValue);
        account->getFriendList(page);
        // A failure on a later page ends the command with nothing printed from the earlier ones,
        // since the output comes after the loop.
        if (const int failed = resultFailure("friends", page, "the friend list could not be read"))
            return failed;
        for (const Json::Value& entry : page["data"])
            all.append(entry);
        // Overwritten by each page, so the total shown is the one the last page read gave.
        total = page["total"];
        next = page.isMember("next_token") ? page["next_token"].asString() : "";
        ++pages;
        // insert reports false for a token seen before. Without --all the loop runs once, and a
        // first token is new by definition.
        if (!next.empty() && !seen.insert(next).second)
            return fail("friends", EXIT_PROVIDER_FAILED, "the provider repeated a paging token");
    } while (o.all && !next.empty() && pages < kMaxPages);

    if (o.json) {
        Json::Value shown(Json::objectValue);
        shown["data"] = all;
        shown["total"] = total;
        // Empty after the last page. It is set when the loop stopped sooner, either after the
        // single page read without --all or at kMaxPages, and the text output then says that more
        // pages follow.
        shown["next_token"] = next;
        std::cout << jsonText(shown) << std::endl;
        return EXIT_DONE;
    }
    for (const Json::Value& entry : all)
        std::cout << printable(entry["id"].asString()) << '\t'
                  << printable(entry["name"].asString()) << '\n';
    std::cout << all.size() << " shown";
    if (!total.isNull()) std::cout << ", total " << jsonText(total);
    if (!next.empty()) std::cout << "; more pages follow (--all)";
    std::cout << std::endl;
    return EXIT_DONE;
}

int runPost(const Options& base) {
    // post has no --type option, so the type is fixed in a copy of the options; validAccount reads
    // it from there.
    Options o = base;
    o.type = "Facebook";
    int status = EXIT_DONE;
    const Account account = validAccount("post", o, status);
    if (!account) return status;
    Json::Value params(Json::objectValue);
    params["message"] = o.message;
    // The recipient and the link are optional and go along as empty texts when they were not
    // given.
    params["to"] = o.to;
    params["links"] = o.links;
    if (!account->sendMessage(params))
        return fail("post", EXIT_POST_FAILED, "the poster could not be run");
    // All the library learns is that the poster ran, not what Facebook made of it.
    if (o.json) {
        Json::Value shown(Json::objectValue);
        shown["uid"] = o.uid;
        shown["handed_to_poster"] = true;
        std::cout << jsonText(shown) << std::endl;
    } else {
        std::cout << "handed to the poster for " << o.uid << std::endl;
    }
    return EXIT_DONE;
}

// Usage checks of the options that name things.
std::string nonEmpty(const std::string& value) {
    // The parser's convention for a check: an empty text accepts the value, and another one is the
    // error message. The two checks below follow it too.
    return value.empty() ? "must not be empty" : "";
}

std::string aUid(const std::string& value) {
    if (value.empty()) return "must not be empty";
    for (const char c : value) {
        // The cast matters where char is signed: the byte 0xC3 of a UTF-8 name would be -61 and
        // count as a control character, while as unsigned it is 195 and passes.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "must not hold control characters";
    }
    return "";
}

std::string aPictureSize(const std::string& value) {
    char* end = nullptr;
    // strtol sets errno when the number overflows but does not clear it on success, so an old
    // value would make a good number fail.
    errno = 0;
    const long n = std::strtol(value.c_str(), &end, 10);
    // The end pointer must have reached the terminator, so "100px" is refused. The empty text
    // needs its own test, because there the end is the terminator at once. 4096 passes and 4097
    // does not.
    if (value.empty() || *end != '\0' || errno != 0 || n < 1 || n > kMaxPictureSize)
        return "must be a positive integer up to " + std::to_string(kMaxPictureSize);
    return "";
}

// A social type the library has no provider for; in the wrong case, the
// name it has.
int unsupportedType(const std::string& command, const std::string& type) {
    std::string what = "unsupported social type \"" + type + "\"";
    // "google" equals "Google" but for the case, so the message asks whether that was meant. When
    // neither name matches, the two accepted names are listed instead.
    for (const char* known : {"Facebook", "Google"}) {
        if (strcasecmp(type.c_str(), known) == 0)
            what += "; did you mean " + std::string(known) + "?";
    }
    if (what.find("did you mean") == std::string::npos) what += " (Facebook or Google)";
    return failWithCode(command, WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE, what);
}

// A usage error, worded as runtime errors are.
int usage(const std::string& message) {
    // The command name is left empty, since the line may be wrong before a command is known.
    return fail("", EXIT_USAGE, message + " (kova-social --help lists the commands and options)");
}

int run(int argc, char** argv) {
    // The options and the two user names are declared before the parser, which writes into them
    // through references. run then goes through fixed stages: describe the commands, scan the
    // arguments for --json and the command's name, parse, set the global modes, and hand over to
    // one command.
    Options o;
    std::string serviceUser;
    std::string initUser;
    CLI::App app{"kova-social: the linked social accounts of local users, for operators.\n"
                 "Tokens are read from standard input or a file, never from the command "
                 "line, and never shown.",
                 "kova-social"};
    app.footer(std::string(kExitStatusHelp) + "\n\nThe README's kova-social section has more.");
    app.require_subcommand(1);
    // Lets --json and --verbose stand after the command's name too: an option that a subcommand
    // does not know is looked up in app. Subcommands take this setting over when they are created,
    // so it must come before the first add_subcommand.
    app.fallthrough();
    app.set_version_flag("--version", "kova-social " KOVA_TOOL_VERSION);
    app.add_flag("--json", o.json,
                 "machine-readable output: one JSON value on standard output, errors as JSON on "
                 "standard error");
    app.add_flag("--verbose", o.verbose,
                 "copy the library's log lines to standard error; a failed check says its cause");

    const CLI::Validator uidCheck(aUid, "UID");
    // Adds the two required options of the commands that work on one linked account. post does not
    // use it, having no choice of type. --type is not checked in the parse; the loop over named
    // does that later, with a better message.
    const auto pair = [&](CLI::App* command) {
        command->add_option("--uid", o.uid, "the local user")->required()->check(uidCheck);
        command->add_option("--type", o.type, "the social type: Facebook or Google (exact)")
            ->required();
    };

    CLI::App* list = app.add_subcommand("list", "the linked accounts, tokens masked");
    // Optional here, unlike in the other commands that take a uid: without it the list is not
    // narrowed to one user.
    list->add_option("--uid", o.uid, "only this local user's accounts")->check(uidCheck);

    CLI::App* link = app.add_subcommand(
        "link", "link an account: the provider is asked to vouch for the tokens before they are "
                "stored (a re-link replaces the record); they are read from --tokens-from:\n"
                "line 1 the access token, line 2 the refresh token (Google; may be empty)");
    pair(link);
    link->add_option("--social-id", o.socialId,
                     "the user's id at the provider (the provider's own answer wins; "
                     "required with --offline)");
    link->add_option("--tokens-from", o.tokensFrom,
                     "a file (mode 0600), or - for standard input; on a terminal they are asked "
                     "for, not shown")
        ->capture_default_str();
    link->add_flag("--offline", o.offline,
                   "store the tokens without asking the provider (refuses a pair already linked)");
    link->add_option("--code", o.code,
                     "link from the authorization code that authorize's consent page gave, "
                     "instead of tokens (with --verifier and --redirect-uri)");
    link->add_option("--verifier", o.verifier, "the code verifier authorize printed");
    link->add_option("--redirect-uri", o.redirectUri, "the redirect URI given to authorize");

    CLI::App* authorize = app.add_subcommand(
        "authorize", "the provider's consent page for linking from a code (PKCE): prints its "
                     "address, the state and the code verifier for link --code; sends nothing");
    authorize->add_option("--type", o.type, "Facebook or Google")->required();
    authorize
        ->add_option("--redirect-uri", o.redirectUri,
                     "where the provider sends the user back (https, or http to this machine)")
        ->required();

    CLI::App* callback = app.add_subcommand(
        "facebook-callback",
        "handle Facebook's deauthorize or data deletion callback: its POST body on standard "
        "input; deletes every link of the user it names and prints what Facebook expects back "
        "(exit 12 when it does not verify)");
    callback->add_option("kind", o.callbackKind, "deauthorize or deletion")
        ->required()
        ->check(CLI::IsMember({"deauthorize", "deletion"}));

    CLI::App* unlink = app.add_subcommand(
        "unlink", "delete the stored tokens of an account, then revoke the grant at the provider "
                  "(current road); reports whether it was revoked");
    pair(unlink);
    unlink->add_flag("--local-only", o.localOnly, "delete the record only; revoke nothing");

    CLI::App* check = app.add_subcommand(
        "check", "whether the stored token is valid, and what it took: fresh (no request, its "
                 "expiry is known), checked with the provider, or renewed; a rejected token's "
                 "record is deleted");
    pair(check);

    CLI::App* profile = app.add_subcommand("profile", "the user's profile at the provider");
    pair(profile);
    profile->add_option("--size", o.size, "picture size in pixels, 1 to 4096")
        ->check(CLI::Validator(aPictureSize, "SIZE"))
        ->capture_default_str();

    CLI::App* friends = app.add_subcommand("friends", "the user's friends at the provider");
    pair(friends);
    friends->add_flag("--all", o.all, "follow the paging token to the last page");

    CLI::App* post = app.add_subcommand("post", "post a message to Facebook for the user");
    post->add_option("--uid", o.uid, "the local user")->required()->check(uidCheck);
    post->add_option("--message", o.message, "the message")
        ->required()
        ->check(CLI::Validator(nonEmpty, "TEXT"));
    post->add_option("--to", o.to, "the Facebook id to post to");
    post->add_option("--links", o.links, "a link to attach");

    CLI::App* doctor = app.add_subcommand(
        "doctor", "why calls fail: settings, road, settings file, database, each provider "
                  "endpoint and the clock, each with what to do; exit 0 only when all is well");
    doctor->add_option("--user", serviceUser, "the user the web services run as");

    CLI::App* settingsCommand =
        app.add_subcommand("settings", "the settings in force and where each came from");

    CLI::App* init = app.add_subcommand(
        "init", "as root: make the database folder (0700) and the account database (0600) for "
                "the user the web services run as");
    init->add_option("--user", initUser, "the user the web services run as")
        ->required()
        ->check(uidCheck);

    for (CLI::App* command :
         {list, link, unlink, check, profile, friends, post, doctor, settingsCommand, init})
        command->footer(kExitStatusHelp);

    // Errors are JSON as soon as --json is asked for, even when the rest of
    // the command line is wrong.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) setJson(true);
    }
    // An unknown command is named as one, not as a stray argument.
    for (int i = 1; i < argc; ++i) {
        // The options that app itself takes are flags without a value, so the first word without a
        // dash has to be the command's name. The loop ends there, and later words are left to the
        // parser.
        if (argv[i][0] == '-') continue;
        const std::string name = argv[i];
        bool known = false;
        // The empty filter asks for all the subcommands; a call without an argument would give
        // those already parsed, and there are none yet.
        for (const CLI::App* command : app.get_subcommands({}))
            known = known || command->get_name() == name;
        if (!known) return usage("unknown command \"" + name + "\"");
        break;
    }
    try {
        // Help and version requests arrive as exceptions derived from ParseError, so they must be
        // caught before it. app.exit prints their text and gives a success status, while real
        // errors are worded by usage.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return usage(e.what());
    }
    // The parser's own reading replaces the guess of the scan above.
    setJson(o.json);
    verbose = o.verbose;
    // The library never opens the log; the tool may, to show its lines.
    if (o.verbose) openlog("kova-social", LOG_PERROR, LOG_USER);

    // The commands up to this point of the chain that need no provider class, or settle the type
    // themselves, run before the check of the type below.
    if (doctor->parsed()) return runDoctor(serviceUser);
    if (settingsCommand->parsed()) return runSettings();
    if (init->parsed()) return runInit(initUser);
    if (list->parsed()) return runList(o);
    if (post->parsed()) return runPost(o);
    if (authorize->parsed()) return runAuthorize(o.type, o.redirectUri);
    if (callback->parsed()) return runFacebookCallback(o.callbackKind);
    // Linking from a code has a road of its own and reads no tokens from --tokens-from; the same
    // command without --code goes on to runLink.
    if (link->parsed() && !o.code.empty())
        return runLinkFromCode(o.uid, o.type, o.code, o.verifier, o.redirectUri);

    // The commands that got their type from pair. A type without a provider class is refused here,
    // before a token is read or a store is opened for it.
    CLI::App* const named[] = {link, unlink, check, profile, friends};
    for (CLI::App* command : named) {
        if (command->parsed() && !registered(o.type))
            return unsupportedType(command->get_name(), o.type);
    }
    if (link->parsed()) return runLink(o);
    if (unlink->parsed()) return runUnlink(o);
    if (check->parsed()) return runCheck(o);
    if (profile->parsed()) return runProfile(o);
    // The parser demands one subcommand and the others have returned by now, so this must be
    // friends. A new subcommand needs its own line above, or it would run as friends.
    return runFriends(o);
}

// The tool holds tokens in its memory: a core file would keep them.
void noCoreDumps() {
    // Both steps are needed. The kernel does not apply the size limit to a core that it pipes to a
    // program, which the dumpable flag covers; the flag is reset by an exec, while the limit is
    // inherited. The hard limit is lowered as well, so an unprivileged process cannot raise it
    // again.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

} // namespace
} // namespace tool

int main(int argc, char** argv) {
    // Comes first, so that it is in force before a token can be read.
    tool::noCoreDumps();
    tool::holdStandardOutput();
    // Stays as it is when run throws, since the assignment then does not happen; the handlers only
    // have to report the failure.
    int status = tool::EXIT_UNEXPECTED;
    try {
        status = tool::run(argc, argv);
    } catch (const std::exception& e) {
        tool::fail("", tool::EXIT_UNEXPECTED, e.what());
    } catch (...) {
        tool::fail("", tool::EXIT_UNEXPECTED, "unexpected failure");
    }
    // The counterpart of holdStandardOutput: it must be reached after run on each path, which is
    // why exceptions are caught above instead of leaving main. It is given the status and returns
    // the one the process ends with.
    return tool::writeStandardOutput(status);
}
