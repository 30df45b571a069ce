/*
 * Creates a uniquely named directory and deletes its tree on destruction.
 */
#include "scratch_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace kova_test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(const std::string& prefix) {
    const fs::path base = fs::path(KOVA_ROOT).parent_path() / "kova_platform_scratch";
    std::error_code ignored;
    fs::create_directories(base, ignored);
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    // mkdtemp rewrites the X's in pattern; on failure _path stays empty and the destructor removes
    // nothing.
    if (mkdtemp(pattern.data()) != nullptr) _path = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    if (!_path.empty()) fs::remove_all(_path, ignored);
}

} // namespace kova_test
