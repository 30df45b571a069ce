// The Facebook provider: token check, profile, friend list and posting
// against the Facebook Graph API, on the road the settings pick (roads.h).

#include "kova_socialaccount.h"

#include "answers/friend_list.h"
#include "decisions.h"
#include "exchange.h"
#include "json_util.h"
#include "lifecycle.h"
#include "log.h"
#include "no_throw.h"
#include "paths.h"
#include "platform/xlibc.h"
#include "providers/roads.h"
#include "settings.h"
#include "store/token_store.h"
#include "throttle.h"

#include <json/writer.h>

#include <mutex>
#include <string>
#include <utility>

namespace {

using kova::kPosterScript;
using kova::kTokenMask;
// Where the poster finds the token when the settings keep it off the command line.
constexpr const char* kPosterTokenVariable = "KOVA_SOCIAL_POSTER_TOKEN";

std::string compactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// The shell's exit status of "php SCRIPT TEXT", as runProgram gives it: 126
// and 127 are its own (not executable, not found), 129 to 192 a program
// ended by a signal, or the shell itself ended by one. Whatever else the
// poster gives (PHP's 255 on a fatal error included) means that it ran.
bool posterRan(int status) {
    return status >= 0 && status != 126 && status != 127 && !(status >= 129 && status <= 192);
}

// An unknown mode counts as argument; loading the settings logged it.
bool tokenInEnvironment(const kova::Settings& s) {
    return s.posterToken == kova::PosterToken::Environment;
}

} // namespace

namespace KOVA {

Facebook::Facebook() {
    // A constructor can only report by throwing: without its settings the
    // account keeps an empty base URL, which every request then refuses.
    kova::noThrow(false, [&] {
        _apiUrl = kova::settings().facebookApiUrl;
        return true;
    });
}

Facebook::Facebook(PrototypeTag) {}

Facebook::~Facebook() = default;

SocialAccount* Facebook::clone() {
    return kova::noThrow<SocialAccount*>(nullptr, [] { return new Facebook(); });
}

namespace {

// Every exported call reads the settings once, at its start, and hands them
// down; the road is theirs.
const kova::FacebookRoad& road(const kova::Settings& s) {
    return kova::facebookRoad(s.apiMode);
}

Json::Value facebookPair(const SocialAccount& account) {
    Json::Value pair(Json::objectValue);
    pair["uid"] = account._uid;
    pair["social_type"] = "Facebook";
    return pair;
}

// Under the expiry policy a refused profile or list request takes the road
// the check would have: the record that still holds the token goes. The
// result stays what the refused answer gives.
kova::Exchange dataRequest(const SocialAccount& account, const kova::WebRequest& request,
                           const kova::Settings& s) {
    kova::Exchange answer = kova::send(request, s);
    if (kova::decideRefusal(kova::effectiveTokenCheck(s), kova::kFacebookLifecycle.can.renewable,
                            answer) == kova::Refusal::Delete) {
        kova::deleteTokenIfHeld(facebookPair(account), account._accessToken, nullptr,
                                {"refused", kova::answerCause("graph", answer)});
    }
    return answer;
}

} // namespace

bool Facebook::isTokenValid() {
    return kova::throttledCheck("Facebook", *this, [&] {
        return kova::noThrowCheck(*this, [&] {
            const kova::Settings& s = kova::settings();
            const kova::Exchange probe =
                kova::send(road(s).tokenCheck(kova::roadInput(*this, s)), s);
            switch (kova::probeOutcome(probe)) {
            case kova::Probe::Accepted:
                return true; // the body is not read, _error stays
            case kova::Probe::Refused:
                kova::noteCause(kova::answerCause("graph", probe));
                setError(WEBAPI_SOCIAL_ERR_TOKEN_INVALID);
                return false;
            case kova::Probe::Failed:
                break;
            }
            kova::noteCause(kova::answerCause("graph", probe));
            setError(WEBAPI_SOCIAL_ERR_REQUEST_FAILED);
            return false;
        });
    });
}

bool Facebook::getUserInfo(std::string pictureSize, Json::Value& result) {
    return kova::throttledCall("Facebook", _uid, result, [&] {
        return kova::noThrow(false, [&] {
            const kova::Settings& s = kova::settings();
            const kova::FacebookRoad& r = road(s);
            const kova::RoadInput input = kova::roadInput(*this, s);
            return kova::facebookProfileOutcome(dataRequest(*this, r.profile(input), s),
                                                r.readProfile, r.pictureBase(input), pictureSize,
                                                result);
        });
    });
}

bool Facebook::getFriendList(Json::Value& result) {
    return kova::throttledCall("Facebook", _uid, result, [&] {
        return kova::noThrow(false, [&] {
            const kova::Settings& s = kova::settings();
            const kova::FacebookRoad& r = road(s);
            // Graph answers a user who skipped "App friends" with an empty
            // list: a known missing scope is said, and nothing is asked.
            if (s.apiMode == kova::ApiMode::Current &&
                kova::scopeKnownMissing(kova::tokenState(facebookPair(*this), _accessToken).scopes,
                                        s.facebookFriendsScope)) {
                kova::asObject(result)["error"] = WEBAPI_SOCIAL_ERR_SCOPE_MISSING;
                return false;
            }
            kova::WebRequest request = r.friends(kova::roadInput(*this, s));
            request.list = r.readFriends;
            return kova::friendListOutcome(dataRequest(*this, request, s), r.readFriends, result);
        });
    });
}

bool Facebook::sendMessage(Json::Value& params) {
    return kova::noThrow(false, [&] {
        const bool viaEnvironment = tokenInEnvironment(kova::settings());
        Json::Value message(Json::objectValue);
        message["sid"] = _socialId;
        message["to"] = kova::memberString(params, "to");
        message["message"] = kova::memberString(params, "message");
        message["links"] = kova::memberString(params, "links");
        message["token"] = viaEnvironment ? std::string() : _accessToken;
        const std::string text = compactJson(message);
        message["token"] = kTokenMask;
        const std::string loggedText = compactJson(message);

        std::string word, script;
        if (!kova::shellWord(text, word) || !kova::shellWord(kPosterScript, script)) {
            KOVA_LOG("failed to escape params %s", loggedText.c_str());
            return false;
        }
        const std::string prefix = "php " + script + " ";
        const std::string command = prefix + word;
        // In argument mode too: a variable of the host's never poses as the token.
        const kova::ProgramEnvironment environment(kPosterTokenVariable,
                                                   viaEnvironment ? &_accessToken : nullptr);
        char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                        const_cast<char*>(command.c_str()), nullptr};
        if (!posterRan(kova::runProgram("/bin/sh", argv, environment.get()))) {
            std::string logged;
            kova::shellWord(loggedText, logged);
            KOVA_LOG("XLIBCExec %s Failed", (prefix + logged).c_str());
            return false;
        }
        return true;
    });
}

} // namespace KOVA

namespace kova {
namespace {

LinkVouch facebookLinkVouch(const Json::Value& record, const Settings& s) {
    LinkVouch vouch;
    const std::string token = memberString(record, "access_token");
    KOVA::Facebook account;
    account.init(record);
    account._apiUrl = s.facebookApiUrl;
    const RoadInput input = roadInput(account, s);
    const FacebookRoad& road = facebookRoad(s.apiMode);
    vouch.accessToken = token;
    // debug_token needs the app token: without the app's id and secret, the
    // road's check vouches instead.
    if (road.debugToken != nullptr && !s.facebookAppId.empty() && !s.facebookAppSecret.empty()) {
        const Vouch v = decideDebugToken(send(road.debugToken(input, s.facebookAppId, token), s),
                                         s.facebookAppId);
        if (v.appRefused) KOVA_LOG("facebook app credentials refused");
        vouch.code = v.code;
        vouch.socialId = v.socialId;
        vouch.expiresAt = v.expiresAt;
        vouch.scopes = v.scopes;
        vouch.dataAccessExpiresAt = v.dataAccessExpiresAt;
        if (v.code != 0) return vouch;
        // The front end's token lives an hour or two; the exchanged one
        // about sixty days. Without it the link keeps the token it has.
        if (road.tokenExchange == nullptr) return vouch;
        const LongLived exchanged =
            decideExchange(send(road.tokenExchange(input, s.facebookAppId, token), s), unixNow());
        if (!exchanged.accessToken.empty()) {
            vouch.accessToken = exchanged.accessToken;
            vouch.expiresAt = exchanged.expiresAt;
            vouch.longLived = true;
        }
        return vouch;
    }
    // The road's own check; its answer names the user.
    const Vouch v = decideGraphCheck(send(road.tokenCheck(input), s));
    vouch.code = v.code;
    vouch.socialId = v.socialId;
    return vouch;
}

Revocation facebookRevokeGrant(const Json::Value& record, const Settings& s) {
    const FacebookRoad& road = facebookRoad(s.apiMode);
    if (road.revoke == nullptr) return Revocation();
    KOVA::Facebook account;
    account.init(record);
    account._apiUrl = s.facebookApiUrl;
    return decideRevocation(send(road.revoke(roadInput(account, s)), s),
                            kFacebookLifecycle.can.invalidTokenRevocationIsDone);
}

} // namespace

Exchanged reexchangeFacebookToken(const Json::Value& pair, const std::string& accessToken,
                                  const Settings& s) {
    const FacebookRoad& road = facebookRoad(s.apiMode);
    if (road.tokenExchange == nullptr || s.facebookAppId.empty() || s.facebookAppSecret.empty())
        return Exchanged::NotSent;
    KOVA::Facebook account;
    account._apiUrl = s.facebookApiUrl;
    const RoadInput input = roadInput(account, s);
    const Exchange answer = send(road.tokenExchange(input, s.facebookAppId, accessToken), s);
    const LongLived exchanged = decideExchange(answer, unixNow());
    if (exchanged.accessToken.empty()) {
        noteCause(answerCause("graph", answer));
        return Exchanged::Failed;
    }
    Json::Value record = pair;
    record["access_token"] = exchanged.accessToken;
    TokenState state;
    state.expiresAt = exchanged.expiresAt;
    state.longLived = true;
    // Only the record that still holds the exchanged token takes the new one.
    if (!updateTokenIfHeld(record, accessToken, state, "maintenance")) {
        noteCause("store failed");
        return Exchanged::Failed;
    }
    return Exchanged::Renewed;
}

// A Facebook token cannot be renewed without the user; a revocation that
// fails is reported as it came.
const ProviderLifecycle kFacebookLifecycle = {
    Capabilities{false, false},
    facebookLinkVouch,
    facebookRevokeGrant,
    nullptr,
};

} // namespace kova
