#include "log_origin.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kova_test {

std::string sourceLineOf(const std::string& logLine) {
    const auto colon = logLine.find(':');
    const auto space = logLine.find(' ');
    if (colon == std::string::npos || space == std::string::npos || space < colon) return "";
    const std::string name = logLine.substr(0, colon);
    const long number = std::strtol(logLine.c_str() + colon + 1, nullptr, 10);
    if (name.empty() || number <= 0) return "";

    namespace fs = std::filesystem;
    std::string found;
    int matches = 0;
    for (const auto& entry : fs::recursive_directory_iterator(KOVA_SOURCE_DIR "/src")) {
        if (entry.is_regular_file() && entry.path().filename() == name) {
            found = entry.path().string();
            ++matches;
        }
    }
    if (matches != 1) return "";
    std::ifstream in(found);
    std::string text;
    for (long i = 0; i < number && std::getline(in, text); ++i) {
    }
    return in ? text : "";
}

bool writtenWhereItSays(const std::string& logLine) {
    const std::string source = sourceLineOf(logLine);
    return source.find("KOVA_LOG(") != std::string::npos;
}

} // namespace kova_test
