// Account core: the account model, the provider registry and the account
// factory.

#include "kova_socialaccount.h"
#include "kova_socialaccountfactory.h"
#include "kova_socialaccounthelper.h"

#include "decisions.h"
#include "factory_results.h"
#include "json_util.h"
#include "lifecycle.h"
#include "log.h"
#include "maintenance.h"
#include "no_throw.h"
#include "settings.h"
#include "store/token_store.h"
#include "throttle.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace KOVA {

// ---------------------------------------------------------------- account

SocialAccount::SocialAccount() : _error(WEBAPI_SOCIAL_ERR_UNKNOWN) {}

SocialAccount::~SocialAccount() = default;

void SocialAccount::init(const Json::Value& record) {
    kova::noThrow(false, [&] {
        _accessToken = kova::memberString(record, "access_token");
        _refreshToken = kova::memberString(record, "refresh_token");
        _socialId = kova::memberString(record, "social_id");
        _nextToken = kova::memberString(record, "next_token");
        _uid = kova::memberString(record, "uid");
        return true;
    });
}

void SocialAccount::setToken(std::string accessToken) {
    _accessToken.swap(accessToken);
}

void SocialAccount::setError(_WEBAPI_SOCIAL_ERR error) {
    _error = error;
}

_WEBAPI_SOCIAL_ERR SocialAccount::getError() const {
    return _error;
}

// ---------------------------------------------------------------- registry

std::map<std::string, SocialAccount*> SocialAccountManager::initPool() {
    using Pool = std::map<std::string, SocialAccount*>;
    // Out of memory at load: a registry without the types fails every
    // lookup, which beats terminating the host process.
    return kova::noThrow(Pool(), [] {
        std::unique_ptr<SocialAccount> facebook(new Facebook(Facebook::PrototypeTag{}));
        std::unique_ptr<SocialAccount> google(new Google(Google::PrototypeTag{}));
        Pool pool;
        pool.emplace("Facebook", facebook.get());
        pool.emplace("Google", google.get());
        // The map holds both now; nothing below can throw.
        facebook.release();
        google.release();
        return pool;
    });
}

} // namespace KOVA

namespace {

// The registry's prototypes are meant to live as long as the library; they
// are deleted when it is unloaded so that leak checkers do not report them.
// The list is built during the registry's own initialisation, so it is
// destroyed after the map, which only holds copies of the pointers.
std::map<std::string, KOVA::SocialAccount*>
releasedAtUnload(std::map<std::string, KOVA::SocialAccount*> pool) {
    static std::vector<std::unique_ptr<KOVA::SocialAccount>> owned;
    kova::noThrow(false, [&] {
        owned.reserve(pool.size());
        for (const auto& entry : pool)
            owned.emplace_back(entry.second);
        return true;
    });
    return pool;
}

} // namespace

namespace KOVA {

// Filled when the library is loaded: a shared library's initialisers run
// before those of the programs and libraries that depend on it.
std::map<std::string, SocialAccount*> SocialAccountManager::_socialInstancePool =
    releasedAtUnload(SocialAccountManager::initPool());

SocialAccount* SocialAccountManager::getInstance(std::string socialType) {
    return kova::noThrow<SocialAccount*>(nullptr, [&]() -> SocialAccount* {
        const auto found = _socialInstancePool.find(socialType);
        return found == _socialInstancePool.end() ? nullptr : found->second->clone();
    });
}

// ---------------------------------------------------------------- factory

std::atomic<_WEBAPI_SOCIAL_ERR> SocialAccountFactory::_errorCode{
    WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE};

namespace {

// The token check a request gets: "ask": true has the provider asked
// whatever the policy (an operator's check of a token known to be fresh).
kova::TokenCheck tokenCheckFor(const Json::Value& request, const kova::Settings& s) {
    const Json::Value& ask = kova::member(request, "ask");
    return ask.isBool() && ask.asBool() ? kova::TokenCheck::Always : kova::effectiveTokenCheck(s);
}

// Whether the account of a stored token may be handed out; `error` the code
// that stands against it otherwise. Under the expiry policy a token known to
// be fresh costs no request, and a renewable token near its expiry is renewed
// without the check. `state` is what the store read of the token with its
// record.
bool vetStoredToken(SocialAccount& account, const kova::ProviderLifecycle& lifecycle,
                    const Json::Value& request, kova::TokenCheck check,
                    const kova::TokenState& state, _WEBAPI_SOCIAL_ERR& error) {
    const kova::Settings& s = kova::settings();
    const std::string readToken = account._accessToken;
    const long long now = kova::unixNow();
    switch (kova::decideTokenUse(check, lifecycle.can.renewable, state.expiresAt, now,
                                 s.expiryMarginSeconds)) {
    case kova::TokenUse::HandOut:
        return true;
    case kova::TokenUse::Renew:
        // Without a refresh token nothing can renew it, and a token that is
        // only old is no refused one: the provider's check decides.
        if (account._refreshToken.empty() || lifecycle.renew == nullptr) break;
        switch (lifecycle.renew(account, s)) {
        case kova::Refresh::Renewed:
            return true;
        case kova::Refresh::Refused:
            kova::deleteTokenIfHeld(request, readToken, nullptr, {"refused", kova::notedCause()});
            error = WEBAPI_SOCIAL_ERR_TOKEN_INVALID;
            return false;
        case kova::Refresh::Outage:
            break;
        }
        // Still valid for a while: an outage of the token endpoint must not
        // take the user's page down before the token itself runs out.
        if (kova::handOutDespiteOutage(state.expiresAt, now)) return true;
        error = WEBAPI_SOCIAL_ERR_REQUEST_FAILED;
        return false;
    case kova::TokenUse::Check:
        break;
    }
    if (account.isTokenValid()) return true;
    error = account.getError();
    // Only the rejected token's record: one that another process linked
    // anew while the provider was asked stays.
    if (error == WEBAPI_SOCIAL_ERR_TOKEN_INVALID)
        kova::deleteTokenIfHeld(request, readToken, nullptr, {"refused", kova::notedCause()});
    return false;
}

} // namespace

SocialAccount* SocialAccountFactory::createSocialAccount(const Json::Value& request) {
    const auto create = [&]() -> SocialAccount* {
        Json::Value record;
        kova::TokenState state;
        const kova::TokenCheck check = tokenCheckFor(request, kova::settings());
        // The expiry policy needs the token's state: read with the record.
        switch (check == kova::TokenCheck::Expiry ? kova::readRecord(request, record, state)
                                                  : kova::readRecord(request, record)) {
        case kova::StoreRead::Found:
            break;
        case kova::StoreRead::Absent:
            _errorCode = WEBAPI_SOCIAL_ERR_NO_TOKEN;
            return nullptr;
        case kova::StoreRead::Failed:
            // Not "link again": a store that cannot be read is the
            // operator's to mend, and a new link would fail too.
            _errorCode = WEBAPI_SOCIAL_ERR_STORE_FAILED;
            return nullptr;
        }
        const std::string type = kova::memberString(request, "social_type");
        std::unique_ptr<SocialAccount> account(SocialAccountManager::getInstance(type));
        const kova::ProviderLifecycle* lifecycle = kova::lifecycleOf(type);
        if (!account || lifecycle == nullptr) {
            _errorCode = WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE;
            return nullptr;
        }
        record["next_token"] = kova::memberString(request, "next_token");
        account->init(record);
        // A throttle names the provider by its social type.
        kova::ThrottleScope throttle(type.c_str(), account->_uid);
        _WEBAPI_SOCIAL_ERR error = WEBAPI_SOCIAL_ERR_REQUEST_FAILED;
        if (vetStoredToken(*account, *lifecycle, request, check, state, error))
            return account.release();
        _errorCode = throttle.refused() ? WEBAPI_SOCIAL_ERR_THROTTLED : error;
        return nullptr;
    };
    bool done = false;
    SocialAccount* account = kova::noThrow<SocialAccount*>(nullptr, [&] {
        SocialAccount* made = create();
        done = true;
        return made;
    });
    // An exception on the way is a request that could not be set up; the
    // code of an earlier failure must not stand for it.
    if (!done) _errorCode = WEBAPI_SOCIAL_ERR_REQUEST_FAILED;
    return account;
}

namespace {

// The link's "scopes" (the granted ones) and "missing" (the friends scope,
// when the known scopes lack it).
void grantedScopes(const std::string& scopes, const std::string& friendsScope, Json::Value& out) {
    Json::Value granted(Json::arrayValue);
    std::size_t at = 0;
    while (at < scopes.size()) {
        const auto end = std::min(scopes.find(' ', at), scopes.size());
        if (end > at) granted.append(scopes.substr(at, end - at));
        at = end + 1;
    }
    Json::Value missing(Json::arrayValue);
    if (kova::scopeKnownMissing(scopes, friendsScope)) missing.append(friendsScope);
    out["scopes"] = granted;
    out["missing"] = missing;
}

// The trail's word on an unlink's revocation.
void recordRevocation(const Json::Value& request, bool google, const kova::Revocation& r) {
    const std::string what = google ? "revoke" : "graph permissions";
    kova::recordEvent(request, r.revoked ? "revoked" : "revoke_failed",
                      r.revoked ? what : what + " error " + std::to_string(r.error));
}

} // namespace

bool SocialAccountFactory::linkSocialAccount(const Json::Value& record, Json::Value& result) {
    return kova::guardedLifecycle(_errorCode, result, [&] {
        const std::string type = kova::memberString(record, "social_type");
        const kova::ProviderLifecycle* lifecycle = kova::lifecycleOf(type);
        if (lifecycle == nullptr)
            return kova::failWith(_errorCode, WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE, result);
        const std::string uid = kova::memberString(record, "uid");
        if (uid.empty() || kova::memberString(record, "access_token").empty())
            return kova::failWith(_errorCode, WEBAPI_SOCIAL_ERR_BAD_REQUEST, result);

        // Nothing is stored unless the provider vouches for the token.
        kova::ThrottleScope throttle(type.c_str(), uid);
        const kova::LinkVouch vouch = lifecycle->vouch(record, kova::settings());
        if (vouch.code != 0 && throttle.refused())
            return kova::failThrottled(_errorCode, throttle.retryAfter(), result);
        if (vouch.code != 0)
            return kova::failWith(_errorCode, static_cast<_WEBAPI_SOCIAL_ERR>(vouch.code), result);

        Json::Value stored(Json::objectValue);
        stored["uid"] = kova::memberString(record, "uid");
        stored["social_type"] = type;
        stored["social_id"] = vouch.socialId;
        stored["access_token"] = vouch.accessToken;
        // A renewal during the check may have rotated the refresh token:
        // the one handed in may stop working from now on.
        stored["refresh_token"] = vouch.refreshToken.empty()
                                      ? kova::memberString(record, "refresh_token")
                                      : vouch.refreshToken;
        kova::TokenState state;
        state.expiresAt = vouch.expiresAt;
        state.longLived = vouch.longLived;
        state.scopes = vouch.scopes;
        state.dataAccessExpiresAt = vouch.dataAccessExpiresAt;
        bool stateKept = false;
        if (!kova::storeLink(stored, state, stateKept))
            return kova::failWith(_errorCode, WEBAPI_SOCIAL_ERR_STORE_FAILED, result);

        Json::Value out(Json::objectValue);
        out["social_id"] = vouch.socialId;
        // A database without the state table keeps no expiry: say so.
        out["expires_at"] = static_cast<Json::Int64>(stateKept ? vouch.expiresAt : 0);
        out["long_lived"] = vouch.longLived;
        const kova::Settings& s = kova::settings();
        grantedScopes(vouch.scopes,
                      type == "Google" ? s.googleFriendsScope : s.facebookFriendsScope, out);
        result.swap(out);
        return true;
    });
}

namespace {

// What deleting an unlinked record came to.
enum class Unlinked {
    Deleted,     // gone, with its state row; `record` is what was deleted
    Absent,      // no record: 7003
    StoreFailed, // the store failed, or the record changed under the call: 7002
};

// A read that found no record to unlink.
Unlinked notRead(kova::StoreRead read) {
    return read == kova::StoreRead::Absent ? Unlinked::Absent : Unlinked::StoreFailed;
}

// Deletes the pair's record and state row while the record holds the token
// of `record`; `deleted` tells whether it did.
bool deleteHeld(const Json::Value& request, const Json::Value& record, bool& deleted) {
    return kova::deleteTokenIfHeld(request, kova::memberString(record, "access_token"), &deleted,
                                   {"unlinked", ""});
}

// Deletes the pair's record and state row while the record holds the token
// read. When another process renewed it meanwhile (the same social id), the
// record is read again and deleted once more, so that the grant revoked is
// the one that renewal left; a re-link to another account meanwhile is not
// the caller's to unlink, and changes nothing. `record` is what was deleted.
Unlinked deleteUnlinked(const Json::Value& request, Json::Value& record) {
    kova::StoreRead read = kova::readRecord(request, record);
    if (read != kova::StoreRead::Found) return notRead(read);
    bool deleted = false;
    if (!deleteHeld(request, record, deleted)) return Unlinked::StoreFailed;
    if (deleted) return Unlinked::Deleted;

    Json::Value renewed;
    read = kova::readRecord(request, renewed);
    if (read != kova::StoreRead::Found) return notRead(read); // gone meanwhile: nothing to unlink
    if (kova::memberString(renewed, "social_id") != kova::memberString(record, "social_id"))
        return Unlinked::StoreFailed;
    if (!deleteHeld(request, renewed, deleted) || !deleted) return Unlinked::StoreFailed;
    record.swap(renewed);
    return Unlinked::Deleted;
}

} // namespace

bool SocialAccountFactory::unlinkSocialAccount(const Json::Value& request, Json::Value& result) {
    return kova::guardedLifecycle(_errorCode, result, [&] {
        const std::string type = kova::memberString(request, "social_type");
        const kova::ProviderLifecycle* lifecycle = kova::lifecycleOf(type);
        if (lifecycle == nullptr)
            return kova::failWith(_errorCode, WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE, result);
        if (kova::memberString(request, "uid").empty())
            return kova::failWith(_errorCode, WEBAPI_SOCIAL_ERR_BAD_REQUEST, result);

        // Deleted first: a revocation that fails must not leave the link
        // behind, and a deletion that fails must not revoke a grant whose
        // link stays.
        Json::Value record;
        switch (deleteUnlinked(request, record)) {
        case Unlinked::Deleted:
            break;
        case Unlinked::Absent:
            return kova::failWith(_errorCode, WEBAPI_SOCIAL_ERR_NO_TOKEN, result);
        case Unlinked::StoreFailed:
            return kova::failWith(_errorCode, WEBAPI_SOCIAL_ERR_STORE_FAILED, result);
        }

        // A throttle refuses the revocation (7009); the record is gone all the same.
        const std::string uid = kova::memberString(request, "uid");
        const kova::ThrottleScope throttle(type.c_str(), uid);
        Json::Value out(Json::objectValue);
        kova::Revocation revocation;
        // "revoke": false keeps the grant (an operator's local clean-up); the
        // classic road revokes nothing.
        const Json::Value& revoke = kova::member(request, "revoke");
        const kova::Settings& s = kova::settings();
        if ((!revoke.isBool() || revoke.asBool()) && s.apiMode == kova::ApiMode::Current) {
            // Another local user linked to the same provider account holds
            // the same grant: revoking it would end their link too.
            bool shared = false;
            if (!kova::socialIdLinked(kova::memberString(request, "social_type"),
                                      kova::memberString(record, "social_id"), shared)) {
                KOVA_LOG("grant kept: the store could not tell whether it is shared");
            } else if (shared) {
                out["shared"] = true;
            } else {
                revocation = lifecycle->revoke(record, s);
                // Only a revocation that was sent has an outcome to keep.
                if (revocation.error != WEBAPI_SOCIAL_ERR_THROTTLED)
                    recordRevocation(request, lifecycle == &kova::kGoogleLifecycle, revocation);
            }
        }
        out["revoked"] = revocation.revoked;
        out["revoke_error"] = revocation.error;
        result.swap(out);
        return true;
    });
}

bool SocialAccountFactory::linkEvents(const Json::Value& request, Json::Value& result) {
    return kova::guardedLifecycle(_errorCode, result, [&] {
        constexpr int kDefaultLimit = 100, kMostLimit = 1000;
        int limit = kDefaultLimit;
        const Json::Value& given = kova::member(request, "limit");
        if (!given.isNull()) {
            if (!given.isIntegral() || !given.isInt() || given.asInt() < 1 ||
                given.asInt() > kMostLimit)
                return kova::failWith(_errorCode, WEBAPI_SOCIAL_ERR_BAD_REQUEST, result);
            limit = given.asInt();
        }
        Json::Value filter(Json::objectValue);
        for (const char* key : {"uid", "social_type"})
            if (kova::hasMember(request, key)) filter[key] = kova::memberString(request, key);
        Json::Value events;
        if (!kova::readEvents(filter, limit, events))
            return kova::failWith(_errorCode, WEBAPI_SOCIAL_ERR_STORE_FAILED, result);
        Json::Value out(Json::objectValue);
        out["events"].swap(events);
        result.swap(out);
        return true;
    });
}

bool SocialAccountFactory::maintainLinks(const Json::Value& options, Json::Value& result) {
    return kova::guardedLifecycle(_errorCode, result, [&] {
        const Json::Value& dryRun = kova::member(options, "dry_run");
        if (!dryRun.isNull() && !dryRun.isBool())
            return kova::failWith(_errorCode, WEBAPI_SOCIAL_ERR_BAD_REQUEST, result);
        std::vector<kova::StoredLink> links;
        if (!kova::readLinks(links))
            return kova::failWith(_errorCode, WEBAPI_SOCIAL_ERR_STORE_FAILED, result);
        Json::Value out =
            kova::maintain(links, dryRun.isBool() && dryRun.asBool(), kova::settings());
        result.swap(out);
        return true;
    });
}

_WEBAPI_SOCIAL_ERR SocialAccountFactory::getError() {
    return _errorCode.load();
}

} // namespace KOVA

namespace kova {

long long unixNow() {
    return static_cast<long long>(std::time(nullptr));
}

namespace {
thread_local std::string t_cause;
}

void noteCause(std::string cause) {
    t_cause.swap(cause);
}

std::string notedCause() {
    return t_cause;
}

const ProviderLifecycle* lifecycleOf(const std::string& socialType) {
    // The registry's own keys, exact and case-sensitive.
    if (socialType == "Facebook") return &kFacebookLifecycle;
    if (socialType == "Google") return &kGoogleLifecycle;
    return nullptr;
}

} // namespace kova
