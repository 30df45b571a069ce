#ifndef KOVA_PLATFORM_URLESCAPE_H
#define KOVA_PLATFORM_URLESCAPE_H

#include <string>

namespace kova {

// `value` for a URL's query: everything but letters, digits and "-._~" is
// percent-encoded, so a token can neither add parameters nor cut the URL.
std::string escapeQueryValue(const std::string& value);

} // namespace kova

#endif
