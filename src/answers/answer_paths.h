#ifndef KOVA_ANSWER_PATHS_H
#define KOVA_ANSWER_PATHS_H

// The two ways every list and profile answer can be read, callable apart so
// that tests and fuzzers can hold one against the other on any body:
//   tree: Json::Reader builds the whole answer, the values are taken from it;
//         this is what decides, for every body.
//   scan: one pass of RapidJSON keeping only the values the result needs
//         (json_scan.h); it may decline a body, and then the tree reads it.
// The readers of answers.h take the scan when it does not decline. Whenever
// the scan gives a result, it must equal the tree's.

#include "answers/answers.h"

#include <cstddef>
#include <string>

namespace kova {

struct ListPaths {
    const char* name;
    ListRead (*tree)(const std::string& body);
    bool (*scan)(const std::string& body, ListRead& out); // false: declined
};

struct ProfilePaths {
    const char* name;
    ProfileRead (*tree)(const std::string& body);
    bool (*scan)(const std::string& body, ProfileRead& out);
};

// One per reader of answers.h: FQL friends, Graph friends, Google+ people,
// People API connections.
extern const ListPaths kListPaths[4];
// Graph profile, Google+ profile, People API profile.
extern const ProfilePaths kProfilePaths[3];

} // namespace kova

#endif
