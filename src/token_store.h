#ifndef KOVA_TOKEN_STORE_H
#define KOVA_TOKEN_STORE_H

// The token store's conditional record operations, for the library's own
// use after a provider has answered about a token: the record may have been
// linked anew by another process while the provider was asked, and that
// record must stay as it is. Statements, escaping, masking and log lines are
// those of the store's own operations.

#include <json/value.h>

#include <string>

namespace kova {

// Deletes the record of the request's (uid, social_type) while it still holds
// `heldAccessToken`. True when the statement ran, whether or not it matched.
bool deleteTokenIfHeld(const Json::Value& request, const std::string& heldAccessToken);

// Sets the record's "access_token" from `record`, and its "refresh_token"
// when `record` holds a non-empty one, while the stored record of its (uid,
// social_type) still holds `heldAccessToken`. True when the statement ran,
// whether or not it matched.
bool updateTokenIfHeld(const Json::Value& record, const std::string& heldAccessToken);

} // namespace kova

#endif
