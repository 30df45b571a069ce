#ifndef KOVA_ANSWERS_H
#define KOVA_ANSWERS_H

// Readers of the providers' answers: body text in, the values the library
// uses out. Every provider answer is parsed here, so how an answer is parsed
// can change in this unit alone, with one exception: the web request
// component looks in every body for Facebook's refused-token object (code
// 190), to report 14 whatever the status (platform/credrequest_outcome.cpp;
// in a list's 2xx answer only when it does not read as a page: exchange.cpp).
// None of them does I/O, logs or throws.

#include "answers/friend_list.h"

#include <json/value.h>

#include <cstddef>
#include <string>

namespace kova {

// A profile as an answer gives it; `picture` is the provider's own URL, which
// the provider sizes (Google) or replaces (Facebook).
struct ProfileRead {
    bool ok = false; // false: the body does not parse, or is not an object
    std::string id, name, picture;
};

ProfileRead readGraphProfile(const std::string& body);      // Facebook, both roads
ProfileRead readGooglePlusProfile(const std::string& body); // Google+ person
ProfileRead readPeopleApiProfile(const std::string& body);  // People API person

// Friend-list readers, one per road and provider (see friend_list.h).
ListRead readFqlFriends(const std::string& body);
ListRead readGraphFriends(const std::string& body);
ListRead readGooglePlusPeople(const std::string& body);
ListRead readPeopleConnections(const std::string& body);

// The token endpoint's answer.
struct TokenAnswer {
    bool object = false;   // the body parses as a JSON object
    bool hasError = false; // it holds "error", whatever its value
    std::string error;     // "error" when it is text ("invalid_grant"), else ""
    std::string accessToken;
    std::string refreshToken; // a rotated one; "" when the answer has none
    long long expiresIn = 0;  // "expires_in" in seconds; 0 when absent or not a count
    std::string scope;        // "scope" when given, else ""
};
TokenAnswer readTokenAnswer(const std::string& body);

// Facebook's debug_token answer: its "data" object.
struct DebugTokenRead {
    bool object = false;   // the body parses as a JSON object
    bool appError = false; // an "error" object of its own, outside "data"
    bool isValid = false;
    bool typeGiven = false;
    std::string appId, type, userId;
    long long expiresAt = 0; // 0: never given, or never expires
    std::string scopes;      // data.scopes joined by spaces; "" when none
    long long dataAccessExpiresAt = 0;
};
DebugTokenRead readDebugToken(const std::string& body);

// The user a Graph check answer names: "id" only when it is a text.
struct GraphIdRead {
    bool object = false; // the body parses as a JSON object
    std::string id;      // "" when absent, empty or not a text (a number)
};
GraphIdRead readGraphId(const std::string& body);

// Google's tokeninfo answer.
struct TokenInfoRead {
    bool object = false;
    std::string sub, aud, azp;
    long long expiresIn = 0; // 0 when absent
    std::string scope;
};
TokenInfoRead readTokenInfo(const std::string& body);

// What an error answer says of itself, for the event trail and for the
// People API's scope refusal: Graph's "error" object ("code", "error_subcode"),
// an OAuth "error" text, or Google's "error" object ("status" and the
// reasons of its "details" and "errors").
struct AnswerError {
    long long code = 0;    // Graph's error code; 0 when none
    long long subcode = 0; // Graph's error_subcode; 0 when none
    std::string text;      // the OAuth "error" text, or a Google error's "status"
    bool scopeInsufficient =
        false; // a reason ACCESS_TOKEN_SCOPE_INSUFFICIENT or insufficientPermissions
};
AnswerError readAnswerError(const std::string& body);

// The granted scopes a token answer names: a "scope" text (space-separated)
// or a "scopes" array; "" when none.
std::string scopesText(const Json::Value& value);

// A count of seconds as providers write it: a non-negative integer or a text
// of digits ("3599"); 0 for anything else.
long long secondsValue(const Json::Value& value);

// "people/123" -> "123"; a name without the prefix stays as it is.
std::string personId(std::string resourceName);
// How many bytes of a resource name that prefix takes: 0 or its length.
std::size_t personIdPrefix(const char* resourceName, std::size_t size);

} // namespace kova

#endif
