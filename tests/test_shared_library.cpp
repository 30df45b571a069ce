// The shipped shared library as a caller sees it: the one header and the
// exported classes, nothing of the library's internals.

#include "kovasocialaccount.h"

#if defined(CURLINC_CURL_H) || defined(__CURL_CURL_H) || defined(SQLITE3_H) || defined(_SQLITE3_H_)
#error "the public header must not bring in libcurl or SQLite"
#endif

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>

namespace {

// Both classes are asked for by name with no registration call beforehand, so the names must
// already be known once the library is loaded.
TEST(SharedLibrary, RegistryIsReadyWhenLoaded) {
    std::unique_ptr<KOVA::SocialAccount> facebook(
        KOVA::SocialAccountManager::getInstance("Facebook"));
    std::unique_ptr<KOVA::SocialAccount> google(KOVA::SocialAccountManager::getInstance("Google"));
    // Fatal, because the lines below dereference both pointers.
    ASSERT_TRUE(facebook && google);
    EXPECT_EQ(facebook->_apiUrl, "https://graph.facebook.com/");
    EXPECT_EQ(google->_apiUrl, "https://www.googleapis.com/");
    EXPECT_EQ(KOVA::SocialAccountFactory::getError(), WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE);
}

TEST(SharedLibrary, WebRequestComponentIsExported) {
    KOVA::CredRequest request;
    EXPECT_FALSE(request.SetURL("ftp://127.0.0.1/"));
    EXPECT_EQ(request.GetError(), KOVA::CRED_ERR_INVALID_URL);
    EXPECT_STREQ(KOVA::CredRequestErrorName(KOVA::CRED_ERR_TOKEN_REFUSED),
                 "CRED_ERR_TOKEN_REFUSED");
}

TEST(SharedLibrary, InternalsAreHidden) {
    // RTLD_NOLOAD yields a handle only if the library is already in the process, so this inspects
    // the copy the tests run against. It still takes a reference, which dlclose gives back.
    void* self = dlopen(KOVA_SHARED_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(self, nullptr) << dlerror();
    for (const char* internal :
         {"KOVADBConnect", "KOVADBExecute", "XLIBCExec", "XLIBCEncShParam"}) {
        // Lookup through a handle also covers the library's dependencies, so null means none of
        // them exports the name either.
        EXPECT_EQ(dlsym(self, internal), nullptr) << internal;
    }
    dlclose(self);
}

} // namespace
