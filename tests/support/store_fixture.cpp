/*
 * Puts a shell script in place of the SQLite tool's link, so that a run adds a line to a count
 * file before the real tool takes over. SetUp finds the real tool, saves its path, installs the
 * script and removes the database; TearDown puts the link back. replaceTool installs another
 * script that still counts, while createDatabase and sqlite call the real tool directly and leave
 * the count alone.
 */
#include "store_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace kova_test {
namespace {

const std::string kToolLink = rootPath("/usr/kova/bin/sqlite3");

std::string readLink(const std::string& path) {
    std::array<char, 4096> buffer{};
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size() - 1);
    return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

std::string realToolPath() {
    // The build makes the tool a link to the system's sqlite3; a test may
    // have left a script in its place, which keeps the real path in a copy.
    static const std::string real = [] {
        // readlink fails on a regular file, so a leftover script gives an empty string here and
        // the saved path is read instead.
        const std::string link = readLink(kToolLink);
        if (!link.empty()) return link;
        std::ifstream saved(kToolLink + ".real");
        std::string path;
        std::getline(saved, path);
        return path;
    }();
    return real;
}

void writeScript(const std::string& path, const std::string& text) {
    // The path may still be a link: opening it without this unlink would write the script over the
    // real sqlite3.
    unlink(path.c_str());
    std::ofstream(path) << text;
    chmod(path.c_str(), 0755);
}

} // namespace

void StoreTest::SetUp() {
    _realTool = realToolPath();
    ASSERT_FALSE(_realTool.empty()) << "the build should have linked " << kToolLink;
    std::ofstream(kToolLink + ".real") << _realTool << "\n";
    _countFile = rootPath("/tool-runs");
    unlink(_countFile.c_str());
    writeScript(kToolLink,
                "#!/bin/sh\necho run >> '" + _countFile + "'\nexec '" + _realTool + "' \"$@\"\n");
    mkdir(databaseDir().c_str(), 0755);
    // mkdir leaves an existing directory's mode alone and applies the umask to a new one; chmod
    // settles it at 0755.
    chmod(databaseDir().c_str(), 0755);
    removeDatabase();
    clearLog();
}

void StoreTest::TearDown() {
    unlink(kToolLink.c_str());
    symlink(_realTool.c_str(), kToolLink.c_str());
    mkdir(databaseDir().c_str(), 0755);
    removeDatabase();
    unlink(_countFile.c_str());
}

int StoreTest::toolRuns() const {
    std::ifstream in(_countFile);
    int runs = 0;
    for (std::string line; std::getline(in, line);)
        ++runs;
    return runs;
}

void StoreTest::replaceTool(const std::string& script) {
    writeScript(kToolLink, "#!/bin/sh\necho run >> '" + _countFile + "'\n" + script + "\n");
}

void StoreTest::createDatabase() {
    const std::string command =
        "'" + _realTool + "' '" + databasePath() + "' < '" + schemaPath() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The shell reads `sql` inside double quotes, so it must hold no double quote, backquote or dollar
// sign.
std::string StoreTest::sqlite(const std::string& sql) const {
    const std::string command = "'" + _realTool + "' '" + databasePath() + "' \"" + sql + "\"";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::ostringstream out;
    if (!pipe) return out.str();
    std::array<char, 512> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) {
        out.write(buffer.data(), static_cast<std::streamsize>(n));
    }
    return out.str();
}

} // namespace kova_test
