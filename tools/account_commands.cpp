#include "account_commands.h"

#include "account.h"
#include "link_keeping_commands.h"
#include "log.h"
#include "output.h"
#include "provider_side_commands.h"
#include "settings_view.h"
#include "tokens.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include <iostream>

namespace tool {
namespace {

// How stored tokens are shown: whether there is one, never what it is.
using kova::kTokenMask;

struct LinkOptions {
    Pair pair;
    std::string socialId;
    std::string tokensFrom = "-";
    bool offline = false;
    std::string code; // --code, with the verifier and redirect URI
    std::string verifier;
    std::string redirectUri;
};

struct CheckOptions {
    Pair pair;
    bool ask = false;
};

struct UnlinkOptions {
    Pair pair;
    bool localOnly = false;
};

// The store's records with what the library knows of their expiry.
bool listWithState(const std::string& uid, Json::Value& records) {
    Json::Value request(Json::objectValue);
    if (!uid.empty()) request["uid"] = uid;
    request["with_state"] = true;
    KOVA::SocialAccountHelper store;
    return store.listTokens(request, records);
}

int runList(const std::string& uid) {
    Json::Value records;
    if (!listWithState(uid, records))
        return fail("list", EXIT_STORE_FAILED, "the token store could not be read");

    Json::Value shown(Json::arrayValue);
    for (const Json::Value& record : records) {
        Json::Value entry(Json::objectValue);
        for (const char* key : {"uid", "social_type", "social_id"})
            entry[key] = record[key];
        for (const char* key : {"access_token", "refresh_token"})
            entry[key] = record[key].asString().empty() ? "" : kTokenMask;
        entry["expires_at"] = record["expires_at"];
        entry["long_lived"] = record["long_lived"];
        addLinkState(record, entry);
        shown.append(entry);
    }
    if (jsonOutput()) {
        std::cout << jsonText(shown) << std::endl;
        return EXIT_DONE;
    }
    if (shown.empty()) {
        std::cout << "no linked accounts" << std::endl;
        return EXIT_DONE;
    }
    std::cout << "uid\tsocial type\tsocial id\taccess token\trefresh token\texpires\texchanged"
                 "\tscopes\tdata access\n";
    for (const Json::Value& e : shown) {
        std::cout << printable(e["uid"].asString()) << '\t'
                  << printable(e["social_type"].asString()) << '\t'
                  << printable(e["social_id"].asString()) << '\t'
                  << (e["access_token"].asString().empty() ? "-" : kTokenMask) << '\t'
                  << (e["refresh_token"].asString().empty() ? "-" : kTokenMask) << '\t'
                  << expiryText(e["expires_at"]) << '\t'
                  << (e["long_lived"].asBool() ? "long-lived" : "-") << '\t' << linkStateColumns(e)
                  << '\n';
    }
    std::cout.flush();
    return EXIT_DONE;
}

// A Google link without a refresh token cannot be renewed.
void warnNoRefreshToken(const std::string& command) {
    warn(command, "no refresh token: the link ends when the access token expires; link again "
                  "with the refresh token on line 2 to keep it");
}

// The old road: the tokens stored as they are, without asking the provider.
int linkOffline(const LinkOptions& o, const std::string& access, const std::string& refresh) {
    if (o.socialId.empty())
        return fail("link", EXIT_USAGE, "--offline needs --social-id: no provider names the user");
    KOVA::SocialAccountHelper store;
    Json::Value existing;
    if (store.getToken(pairRequest(o.pair), existing))
        return fail("link", EXIT_ALREADY_LINKED,
                    o.pair.uid + " is already linked to " + o.pair.type + "; unlink first");
    if (!storeReadable(o.pair.uid)) return storeFailure("link");
    Json::Value record = pairRequest(o.pair);
    record["social_id"] = o.socialId;
    record["access_token"] = access;
    record["refresh_token"] = refresh;
    if (!store.saveToken(record))
        return fail("link", EXIT_STORE_FAILED, "the token store could not save the record");
    if (o.pair.type == "Google" && refresh.empty()) warnNoRefreshToken("link");
    if (jsonOutput()) {
        Json::Value shown = pairRequest(o.pair);
        shown["social_id"] = o.socialId;
        shown["linked"] = true;
        std::cout << jsonText(shown) << std::endl;
    } else {
        std::cout << "linked " << o.pair.uid << " to " << o.pair.type << " (social id "
                  << printable(o.socialId) << ", not checked with the provider)" << std::endl;
    }
    return EXIT_DONE;
}

int runLink(const LinkOptions& o) {
    if (!o.code.empty())
        return runLinkFromCode(o.pair.uid, o.pair.type, o.code, o.verifier, o.redirectUri);
    if (const int unknown = knownType("link", o.pair.type)) return unknown;
    std::string access, refresh, why;
    if (!readTokens(o.tokensFrom, o.pair.type, access, refresh, why))
        return fail("link", EXIT_TOKENS_UNREADABLE, why);
    if (o.offline) return linkOffline(o, access, refresh);

    // The provider vouches for the token before anything is stored; a
    // re-link replaces the pair's record.
    Json::Value record = pairRequest(o.pair);
    if (!o.socialId.empty()) record["social_id"] = o.socialId;
    record["access_token"] = access;
    if (!refresh.empty()) record["refresh_token"] = refresh;
    Json::Value result;
    if (!KOVA::SocialAccountFactory::linkSocialAccount(record, result)) {
        const int code = result["error"].isIntegral() ? result["error"].asInt()
                                                      : KOVA::SocialAccountFactory::getError();
        if (code == WEBAPI_SOCIAL_ERR_STORE_FAILED)
            return failWithCode("link", code,
                                "the token store could not store the record (kova-social doctor "
                                "says why)");
        if (code == WEBAPI_SOCIAL_ERR_BAD_REQUEST)
            return failWithCode("link", code, "the tokens read are empty");
        if (code == WEBAPI_SOCIAL_ERR_REQUEST_FAILED)
            return failWithCode("link", code,
                                "could not ask the provider to vouch for the token (--verbose or "
                                "kova-social doctor says why)");
        return failWithCode("link", code, "the provider did not vouch for the token");
    }
    if (result["social_id"].asString().empty())
        warn("link", "the provider did not name the user, so the link has an empty social id: "
                     "link again with --social-id");
    if (o.pair.type == "Google" && refresh.empty()) warnNoRefreshToken("link");
    if (jsonOutput()) {
        Json::Value shown = pairRequest(o.pair);
        shown["social_id"] = result["social_id"];
        shown["linked"] = true;
        shown["expires_at"] = result["expires_at"];
        shown["long_lived"] = result["long_lived"];
        std::cout << jsonText(shown) << std::endl;
    } else {
        std::cout << "linked " << o.pair.uid << " to " << o.pair.type << " (social id "
                  << printable(result["social_id"].asString()) << "), expires "
                  << expiryText(result["expires_at"])
                  << (result["long_lived"].asBool() ? ", exchanged for a long-lived token" : "")
                  << std::endl;
    }
    return EXIT_DONE;
}

int runUnlink(const UnlinkOptions& o) {
    if (const int unknown = knownType("unlink", o.pair.type)) return unknown;
    Json::Value request = pairRequest(o.pair);
    // The library's own extension of the request: the grant stays.
    if (o.localOnly) request["revoke"] = false;
    Json::Value result;
    if (!KOVA::SocialAccountFactory::unlinkSocialAccount(request, result)) {
        const int code = result["error"].isIntegral() ? result["error"].asInt()
                                                      : KOVA::SocialAccountFactory::getError();
        if (code == WEBAPI_SOCIAL_ERR_NO_TOKEN)
            return failWithCode("unlink", code, o.pair.uid + " is not linked to " + o.pair.type);
        if (code == WEBAPI_SOCIAL_ERR_STORE_FAILED)
            return failWithCode("unlink", code,
                                "the token store could not delete the record, or it was linked "
                                "anew to another account meanwhile; nothing was changed");
        return failWithCode("unlink", code, "cannot unlink " + o.pair.type);
    }
    const bool revoked = result["revoked"].asBool();
    const int revokeError = result["revoke_error"].asInt();
    if (jsonOutput()) {
        Json::Value shown = pairRequest(o.pair);
        shown["unlinked"] = true;
        shown["revoked"] = revoked;
        shown["revoke_error"] = revokeError;
        std::cout << jsonText(shown) << std::endl;
        return EXIT_DONE;
    }
    std::cout << "unlinked " << o.pair.uid << " from " << o.pair.type << "; ";
    if (revoked) {
        std::cout << "the grant was revoked at the provider";
    } else if (revokeError != 0) {
        std::cout << "the grant could not be revoked: " << revokeError << " "
                  << errorName(revokeError);
    } else {
        std::cout << "the grant stays at the provider";
    }
    std::cout << std::endl;
    return EXIT_DONE;
}

// The pair's record as listed (tokens included, never shown), or null.
Json::Value listedRecord(const Pair& pair) {
    Json::Value records;
    if (!listWithState(pair.uid, records)) return Json::Value();
    for (const Json::Value& record : records) {
        if (record["social_type"].asString() == pair.type) return record;
    }
    return Json::Value();
}

// Whether the factory is going to renew the stored token rather than check or
// hand it out: under the expiry policy, a renewable token of known expiry
// that is not fresh (decideTokenUse in decisions.h, whose unit brings the
// throttle and the store with it).
bool renewalDue(const Pair& pair, const Json::Value& record) {
    if (pair.type != "Google" || record["refresh_token"].asString().empty()) return false;
    const kova::Settings s = loadSettings().report.settings;
    if (kova::effectiveTokenCheck(s) != kova::TokenCheck::Expiry) return false;
    const long long expiresAt =
        record["expires_at"].isIntegral() ? record["expires_at"].asInt64() : 0;
    const long long now = static_cast<long long>(std::time(nullptr));
    return expiresAt > 0 && !(now + s.expiryMarginSeconds < expiresAt);
}

int runCheck(const CheckOptions& o) {
    const Pair& pair = o.pair;
    if (const int unknown = knownType("check", pair.type)) return unknown;
    const Json::Value before = listedRecord(pair);
    const bool renewing = !o.ask && renewalDue(pair, before);
    int status = EXIT_DONE;
    unsigned long requests = 0;
    const Account account = validAccount("check", pair, status, "", &requests, o.ask);
    if (!account) return status;
    // What it took: nothing for a token known to be fresh, a renewal when
    // the token changed, the provider's check otherwise. A renewal that was
    // due and left the token as it was failed: the factory hands the token
    // out because it has not expired yet.
    const char* outcome = "checked";
    if (requests == 0) {
        outcome = "fresh";
    } else if (account->_accessToken != before["access_token"].asString()) {
        outcome = "renewed";
    } else if (renewing) {
        outcome = "renewal_failed";
    }
    const Json::Value after = listedRecord(pair);
    const bool failedRenewal = std::strcmp(outcome, "renewal_failed") == 0;
    if (failedRenewal)
        warn("check", "the renewal failed; the token was handed out only because it has not "
                      "expired yet: it expires " +
                          expiryText(after["expires_at"]));
    if (pair.type == "Google" && after["refresh_token"].asString().empty())
        warnNoRefreshToken("check");
    if (jsonOutput()) {
        Json::Value shown = pairRequest(pair);
        shown["social_id"] = account->_socialId;
        shown["valid"] = true;
        shown["outcome"] = outcome;
        shown["requests"] = static_cast<Json::UInt64>(requests);
        shown["expires_at"] =
            after["expires_at"].isIntegral() ? after["expires_at"] : Json::Value(0);
        std::cout << jsonText(shown) << std::endl;
    } else if (failedRenewal) {
        std::cout << "valid until it expires " << expiryText(after["expires_at"]) << ": "
                  << pair.uid << " at " << pair.type << " (social id "
                  << printable(account->_socialId) << "); its renewal failed ("
                  << requestsText(requests) << ")" << std::endl;
    } else {
        std::cout << "valid: " << pair.uid << " at " << pair.type << " (social id "
                  << printable(account->_socialId) << "); " << outcome << " with "
                  << requestsText(requests) << "; expires " << expiryText(after["expires_at"])
                  << std::endl;
    }
    return EXIT_DONE;
}

} // namespace

void addAccountCommands(Commands& commands) {
    auto& listUid = commands.keep<std::string>();
    CLI::App* list = commands.add("list", "the linked accounts, tokens masked",
                                  [&listUid] { return runList(listUid); });
    list->add_option("--uid", listUid, "only this local user's accounts")
        ->check(CLI::Validator(aUid, "UID"));

    auto& link = commands.keep<LinkOptions>();
    CLI::App* linkCommand = commands.add(
        "link",
        "link an account: the provider is asked to vouch for the tokens before they are "
        "stored (a re-link replaces the record); they are read from --tokens-from:\n"
        "line 1 the access token, line 2 the refresh token (Google; may be empty)",
        [&link] { return runLink(link); });
    addPair(linkCommand, link.pair.uid, link.pair.type);
    linkCommand->add_option("--social-id", link.socialId,
                            "the user's id at the provider (the provider's own answer wins; "
                            "required with --offline)");
    linkCommand
        ->add_option("--tokens-from", link.tokensFrom,
                     "a file (mode 0600), or - for standard input; on a terminal they are asked "
                     "for, not shown")
        ->capture_default_str();
    linkCommand->add_flag(
        "--offline", link.offline,
        "store the tokens without asking the provider (refuses a pair already linked)");
    linkCommand->add_option("--code", link.code,
                            "link from the authorization code that authorize's consent page "
                            "gave, instead of tokens (with --verifier and --redirect-uri)");
    linkCommand->add_option("--verifier", link.verifier, "the code verifier authorize printed");
    linkCommand->add_option("--redirect-uri", link.redirectUri,
                            "the redirect URI given to authorize");

    auto& unlink = commands.keep<UnlinkOptions>();
    CLI::App* unlinkCommand = commands.add(
        "unlink",
        "delete the stored tokens of an account, then revoke the grant at the provider "
        "(current road); reports whether it was revoked",
        [&unlink] { return runUnlink(unlink); });
    addPair(unlinkCommand, unlink.pair.uid, unlink.pair.type);
    unlinkCommand->add_flag("--local-only", unlink.localOnly,
                            "delete the record only; revoke nothing");

    auto& check = commands.keep<CheckOptions>();
    CLI::App* checkCommand =
        commands.add("check",
                     "whether the stored token is valid, and what it took: fresh (no request, its "
                     "expiry is known), checked with the provider, or renewed; a rejected token's "
                     "record is deleted",
                     [&check] { return runCheck(check); });
    addPair(checkCommand, check.pair.uid, check.pair.type);
    checkCommand->add_flag("--ask", check.ask,
                           "ask the provider even when the token's expiry is known to be far "
                           "(token_check = always for this run)");
}

} // namespace tool
