// A caller of the installed library: one header, the exported classes, the
// names of the codes and the version. It touches no account database.

#include <kovasocialaccount.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    const std::string version = std::to_string(KOVA_SOCIALACCOUNT_VERSION_MAJOR) + "." +
                                std::to_string(KOVA_SOCIALACCOUNT_VERSION_MINOR) + "." +
                                std::to_string(KOVA_SOCIALACCOUNT_VERSION_PATCH);
    if (argc > 1 && version != argv[1]) {
        std::fprintf(stderr, "headers say %s, the package %s\n", version.c_str(), argv[1]);
        return 1;
    }
    std::unique_ptr<KOVA::SocialAccount> google(KOVA::SocialAccountManager::getInstance("Google"));
    if (!google || google->_apiUrl.empty()) return 1;
    if (KOVA::SocialAccountManager::getInstance("google") != nullptr) return 1;
    if (std::strcmp(KOVA::SocialErrorName(WEBAPI_SOCIAL_ERR_TOKEN_INVALID),
                    "WEBAPI_SOCIAL_ERR_TOKEN_INVALID") != 0) {
        return 1;
    }
    KOVA::CredRequest request;
    if (request.SetURL("http://example.com/") || request.GetError() != KOVA::CRED_ERR_INVALID_URL)
        return 1;
    std::printf("consumer of kovasocialaccount %s: ok\n", version.c_str());
    return 0;
}
