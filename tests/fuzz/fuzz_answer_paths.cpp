// Both ways of reading a provider's answer, held against each other on any
// body: wherever the one-pass scan gives a result, it must be the result of
// Json::Reader's tree, to the type of every value (3 and 3u, "" and null
// differ). Where the scan declines, the tree decides alone, as the library
// then does.

#include "answers/answer_paths.h"
#include "fuzz_check.h"
#include "json_parsers.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool sameList(const kova::ListRead& a, const kova::ListRead& b) {
    return a.kind == b.kind && a.page.entries == b.page.entries && a.page.total == b.page.total &&
           a.page.paged == b.page.paged && a.page.nextToken == b.page.nextToken &&
           a.answer == b.answer;
}

bool sameProfile(const kova::ProfileRead& a, const kova::ProfileRead& b) {
    return a.ok == b.ok && a.id == b.id && a.name == b.name && a.picture == b.picture;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    for (const kova::ListPaths& paths : kova::kListPaths) {
        const kova::ListRead tree = paths.tree(body);
        kova::ListRead scan;
        if (paths.scan(body, scan)) {
            FUZZ_CHECK(sameList(tree, scan), "%s: the scan's list differs from the tree's",
                       paths.name);
        }
    }
    for (const kova::ProfilePaths& paths : kova::kProfilePaths) {
        const kova::ProfileRead tree = paths.tree(body);
        kova::ProfileRead scan;
        if (paths.scan(body, scan)) {
            FUZZ_CHECK(sameProfile(tree, scan), "%s: the scan's profile differs from the tree's",
                       paths.name);
        }
    }
    // The parser both paths stand on agrees with Json::Reader itself.
    kova_fuzz::expectParsersAgree(body);
    return 0;
}
