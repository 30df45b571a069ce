#ifndef KOVA_ANSWERS_TREE_H
#define KOVA_ANSWERS_TREE_H

// The tree path of the list and profile readers (answer_paths.h):
// Json::Reader builds the whole answer, the values are taken from it.

#include "answers/answers.h"

#include <string>

namespace kova {
namespace tree {

ProfileRead graphProfile(const std::string& body);
ProfileRead googlePlusProfile(const std::string& body);
ProfileRead peopleApiProfile(const std::string& body);
ListRead fqlFriends(const std::string& body);
ListRead graphFriends(const std::string& body);
ListRead googlePlusPeople(const std::string& body);
ListRead peopleConnections(const std::string& body);

} // namespace tree
} // namespace kova

#endif
