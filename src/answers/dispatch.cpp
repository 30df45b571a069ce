// The readers of answers.h: the scan when it does not decline, else the tree.

#include "answers/answer_paths.h"
#include "answers/answers.h"
#include "answers/scan.h"
#include "answers/tree.h"

namespace kova {

const ListPaths kListPaths[4] = {
    {"FQL friends", tree::fqlFriends, scan::fqlFriends},
    {"Graph friends", tree::graphFriends, scan::graphFriends},
    {"Google+ people", tree::googlePlusPeople, scan::googlePlusPeople},
    {"People API connections", tree::peopleConnections, scan::peopleConnections},
};

const ProfilePaths kProfilePaths[3] = {
    {"Graph profile", tree::graphProfile, scan::graphProfile},
    {"Google+ profile", tree::googlePlusProfile, scan::googlePlusProfile},
    {"People API profile", tree::peopleApiProfile, scan::peopleApiProfile},
};

namespace {

ListRead readList(const ListPaths& p, const std::string& body) {
    ListRead read;
    if (p.scan(body, read)) return read;
    return p.tree(body);
}

ProfileRead readProfile(const ProfilePaths& p, const std::string& body) {
    ProfileRead read;
    if (p.scan(body, read)) return read;
    return p.tree(body);
}

} // namespace

ProfileRead readGraphProfile(const std::string& body) {
    return readProfile(kProfilePaths[0], body);
}
ProfileRead readGooglePlusProfile(const std::string& body) {
    return readProfile(kProfilePaths[1], body);
}
ProfileRead readPeopleApiProfile(const std::string& body) {
    return readProfile(kProfilePaths[2], body);
}
ListRead readFqlFriends(const std::string& body) {
    return readList(kListPaths[0], body);
}
ListRead readGraphFriends(const std::string& body) {
    return readList(kListPaths[1], body);
}
ListRead readGooglePlusPeople(const std::string& body) {
    return readList(kListPaths[2], body);
}
ListRead readPeopleConnections(const std::string& body) {
    return readList(kListPaths[3], body);
}

} // namespace kova
