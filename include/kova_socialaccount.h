#ifndef KOVA_SOCIALACCOUNT_H
#define KOVA_SOCIALACCOUNT_H

#include <json/value.h>

#include <map>
#include <string>

#include "kova_export.h"
#include "kova_socialerror.h"

namespace KOVA {

// One linked account: the tokens of one local user at one provider.
//
// Ownership: objects come from SocialAccountManager::getInstance or
// SocialAccountFactory::createSocialAccount, belong to the caller and are
// destroyed through the virtual destructor.
// Thread-safety: an object is used by one thread at a time; distinct objects
// are independent.
class KOVA_EXPORT SocialAccount {
public:
    SocialAccount();
    virtual ~SocialAccount();

    SocialAccount(const SocialAccount&) = delete;
    SocialAccount& operator=(const SocialAccount&) = delete;

    // Fills the account from a token record ("access_token", "refresh_token",
    // "social_id", "next_token", "uid"); a missing member empties its field.
    void init(const Json::Value& record);
    void setToken(std::string accessToken);
    void setError(_WEBAPI_SOCIAL_ERR error);
    // Meaningful only after isTokenValid() returned false.
    _WEBAPI_SOCIAL_ERR getError() const;

    // A new, empty account of the same provider, owned by the caller.
    [[nodiscard]] virtual SocialAccount* clone() = 0;
    virtual bool getFriendList(Json::Value& result) = 0;
    virtual bool getUserInfo(std::string pictureSize, Json::Value& result) = 0;
    virtual bool sendMessage(Json::Value& params) = 0;
    virtual bool isTokenValid() = 0;

    // The account's record, readable by callers; only the library's own
    // operations are meant to write it.
    std::string _apiUrl;   // provider API base URL, ends with "/"
    std::string _uid;      // local user id
    std::string _socialId; // user id at the provider
    std::string _accessToken;
    std::string _nextToken; // friend-list page to ask for; empty: the first
    std::string _refreshToken;
    _WEBAPI_SOCIAL_ERR _error;

protected:
    // Registry prototypes are built at load without reading the settings.
    struct PrototypeTag {};
};

class KOVA_EXPORT Facebook : public SocialAccount {
public:
    Facebook();
    ~Facebook() override;

    [[nodiscard]] SocialAccount* clone() override;
    bool getFriendList(Json::Value& result) override;
    bool getUserInfo(std::string pictureSize, Json::Value& result) override;
    bool sendMessage(Json::Value& params) override;
    bool isTokenValid() override;

private:
    friend class SocialAccountManager;
    explicit Facebook(PrototypeTag);
};

class KOVA_EXPORT Google : public SocialAccount {
public:
    Google();
    ~Google() override;

    [[nodiscard]] SocialAccount* clone() override;
    bool getFriendList(Json::Value& result) override;
    bool getUserInfo(std::string pictureSize, Json::Value& result) override;
    // Posting to Google is not supported: always false, changes nothing.
    bool sendMessage(Json::Value& params) override;
    bool isTokenValid() override;

    // Runs the OAuth 2.0 refresh-token grant; on success newAccessToken holds
    // the new token and the stored record of (_uid, "Google") has it.
    bool refreshToken(std::string refreshToken, std::string& newAccessToken);

private:
    friend class SocialAccountManager;
    explicit Google(PrototypeTag);
};

// The registry of provider prototypes, keyed by social type ("Facebook",
// "Google", exact and case-sensitive).
//
// Thread-safety: built before any call can reach the library and only read
// afterwards; getInstance may run on several threads at once.
class KOVA_EXPORT SocialAccountManager {
public:
    SocialAccountManager() = delete;

    // A new map holding one new prototype per supported type. The caller
    // owns the map and its prototypes and deletes each value.
    static std::map<std::string, KOVA::SocialAccount*> initPool();
    // A new account of the named type, owned by the caller, or null.
    [[nodiscard]] static SocialAccount* getInstance(std::string socialType);

private:
    // The prototypes, built when the library is loaded and only read
    // afterwards; the registry owns them and frees them at unload.
    static std::map<std::string, KOVA::SocialAccount*> _socialInstancePool;
};

} // namespace KOVA

#endif
