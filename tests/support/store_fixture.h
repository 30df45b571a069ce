#ifndef KOVA_TEST_STORE_FIXTURE_H
#define KOVA_TEST_STORE_FIXTURE_H

// A fresh account database for each test: the file is removed before, the
// tool that creates it counts its runs, and what each test does with the store
// runs in a child process whose first use of the store is still ahead.

#include "child_process.h"
#include "syslog_capture.h"
#include "test_root.h"

#include <gtest/gtest.h>

#include <string>

namespace kova_test {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // How often the SQLite tool ran since SetUp.
    int toolRuns() const;
    // Makes the tool do `script` (shell text) instead of creating a database.
    void replaceTool(const std::string& script);
    // Creates the database through the real tool, with the schema, as a
    // separate process would have.
    void createDatabase();
    // Runs `sql` through the real SQLite tool on the account database.
    std::string sqlite(const std::string& sql) const;

    std::string _realTool;
    std::string _countFile;
};

} // namespace kova_test

#endif
