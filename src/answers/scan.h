#ifndef KOVA_ANSWERS_SCAN_H
#define KOVA_ANSWERS_SCAN_H

// The scan path of the list and profile readers (answer_paths.h): one pass
// of RapidJSON keeping only the values the result needs. False: declined,
// and the tree reads the body.

#include "answers/answers.h"

#include <string>

namespace kova {
namespace scan {

bool fqlFriends(const std::string& body, ListRead& out);
bool graphFriends(const std::string& body, ListRead& out);
bool googlePlusPeople(const std::string& body, ListRead& out);
bool peopleConnections(const std::string& body, ListRead& out);
bool graphProfile(const std::string& body, ProfileRead& out);
bool googlePlusProfile(const std::string& body, ProfileRead& out);
bool peopleApiProfile(const std::string& body, ProfileRead& out);

} // namespace scan
} // namespace kova

#endif
