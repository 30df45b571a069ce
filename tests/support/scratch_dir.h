#ifndef KOVA_TEST_SCRATCH_DIR_H
#define KOVA_TEST_SCRATCH_DIR_H

#include <string>

namespace kova_test {

// A fresh directory beside the tests' KOVA_ROOT (inside the build tree),
// removed with all it holds.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    bool ok() const { return !_path.empty(); }
    const std::string& path() const { return _path; }
    std::string file(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

} // namespace kova_test

#endif
