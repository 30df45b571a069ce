// Account core: the account model, the provider registry and the account
// factory.

#include "kova_socialaccount.h"
#include "kova_socialaccountfactory.h"
#include "kova_socialaccounthelper.h"

#include "json_util.h"
#include "no_throw.h"
#include "token_store.h"

#include <atomic>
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

SocialAccount* SocialAccountFactory::createSocialAccount(const Json::Value& request) {
    const auto create = [&]() -> SocialAccount* {
        Json::Value record;
        SocialAccountHelper helper;
        if (!helper.getToken(request, record)) {
            _errorCode = WEBAPI_SOCIAL_ERR_NO_TOKEN;
            return nullptr;
        }
        std::unique_ptr<SocialAccount> account(
            SocialAccountManager::getInstance(kova::memberString(request, "social_type")));
        if (!account) {
            _errorCode = WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE;
            return nullptr;
        }
        record["next_token"] = kova::memberString(request, "next_token");
        account->init(record);
        if (account->isTokenValid()) return account.release();

        const _WEBAPI_SOCIAL_ERR error = account->getError();
        // Only the rejected token's record: one that another process linked
        // anew while the provider was asked stays.
        if (error == WEBAPI_SOCIAL_ERR_TOKEN_INVALID)
            kova::deleteTokenIfHeld(request, kova::memberString(record, "access_token"));
        _errorCode = error;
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

_WEBAPI_SOCIAL_ERR SocialAccountFactory::getError() {
    return _errorCode.load();
}

} // namespace KOVA
