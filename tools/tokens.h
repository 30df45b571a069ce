#ifndef KOVA_TOOL_TOKENS_H
#define KOVA_TOOL_TOKENS_H

#include <string>

namespace tool {

// The tokens of an account being linked, from `from` (a file, or "-" for
// standard input): line 1 the access token, line 2 the refresh token (Google
// only; may be empty). Each is trimmed of blanks. On a terminal the tokens
// are prompted for with echo off. A file that others can read is warned of.
// False with `why` for a missing access token, a line too many (a Facebook
// file holds one token) or an unreadable source.
bool readTokens(const std::string& from, const std::string& type, std::string& access,
                std::string& refresh, std::string& why);

} // namespace tool

#endif
