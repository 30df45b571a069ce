/*
 * Adds three subcommands that work on one linked account at the provider, and runs them. CLI11
 * writes the parsed words into an options struct that Commands keeps alive, and the run function
 * reads that struct once its command was named. Each run function gets its account from
 * validAccount, which leaves the exit status to return when there is none, then calls the account
 * and turns a failure into an exit status. Results go to standard output only after that, as one
 * JSON value or as plain text.
 */
#include "data_commands.h"

#include "account.h"
#include "output.h"
#include "paths.h"
#include "poster_checks.h"

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <set>

namespace tool {
namespace {

// A picture size beyond this is a mistake: providers scale far below it.
constexpr long kMaxPictureSize = 4096;

// The size stays text because getUserInfo is handed the text; aPictureSize only checks that it
// reads as a number in range.
struct ProfileOptions {
    Pair pair;
    std::string size = "100";
};

struct FriendsOptions {
    Pair pair;
    bool all = false;
};

// No type here: runPost always asks for the Facebook account. An option left out stays an empty
// string.
struct PostOptions {
    std::string uid;
    std::string message;
    std::string to;
    std::string links;
};

// strtol reports overflow only through errno and never clears it, hence the reset before the call.
// The end pointer catches trailing text: "12px" stops at "p" and is refused, as are "0" and
// "4097", while "4096" passes.
std::string aPictureSize(const std::string& value) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0 || n < 1 || n > kMaxPictureSize)
        return "must be a positive integer up to " + std::to_string(kMaxPictureSize);
    return "";
}

int runProfile(const ProfileOptions& o) {
    if (const int unknown = knownType("profile", o.pair.type)) return unknown;
    int status = EXIT_DONE;
    // validAccount writes the exit status here when it gives no account, so status means something
    // only on that path.
    const Account account = validAccount("profile", o.pair, status);
    if (!account) return status;
    Json::Value profile(Json::objectValue);
    account->getUserInfo(o.size, profile);
    // The library reports failure inside the value it filled, so this check comes before any
    // member is read as profile data.
    if (const int failed = resultFailure("profile", profile, "the profile could not be read"))
        return failed;
    if (jsonOutput()) {
        std::cout << jsonText(profile) << std::endl;
    } else {
        // A member the provider left out reads as null, whose text is empty: its line is still
        // printed, with nothing after the tab.
        std::cout << "id\t" << printable(profile["id"].asString()) << "\nname\t"
                  << printable(profile["name"].asString()) << "\npicture\t"
                  << printable(profile["pic"].asString()) << std::endl;
    }
    return EXIT_DONE;
}

// Gathers pages until the provider gives no further token, or takes one page without --all. With
// tokens "a", "b" and then none, the loop runs three times and seen ends as {a, b}. Nothing is
// printed until the loop is over, so a failure on a later page shows no partial list.
int runFriends(const FriendsOptions& o) {
    if (const int unknown = knownType("friends", o.pair.type)) return unknown;
    // A provider that hands the same paging token back would loop forever.
    constexpr int kMaxPages = 1000;
    Json::Value all(Json::arrayValue);
    Json::Value total;
    std::string next;
    std::set<std::string> seen;
    int pages = 0;
    do {
        int status = EXIT_DONE;
        // The account is fetched again for each page because the paging token goes in here; it is
        // empty for the first page.
        const Account account = validAccount("friends", o.pair, status, next);
        if (!account) return status;
        Json::Value page(Json::objectValue);
        account->getFriendList(page);
        if (const int failed = resultFailure("friends", page, "the friend list could not be read"))
            return failed;
        for (const Json::Value& entry : page["data"])
            all.append(entry);
        // Each page overwrites the total, so the last page read decides what is shown.
        total = page["total"];
        next = page.isMember("next_token") ? page["next_token"].asString() : "";
        ++pages;
        // insert gives false for a token already met, which ends the command as a provider failure
        // instead of listing the same friends twice.
        if (!next.empty() && !seen.insert(next).second)
            return fail("friends", EXIT_PROVIDER_FAILED, "the provider repeated a paging token");
    } while (o.all && !next.empty() && pages < kMaxPages);

    if (jsonOutput()) {
        Json::Value shown(Json::objectValue);
        shown["data"] = all;
        shown["total"] = total;
        // Not empty when pages remain, either because --all was not given or because kMaxPages was
        // reached.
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

int runPost(const PostOptions& o) {
    // The library would run php on a script that is not there, and count
    // that as posted.
    const std::string missing = posterScriptMissing();
    if (!missing.empty())
        return fail("post", EXIT_POST_FAILED,
                    std::string("the poster script ") + kova::kPosterScript +
                        " cannot be read: " + missing + "; nothing was posted");
    int status = EXIT_DONE;
    const Account account = validAccount("post", Pair{o.uid, "Facebook"}, status);
    if (!account) return status;
    // All three members are set even when --to or --links was not given; those are then empty
    // strings.
    Json::Value params(Json::objectValue);
    params["message"] = o.message;
    params["to"] = o.to;
    params["links"] = o.links;
    if (!account->sendMessage(params))
        return fail("post", EXIT_POST_FAILED, "the poster could not be run");
    // All the library learns is that the poster ran, not what Facebook made of it.
    if (jsonOutput()) {
        Json::Value shown(Json::objectValue);
        shown["uid"] = o.uid;
        shown["handed_to_poster"] = true;
        std::cout << jsonText(shown) << std::endl;
    } else {
        std::cout << "handed to the poster for " << o.uid << std::endl;
    }
    return EXIT_DONE;
}

} // namespace

void addDataCommands(Commands& commands) {
    // The lambda holds a reference, so the struct must come from keep: a local would be gone by
    // the time the command runs.
    auto& profile = commands.keep<ProfileOptions>();
    CLI::App* profileCommand = commands.add("profile", "the user's profile at the provider",
                                            [&profile] { return runProfile(profile); });
    addPair(profileCommand, profile.pair.uid, profile.pair.type);
    // The default text is taken from the bound variable, so "100" appears in --help without being
    // written twice.
    profileCommand->add_option("--size", profile.size, "picture size in pixels, 1 to 4096")
        ->check(CLI::Validator(aPictureSize, "SIZE"))
        ->capture_default_str();

    auto& friends = commands.keep<FriendsOptions>();
    CLI::App* friendsCommand = commands.add("friends", "the user's friends at the provider",
                                            [&friends] { return runFriends(friends); });
    addPair(friendsCommand, friends.pair.uid, friends.pair.type);
    friendsCommand->add_flag("--all", friends.all, "follow the paging token to the last page");

    auto& post = commands.keep<PostOptions>();
    CLI::App* postCommand = commands.add("post", "post a message to Facebook for the user",
                                         [&post] { return runPost(post); });
    postCommand->add_option("--uid", post.uid, "the local user")
        ->required()
        ->check(CLI::Validator(aUid, "UID"));
    postCommand->add_option("--message", post.message, "the message")
        ->required()
        ->check(CLI::Validator(nonEmpty, "TEXT"));
    postCommand->add_option("--to", post.to, "the Facebook id to post to");
    postCommand->add_option("--links", post.links, "a link to attach");
}

} // namespace tool
