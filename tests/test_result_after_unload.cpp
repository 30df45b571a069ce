// A caller's friend list outlives the host's dlclose of the library that
// made it: the host loads the shipped library with dlopen, gets a list from
// the fake provider, closes the library, and still prints, copies and frees
// the list. The entries' keys are the library's own constant texts (jsoncpp
// keeps them by pointer), so the library is linked never to be unloaded.
//
// This program does not link the library: everything it calls in it goes
// through dlsym or a virtual call.

#include "kovasocialaccount.h"

#include <gtest/gtest.h>
#include <json/writer.h>

#include <dlfcn.h>

#include <string>
#include <thread>

namespace {

using GetInstance = KOVA::SocialAccount* (*)(std::string);

const char kGetInstance[] = "_ZN4KOVA20SocialAccountManager11getInstanceENSt7__cxx1112basic_"
                            "stringIcSt11char_traitsIcESaIcEEE";

std::string fast(const Json::Value& v) {
    return Json::FastWriter().write(v);
}

TEST(ResultAfterUnload, FriendListPrintsTheSameAfterDlclose) {
    void* library = dlopen(KOVA_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto getInstance = reinterpret_cast<GetInstance>(dlsym(library, kGetInstance));
    ASSERT_NE(getInstance, nullptr) << dlerror();

    Json::Value result;
    bool ok = false;
    // On a thread of its own, which ends before the dlclose: a thread that
    // used the library's thread-local state would hold the library anyway.
    std::thread([&] {
        KOVA::SocialAccount* account = getInstance("Facebook");
        if (account == nullptr) return;
        account->_accessToken = "EAAB-valid";
        ok = account->getFriendList(result);
        delete account;
    }).join();
    ASSERT_TRUE(ok);
    ASSERT_EQ(result["data"].size(), 3u);
    const std::string fastBefore = fast(result);
    const std::string styledBefore = result.toStyledString();

    ASSERT_EQ(dlclose(library), 0);
    // Still mapped: dlclose does not unload it.
    void* still = dlopen(KOVA_SHARED_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr);
    if (still != nullptr) dlclose(still);

    EXPECT_EQ(fast(result), fastBefore);
    EXPECT_EQ(result.toStyledString(), styledBefore);
    EXPECT_EQ(result["data"][1]["name"].asString(), "Bo Baker");
    EXPECT_EQ(result["data"][1].getMemberNames(),
              (Json::Value::Members{"id", "name", "picture", "selected"}));
    // A copy and the destruction of both touch every key too.
    const Json::Value copy = result;
    EXPECT_EQ(fast(copy), fastBefore);
}

} // namespace
