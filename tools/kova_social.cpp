// kova-social: the operator's view of the linked accounts, over the library's
// exported classes. Tokens are never taken from the command line (every local
// user can read it) and never printed: listings show them masked.
//
// Exit status (also in --help and the README):
//   0 done                      6 unsupported social type (7007)
//   1 unexpected failure        7 the token store failed (database)
//   2 usage error               8 the tokens could not be read (link)
//   3 no linked account (7003)  9 already linked (link)
//   4 token rejected (7005)    10 the message could not be posted (post)
//   5 the provider request failed (7000, 7006 or a web request error)

#include "kovasocialaccount.h"

#include <CLI/CLI.hpp>
#include <json/writer.h>

#include <syslog.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

enum Exit : int {
    EXIT_DONE = 0,
    EXIT_UNEXPECTED = 1,
    EXIT_USAGE = 2,
    EXIT_NOT_LINKED = 3,
    EXIT_TOKEN_REJECTED = 4,
    EXIT_PROVIDER_FAILED = 5,
    EXIT_UNSUPPORTED_TYPE = 6,
    EXIT_STORE_FAILED = 7,
    EXIT_TOKENS_UNREADABLE = 8,
    EXIT_ALREADY_LINKED = 9,
    EXIT_POST_FAILED = 10,
};

const char* const kExitStatusHelp = R"(Exit status:
   0 done
   1 unexpected failure
   2 usage error
   3 no linked account for the user and type (7003)
   4 the provider rejected the token (7005); check deletes its record
   5 the provider request failed (7000, 7006 or a web request error)
   6 unsupported social type (7007)
   7 the token store failed (database)
   8 the tokens could not be read (link)
   9 already linked (link)
  10 the message could not be posted (post))";

// How stored tokens are shown: whether there is one, never what it is.
const char* const kMask = "****";

using Account = std::unique_ptr<KOVA::SocialAccount>;

struct Options {
    bool json = false;
    bool verbose = false;
    std::string uid;
    std::string type;
    std::string socialId;
    std::string tokensFrom = "-";
    std::string size = "100";
    bool all = false;
    std::string message;
    std::string to;
    std::string links;
};

std::string jsonText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

// The name of a number found in a result's "error" or the factory's error:
// the library's codes, or the web request component's numbers.
const char* errorName(int code) {
    return code >= 7000 && code <= 7999 ? KOVA::SocialErrorName(code)
                                        : KOVA::CredRequestErrorName(code);
}

int fail(const std::string& command, int status, const std::string& what) {
    std::cerr << "kova-social " << command << ": " << what << std::endl;
    return status;
}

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
    return fail(command, status, what + ": " + std::to_string(code) + " " + errorName(code));
}

Json::Value pairRequest(const Options& o, const std::string& nextToken = "") {
    Json::Value request(Json::objectValue);
    request["uid"] = o.uid;
    request["social_type"] = o.type;
    if (!nextToken.empty()) request["next_token"] = nextToken;
    return request;
}

// A validated account through the factory, or the exit status of its failure.
Account validAccount(const std::string& command, const Options& o, int& status,
                     const std::string& nextToken = "") {
    Account account(KOVA::SocialAccountFactory::createSocialAccount(pairRequest(o, nextToken)));
    if (!account) {
        const int code = KOVA::SocialAccountFactory::getError();
        std::string what = "no valid account for " + o.uid + " at " + o.type;
        if (code == WEBAPI_SOCIAL_ERR_TOKEN_INVALID) what += " (its record was deleted)";
        status = failWithCode(command, code, what);
    }
    return account;
}

// A result's "error" as an exit status and message; 0 when it has none.
int resultFailure(const std::string& command, const Json::Value& result, const std::string& what) {
    if (!result.isObject() || !result.isMember("error")) return EXIT_DONE;
    const Json::Value& error = result["error"];
    if (error.isIntegral()) return failWithCode(command, error.asInt(), what);
    // The provider's own error object, copied into the result.
    std::string detail;
    if (error.isObject() && error.isMember("message") && error["message"].isString())
        detail = ": " + error["message"].asString();
    return fail(command, EXIT_PROVIDER_FAILED,
                what + ": the provider answered with an error" + detail);
}

// ---------------------------------------------------------------- commands

int runList(const Options& o) {
    Json::Value request(Json::objectValue);
    if (!o.uid.empty()) request["uid"] = o.uid;
    Json::Value records;
    KOVA::SocialAccountHelper store;
    if (!store.listTokens(request, records))
        return fail("list", EXIT_STORE_FAILED, "the token store could not be read");

    Json::Value shown(Json::arrayValue);
    for (const Json::Value& record : records) {
        Json::Value entry(Json::objectValue);
        for (const char* key : {"uid", "social_type", "social_id"})
            entry[key] = record[key];
        for (const char* key : {"access_token", "refresh_token"})
            entry[key] = record[key].asString().empty() ? "" : kMask;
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
    std::cout << "uid\tsocial type\tsocial id\taccess token\trefresh token\n";
    for (const Json::Value& e : shown) {
        std::cout << e["uid"].asString() << '\t' << e["social_type"].asString() << '\t'
                  << e["social_id"].asString() << '\t'
                  << (e["access_token"].asString().empty() ? "-" : kMask) << '\t'
                  << (e["refresh_token"].asString().empty() ? "-" : kMask) << '\n';
    }
    std::cout.flush();
    return EXIT_DONE;
}

// Line 1 the access token, line 2 (optional) the refresh token.
bool readTokens(const std::string& from, std::string& access, std::string& refresh,
                std::string& why) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (from != "-") {
        file.open(from);
        if (!file) {
            why = "cannot open " + from;
            return false;
        }
        in = &file;
    }
    const auto line = [&](std::string& out) {
        if (!std::getline(*in, out)) out.clear();
        if (!out.empty() && out.back() == '\r') out.pop_back();
    };
    line(access);
    line(refresh);
    if (in->bad()) {
        why = "cannot read " + (from == "-" ? std::string("standard input") : from);
        return false;
    }
    if (access.empty()) {
        why = "no access token on the first line";
        return false;
    }
    return true;
}

bool registered(const std::string& type) {
    return Account(KOVA::SocialAccountManager::getInstance(type)) != nullptr;
}

int runLink(const Options& o) {
    if (!registered(o.type))
        return failWithCode("link", WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE, "cannot link " + o.type);
    std::string access, refresh, why;
    if (!readTokens(o.tokensFrom, access, refresh, why))
        return fail("link", EXIT_TOKENS_UNREADABLE, why);

    KOVA::SocialAccountHelper store;
    Json::Value existing;
    if (store.getToken(pairRequest(o), existing))
        return fail("link", EXIT_ALREADY_LINKED,
                    o.uid + " is already linked to " + o.type + "; unlink first");
    Json::Value record = pairRequest(o);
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
        std::cout << "linked " << o.uid << " to " << o.type << " (social id " << o.socialId << ")"
                  << std::endl;
    }
    return EXIT_DONE;
}

int runUnlink(const Options& o) {
    KOVA::SocialAccountHelper store;
    Json::Value existing;
    if (!store.getToken(pairRequest(o), existing))
        return failWithCode("unlink", WEBAPI_SOCIAL_ERR_NO_TOKEN,
                            o.uid + " is not linked to " + o.type);
    if (!store.deleteToken(pairRequest(o)))
        return fail("unlink", EXIT_STORE_FAILED, "the token store could not delete the record");
    if (o.json) {
        Json::Value shown = pairRequest(o);
        shown["unlinked"] = true;
        std::cout << jsonText(shown) << std::endl;
    } else {
        std::cout << "unlinked " << o.uid << " from " << o.type << std::endl;
    }
    return EXIT_DONE;
}

int runCheck(const Options& o) {
    int status = EXIT_DONE;
    const Account account = validAccount("check", o, status);
    if (!account) return status;
    if (o.json) {
        Json::Value shown = pairRequest(o);
        shown["social_id"] = account->_socialId;
        shown["valid"] = true;
        std::cout << jsonText(shown) << std::endl;
    } else {
        std::cout << "valid: " << o.uid << " at " << o.type << " (social id " << account->_socialId
                  << ")" << std::endl;
    }
    return EXIT_DONE;
}

int runProfile(const Options& o) {
    int status = EXIT_DONE;
    const Account account = validAccount("profile", o, status);
    if (!account) return status;
    Json::Value profile(Json::objectValue);
    account->getUserInfo(o.size, profile);
    if (const int failed = resultFailure("profile", profile, "the profile could not be read"))
        return failed;
    if (o.json) {
        std::cout << jsonText(profile) << std::endl;
    } else {
        std::cout << "id\t" << profile["id"].asString() << "\nname\t" << profile["name"].asString()
                  << "\npicture\t" << profile["pic"].asString() << std::endl;
    }
    return EXIT_DONE;
}

int runFriends(const Options& o) {
    // A provider that hands the same paging token back would loop forever.
    constexpr int kMaxPages = 1000;
    Json::Value all(Json::arrayValue);
    Json::Value total;
    std::string next;
    std::set<std::string> seen;
    int pages = 0;
    do {
        int status = EXIT_DONE;
        const Account account = validAccount("friends", o, status, next);
        if (!account) return status;
        Json::Value page(Json::objectValue);
        account->getFriendList(page);
        if (const int failed = resultFailure("friends", page, "the friend list could not be read"))
            return failed;
        for (const Json::Value& entry : page["data"])
            all.append(entry);
        total = page["total"];
        next = page.isMember("next_token") ? page["next_token"].asString() : "";
        ++pages;
        if (!next.empty() && !seen.insert(next).second)
            return fail("friends", EXIT_PROVIDER_FAILED, "the provider repeated a paging token");
    } while (o.all && !next.empty() && pages < kMaxPages);

    if (o.json) {
        Json::Value shown(Json::objectValue);
        shown["data"] = all;
        shown["total"] = total;
        shown["next_token"] = next;
        std::cout << jsonText(shown) << std::endl;
        return EXIT_DONE;
    }
    for (const Json::Value& entry : all)
        std::cout << entry["id"].asString() << '\t' << entry["name"].asString() << '\n';
    std::cout << all.size() << " shown";
    if (!total.isNull()) std::cout << ", total " << jsonText(total);
    if (!next.empty()) std::cout << "; more pages follow (--all)";
    std::cout << std::endl;
    return EXIT_DONE;
}

int runPost(const Options& base) {
    Options o = base;
    o.type = "Facebook";
    int status = EXIT_DONE;
    const Account account = validAccount("post", o, status);
    if (!account) return status;
    Json::Value params(Json::objectValue);
    params["message"] = o.message;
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

int run(int argc, char** argv) {
    Options o;
    CLI::App app{"kova-social: the linked social accounts of local users, for operators.\n"
                 "Tokens are read from standard input or a file, never from the command "
                 "line, and never shown.",
                 "kova-social"};
    app.footer(kExitStatusHelp);
    app.require_subcommand(1);
    app.fallthrough();
    app.add_flag("--json", o.json, "machine-readable output: one JSON value on standard output");
    app.add_flag("--verbose", o.verbose, "copy the library's log lines to standard error");

    const auto pair = [&o](CLI::App* command) {
        command->add_option("--uid", o.uid, "the local user")->required();
        command->add_option("--type", o.type, "the social type: Facebook or Google (exact)")
            ->required();
    };

    CLI::App* list = app.add_subcommand("list", "the linked accounts, tokens masked");
    list->add_option("--uid", o.uid, "only this local user's accounts");

    CLI::App* link = app.add_subcommand(
        "link", "store the tokens of a newly linked account; they are read from --tokens-from:\n"
                "line 1 the access token, line 2 the refresh token (Google; may be empty)");
    pair(link);
    link->add_option("--social-id", o.socialId, "the user's id at the provider")->required();
    link->add_option("--tokens-from", o.tokensFrom, "a file, or - for standard input")
        ->capture_default_str();

    CLI::App* unlink = app.add_subcommand("unlink", "delete the stored tokens of an account");
    pair(unlink);

    CLI::App* check = app.add_subcommand(
        "check", "ask the provider whether the stored token is valid (renewing a Google token "
                 "with the refresh token); a rejected token's record is deleted");
    pair(check);

    CLI::App* profile = app.add_subcommand("profile", "the user's profile at the provider");
    pair(profile);
    profile->add_option("--size", o.size, "picture size in pixels")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();

    CLI::App* friends = app.add_subcommand("friends", "the user's friends at the provider");
    pair(friends);
    friends->add_flag("--all", o.all, "follow the paging token to the last page");

    CLI::App* post = app.add_subcommand("post", "post a message to Facebook for the user");
    post->add_option("--uid", o.uid, "the local user")->required();
    post->add_option("--message", o.message, "the message")->required();
    post->add_option("--to", o.to, "the Facebook id to post to");
    post->add_option("--links", o.links, "a link to attach");

    for (CLI::App* command : {list, link, unlink, check, profile, friends, post})
        command->footer(kExitStatusHelp);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? EXIT_DONE : EXIT_USAGE;
    }
    // The library never opens the log; the tool may, to show its lines.
    if (o.verbose) openlog("kova-social", LOG_PERROR, LOG_USER);

    if (list->parsed()) return runList(o);
    if (link->parsed()) return runLink(o);
    if (unlink->parsed()) return runUnlink(o);
    if (check->parsed()) return runCheck(o);
    if (profile->parsed()) return runProfile(o);
    if (friends->parsed()) return runFriends(o);
    return runPost(o);
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "kova-social: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "kova-social: unexpected failure" << std::endl;
    }
    return EXIT_UNEXPECTED;
}
