// kova-social: the operator's view of the linked accounts, over the library's
// exported classes. Tokens are never taken from the command line (every local
// user can read it) and never printed: listings show them masked. Exit
// statuses are listed in output.cpp (--help) and the README.

#include "kovasocialaccount.h"

#include "doctor.h"
#include "init.h"
#include "output.h"
#include "probe.h"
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

// A picture size beyond this is a mistake: providers scale far below it.
constexpr long kMaxPictureSize = 4096;

bool verbose = false;

const char* systemGetEnv(const char* name) {
    return std::getenv(name);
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
    return fail(command, status, what, code);
}

// A failed check's cause: the endpoints it uses, asked without a token, with
// the web request component's number and name of each that fails.
Json::Value checkCause(const std::string& type) {
    const kova::Settings s =
        kova::readSettings(kova::readSettingsFile(kova::settingsPath()).text, systemGetEnv)
            .settings;
    Json::Value causes(Json::arrayValue);
    for (const Endpoint& e : roadEndpoints(s, type)) {
        const Probe p = probe(e, s);
        if (p.answered) continue;
        Json::Value cause(Json::objectValue);
        cause["endpoint"] = e.setting;
        cause["url"] = e.url;
        cause["error"] = p.error;
        cause["name"] = KOVA::CredRequestErrorName(p.error);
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
    return store.listTokens(request, records);
}

int storeFailure(const std::string& command) {
    return fail(command, EXIT_STORE_FAILED,
                "the token store cannot be read (kova-social doctor says why)");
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
        if (code == WEBAPI_SOCIAL_ERR_NO_TOKEN && !storeReadable(o.uid)) {
            status = storeFailure(command);
            return account;
        }
        if (code == WEBAPI_SOCIAL_ERR_TOKEN_INVALID) what += " (its record was deleted)";
        if (code == WEBAPI_SOCIAL_ERR_REQUEST_FAILED && verbose) {
            const Json::Value causes = checkCause(o.type);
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
        std::cout << printable(e["uid"].asString()) << '\t'
                  << printable(e["social_type"].asString()) << '\t'
                  << printable(e["social_id"].asString()) << '\t'
                  << (e["access_token"].asString().empty() ? "-" : kMask) << '\t'
                  << (e["refresh_token"].asString().empty() ? "-" : kMask) << '\n';
    }
    std::cout.flush();
    return EXIT_DONE;
}

bool registered(const std::string& type) {
    return Account(KOVA::SocialAccountManager::getInstance(type)) != nullptr;
}

int runLink(const Options& o) {
    std::string access, refresh, why;
    if (!readTokens(o.tokensFrom, o.type, access, refresh, why))
        return fail("link", EXIT_TOKENS_UNREADABLE, why);

    KOVA::SocialAccountHelper store;
    Json::Value existing;
    if (store.getToken(pairRequest(o), existing))
        return fail("link", EXIT_ALREADY_LINKED,
                    o.uid + " is already linked to " + o.type + "; unlink first");
    if (!storeReadable(o.uid)) return storeFailure("link");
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
        std::cout << "linked " << o.uid << " to " << o.type << " (social id "
                  << printable(o.socialId) << ")" << std::endl;
    }
    return EXIT_DONE;
}

int runUnlink(const Options& o) {
    KOVA::SocialAccountHelper store;
    Json::Value existing;
    if (!store.getToken(pairRequest(o), existing)) {
        if (!storeReadable(o.uid)) return storeFailure("unlink");
        return failWithCode("unlink", WEBAPI_SOCIAL_ERR_NO_TOKEN,
                            o.uid + " is not linked to " + o.type);
    }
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
        std::cout << "valid: " << o.uid << " at " << o.type << " (social id "
                  << printable(account->_socialId) << ")" << std::endl;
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
        std::cout << printable(entry["id"].asString()) << '\t'
                  << printable(entry["name"].asString()) << '\n';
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

// Usage checks of the options that name things.
std::string nonEmpty(const std::string& value) {
    return value.empty() ? "must not be empty" : "";
}

std::string aUid(const std::string& value) {
    if (value.empty()) return "must not be empty";
    for (const char c : value) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "must not hold control characters";
    }
    return "";
}

std::string aPictureSize(const std::string& value) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0 || n < 1 || n > kMaxPictureSize)
        return "must be a positive integer up to " + std::to_string(kMaxPictureSize);
    return "";
}

// A social type the library has no provider for; in the wrong case, the
// name it has.
int unsupportedType(const std::string& command, const std::string& type) {
    std::string what = "unsupported social type \"" + type + "\"";
    for (const char* known : {"Facebook", "Google"}) {
        if (strcasecmp(type.c_str(), known) == 0)
            what += "; did you mean " + std::string(known) + "?";
    }
    if (what.find("did you mean") == std::string::npos) what += " (Facebook or Google)";
    return failWithCode(command, WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE, what);
}

// A usage error, worded as runtime errors are.
int usage(const std::string& message) {
    return fail("", EXIT_USAGE, message + " (kova-social --help lists the commands and options)");
}

int run(int argc, char** argv) {
    Options o;
    std::string serviceUser;
    std::string initUser;
    CLI::App app{"kova-social: the linked social accounts of local users, for operators.\n"
                 "Tokens are read from standard input or a file, never from the command "
                 "line, and never shown.",
                 "kova-social"};
    app.footer(std::string(kExitStatusHelp) + "\n\nThe README's kova-social section has more.");
    app.require_subcommand(1);
    app.fallthrough();
    app.set_version_flag("--version", "kova-social " KOVA_TOOL_VERSION);
    app.add_flag("--json", o.json,
                 "machine-readable output: one JSON value on standard output, errors as JSON on "
                 "standard error");
    app.add_flag("--verbose", o.verbose,
                 "copy the library's log lines to standard error; a failed check says its cause");

    const CLI::Validator uidCheck(aUid, "UID");
    const auto pair = [&](CLI::App* command) {
        command->add_option("--uid", o.uid, "the local user")->required()->check(uidCheck);
        command->add_option("--type", o.type, "the social type: Facebook or Google (exact)")
            ->required();
    };

    CLI::App* list = app.add_subcommand("list", "the linked accounts, tokens masked");
    list->add_option("--uid", o.uid, "only this local user's accounts")->check(uidCheck);

    CLI::App* link = app.add_subcommand(
        "link", "store the tokens of a newly linked account; they are read from --tokens-from:\n"
                "line 1 the access token, line 2 the refresh token (Google; may be empty);\n"
                "on a terminal they are asked for, not shown");
    pair(link);
    link->add_option("--social-id", o.socialId, "the user's id at the provider")->required();
    link->add_option("--tokens-from", o.tokensFrom, "a file (mode 0600), or - for standard input")
        ->capture_default_str();

    CLI::App* unlink = app.add_subcommand("unlink", "delete the stored tokens of an account");
    pair(unlink);

    CLI::App* check = app.add_subcommand(
        "check", "ask the provider whether the stored token is valid (renewing a Google token "
                 "with the refresh token); a rejected token's record is deleted");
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
        if (argv[i][0] == '-') continue;
        const std::string name = argv[i];
        bool known = false;
        for (const CLI::App* command : app.get_subcommands({}))
            known = known || command->get_name() == name;
        if (!known) return usage("unknown command \"" + name + "\"");
        break;
    }
    try {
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
    setJson(o.json);
    verbose = o.verbose;
    // The library never opens the log; the tool may, to show its lines.
    if (o.verbose) openlog("kova-social", LOG_PERROR, LOG_USER);

    if (doctor->parsed()) return runDoctor(serviceUser);
    if (settingsCommand->parsed()) return runSettings();
    if (init->parsed()) return runInit(initUser);
    if (list->parsed()) return runList(o);
    if (post->parsed()) return runPost(o);

    CLI::App* const named[] = {link, unlink, check, profile, friends};
    for (CLI::App* command : named) {
        if (command->parsed() && !registered(o.type))
            return unsupportedType(command->get_name(), o.type);
    }
    if (link->parsed()) return runLink(o);
    if (unlink->parsed()) return runUnlink(o);
    if (check->parsed()) return runCheck(o);
    if (profile->parsed()) return runProfile(o);
    return runFriends(o);
}

// The tool holds tokens in its memory: a core file would keep them.
void noCoreDumps() {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

} // namespace
} // namespace tool

int main(int argc, char** argv) {
    tool::noCoreDumps();
    tool::holdStandardOutput();
    int status = tool::EXIT_UNEXPECTED;
    try {
        status = tool::run(argc, argv);
    } catch (const std::exception& e) {
        tool::fail("", tool::EXIT_UNEXPECTED, e.what());
    } catch (...) {
        tool::fail("", tool::EXIT_UNEXPECTED, "unexpected failure");
    }
    return tool::writeStandardOutput(status);
}
