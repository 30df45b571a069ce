#ifndef KOVA_PLATFORM_URLESCAPE_H
#define KOVA_PLATFORM_URLESCAPE_H

#include <string>

namespace kova {

// `url` followed by `value` as a query value: everything but letters, digits
// and "-._~" is percent-encoded, so a token can neither add parameters nor
// cut the URL. The empty string when `value` cannot be encoded (out of
// memory, over 2 GiB): SetURL refuses that, so the request fails as one that
// could not be set up instead of going out without its token.
std::string withQueryValue(std::string url, const std::string& value);

} // namespace kova

#endif
