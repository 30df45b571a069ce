#ifndef KOVA_TOOL_PROVIDER_SIDE_COMMANDS_H
#define KOVA_TOOL_PROVIDER_SIDE_COMMANDS_H

// What the providers send or ask: the consent page of the code flow
// (authorize), the link from its code (link --code), and Facebook's
// callbacks handed in by hand (facebook-callback). Each returns the exit
// status.

#include <string>

namespace tool {

int runAuthorize(const std::string& type, const std::string& redirectUri);
// link --code: the code and verifier that authorize's consent gave.
int runLinkFromCode(const std::string& uid, const std::string& type, const std::string& code,
                    const std::string& verifier, const std::string& redirectUri);
// The callback's POST body on standard input; prints what Facebook expects back.
int runFacebookCallback(const std::string& kind);

} // namespace tool

#endif
