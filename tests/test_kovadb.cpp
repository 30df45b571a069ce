// The database layer against real SQLite files, and against a real second
// process holding the database's lock.

#include "platform/kovadb.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include "reachable_dir.h"
#include "scratch_dir.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a caller hands the path to SQLite. Empty content still creates the file, and the fixtures
// rely on that because connecting does not create one.
void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// F_OK asks whether the path resolves, not whether it is readable. The lock test also polls this
// to learn that the other process has reached a certain point in its script.
bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// unique_ptr does not call its deleter for a null pointer, so a failed connect never reaches
// KOVADBClose through here. The null case is called directly in NullHandlesAreRefused.
struct CloseConnection {
    void operator()(DBConnect_tag* conn) const { KOVADBClose(conn); }
};
struct FreeResult {
    void operator()(DBResult_tag* result) const { KOVADBFreeResult(result); }
};
using Connection = std::unique_ptr<DBConnect_tag, CloseConnection>;
using Result = std::unique_ptr<DBResult_tag, FreeResult>;

// The three leading arguments have to be null, since even empty strings there are refused. A
// failure comes back as an empty pointer, with the reason available from errorText() on the same
// thread.
Connection connect(const std::string& path) {
    return Connection(KOVADBConnect(nullptr, nullptr, nullptr, path.c_str()));
}

// Returns a copy, so a caller can keep one message and compare it after later calls have failed or
// succeeded. No connection is passed: the text is found by calling thread, as
// ErrorTextBelongsToItsThread checks.
std::string errorText() {
    return KOVADBErrorGet(nullptr);
}

// ---------------------------------------------------------------------------
// Connecting

class KovaDbConnect : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use dir
    // without checking it again.
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    kova_test::ScratchDir dir{"kovadb"};
};

TEST_F(KovaDbConnect, MissingFileFailsAndIsNotCreated) {
    const std::string path = dir.file("missing.db");
    EXPECT_FALSE(connect(path));
    EXPECT_NE(errorText(), "");
    EXPECT_FALSE(exists(path));
}

TEST_F(KovaDbConnect, ServerArgumentsAndMissingPathAreRefused) {
    const std::string path = dir.file("db");
    // The file exists and is a valid empty database, so a refusal in the cases that pass this path
    // must come from the other arguments and not from a missing file.
    writeFile(path, "");
    struct Case {
        const char* host;
        const char* user;
        const char* password;
        const char* path;
    };
    // The first three cases set one server argument at a time. The fourth shows that an empty
    // string counts as given, and the last leaves out the path alone.
    for (const Case& c :
         {Case{"localhost", nullptr, nullptr, path.c_str()},
          Case{nullptr, "root", nullptr, path.c_str()},
          Case{nullptr, nullptr, "secret", path.c_str()}, Case{"", "", "", path.c_str()},
          Case{nullptr, nullptr, nullptr, nullptr}}) {
        Connection conn(KOVADBConnect(c.host, c.user, c.password, c.path));
        EXPECT_FALSE(conn) << (c.host ? c.host : "-") << " " << (c.user ? c.user : "-") << " "
                           << (c.password ? c.password : "-");
    }
}

TEST_F(KovaDbConnect, EmptyFileIsAnEmptyDatabase) {
    const std::string path = dir.file("empty.db");
    // SQLite accepts a zero-length file as a database with no tables; the header is written when
    // the first table is created.
    writeFile(path, "");
    Connection conn = connect(path);
    ASSERT_TRUE(conn) << errorText();
    EXPECT_EQ(KOVADBExecute(conn.get(), "CREATE TABLE t (v TEXT)", nullptr), 0) << errorText();
    DBResult_tag* raw = nullptr;
    ASSERT_EQ(KOVADBExecute(conn.get(), "SELECT name FROM sqlite_master", &raw), 0);
    // Ownership passes to the smart pointer before the next ASSERT, which returns from the test on
    // failure and would otherwise leak the result.
    Result names(raw);
    ASSERT_EQ(KOVADBNumRows(names.get()), 1);
    EXPECT_STREQ(KOVADBFetchField(names.get(), 0, "name"), "t");
}

// A write-protected file still opens: what is stored stays readable, and a
// write fails with a clear error instead. Root writes through 0444, so under
// root the check runs in a child that has dropped to an unprivileged user.
TEST_F(KovaDbConnect, ReadOnlyFileReadsAndRefusesWrites) {
    const std::string path = dir.file("readonly.db");
    {
        writeFile(path, "");
        // The writing connection lives in its own block so that it is closed before the mode
        // changes. Permissions are checked when a file is opened, so a descriptor that is already
        // open would keep its write access.
        Connection rw = connect(path);
        ASSERT_TRUE(rw);
        ASSERT_EQ(KOVADBExecute(rw.get(), "CREATE TABLE t (v TEXT)", nullptr), 0);
        ASSERT_EQ(KOVADBExecute(rw.get(), "INSERT INTO t VALUES ('kept')", nullptr), 0);
    }
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // ASSERT macros return from the enclosing function, here just the lambda, and need it to
    // return void. Both routes below share it: called directly for an ordinary user, or inside the
    // child for root.
    auto check = [&path] {
        Connection conn = connect(path);
        ASSERT_TRUE(conn);
        DBResult_tag* raw = nullptr;
        ASSERT_EQ(KOVADBExecute(conn.get(), "SELECT v FROM t", &raw), 0);
        Result rows(raw);
        ASSERT_EQ(KOVADBNumRows(rows.get()), 1);
        EXPECT_STREQ(KOVADBFetchField(rows.get(), 0, "v"), "kept");
        // The connection itself opened without error, so the refusal has to show up here, as -1
        // with SQLite's own readonly message.
        EXPECT_EQ(KOVADBExecute(conn.get(), "INSERT INTO t VALUES ('new')", nullptr), -1);
        EXPECT_NE(errorText().find("readonly"), std::string::npos) << errorText();
    };
    if (geteuid() != 0) {
        check();
        return;
    }
    // nobody must reach the file, its own: every directory above it
    // searchable by all.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    // The identity change is permanent for a process, so it happens in a child and the parent
    // keeps its root rights for the remaining tests.
    kova_test::expectInChild([&] {
        // The order matters. Opening up the directories and clearing the supplementary groups need
        // root, and the group must change before the user, because after setresuid the process may
        // no longer change its groups.
        ASSERT_TRUE(kova_test::makeReachableByOthers(dir.path())) << std::strerror(errno);
        ASSERT_EQ(setgroups(0, nullptr), 0);
        ASSERT_EQ(setresgid(65534, 65534, 65534), 0); // nogroup
        ASSERT_EQ(setresuid(65534, 65534, 65534), 0); // nobody
        // access() tests the real user id, which setresuid has changed along with the effective
        // one. It separates a path the child cannot reach from a fault in the database layer.
        ASSERT_EQ(access(path.c_str(), R_OK), 0);
        check();
    });
}

// ---------------------------------------------------------------------------
// Statements and results

class KovaDb : public ::testing::Test {
protected:
    // Each test starts with a fresh file holding one empty table t. The file has to be created
    // first because connect() fails on a missing path.
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        path = dir.file("test.db");
        writeFile(path, "");
        conn = connect(path);
        ASSERT_TRUE(conn) << errorText();
        ASSERT_EQ(run("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, note TEXT)"), 0)
            << errorText();
    }

    // Returns 0 on success and -1 on failure. Passing no result pointer means that rows a
    // statement yields are dropped, though the statement still runs.
    int run(const std::string& sql) { return KOVADBExecute(conn.get(), sql.c_str(), nullptr); }

    // The expectation is not fatal, so after a failed statement the caller gets an empty Result
    // and goes on. That is tolerable because the fetch functions accept null and report no rows.
    Result query(const std::string& sql) {
        DBResult_tag* raw = nullptr;
        const int rc = KOVADBExecute(conn.get(), sql.c_str(), &raw);
        EXPECT_EQ(rc, 0) << sql << ": " << errorText();
        return Result(raw);
    }

    // Every value of `column` that `sql` yields, in order.
    std::vector<std::string> column(const std::string& sql, const char* name) {
        std::vector<std::string> values;
        Result result = query(sql);
        KOVADBRow row;
        // The row counter starts at the first row and the loop ends on -1. A failed query passes
        // null here, which also gives -1, so the returned vector is then empty.
        while (KOVADBFetchRow(result.get(), &row) == 0) {
            const char* value = KOVADBFetchField(result.get(), row, name);
            // A null pointer means there is no such column, while SQL NULL arrives as an empty
            // string. The marker text keeps a misspelled column name from passing as an empty
            // value.
            values.push_back(value != nullptr ? value : "<null pointer>");
        }
        return values;
    }

    // The count is aliased to n because fields are looked up by column name. -1 marks a failed
    // query, which no real count can equal.
    int rowCount() {
        const std::vector<std::string> n = column("SELECT count(*) AS n FROM t", "n");
        return n.size() == 1 ? std::atoi(n[0].c_str()) : -1;
    }

    kova_test::ScratchDir dir{"kovadb"};
    std::string path;
    // Declared after dir, so it is destroyed first: the database is closed before the scratch
    // directory object goes away.
    Connection conn;
};

TEST_F(KovaDb, RowsAndFieldsByColumnName) {
    ASSERT_EQ(run("INSERT INTO t VALUES (1, 'alice', 'first')"), 0);
    // Rows 2 and 3 differ in storage, NULL against an empty string, yet both must read back as ""
    // below.
    ASSERT_EQ(run("INSERT INTO t VALUES (2, 'bob', NULL)"), 0);
    ASSERT_EQ(run("INSERT INTO t VALUES (3, 'carol', '')"), 0);

    Result result = query("SELECT id, name, note FROM t ORDER BY id");
    ASSERT_TRUE(result);
    EXPECT_EQ(KOVADBNumRows(result.get()), 3);

    std::vector<KOVADBRow> rows;
    KOVADBRow row;
    while (KOVADBFetchRow(result.get(), &row) == 0)
        rows.push_back(row);
    // A KOVADBRow is the index of the row, counted from 0, so the literal numbers passed to
    // KOVADBFetchField below name the same rows that were fetched here.
    EXPECT_EQ(rows, (std::vector<KOVADBRow>{0, 1, 2}));
    EXPECT_EQ(KOVADBFetchRow(result.get(), &row), -1) << "stays at the end";

    EXPECT_STREQ(KOVADBFetchField(result.get(), 0, "name"), "alice");
    EXPECT_STREQ(KOVADBFetchField(result.get(), 1, "id"), "2");
    EXPECT_STREQ(KOVADBFetchField(result.get(), 1, "note"), "") << "SQL NULL reads as empty";
    EXPECT_STREQ(KOVADBFetchField(result.get(), 2, "note"), "");
    EXPECT_STREQ(KOVADBFetchField(result.get(), 2, "NAME"), "carol") << "SQL names ignore case";
    EXPECT_EQ(KOVADBFetchField(result.get(), 0, "missing"), nullptr);
    EXPECT_EQ(KOVADBFetchField(result.get(), 3, "name"), nullptr) << "row past the end";
    EXPECT_EQ(KOVADBFetchField(result.get(), 0, nullptr), nullptr);

    // Fields stay valid while later rows are fetched and until the result is freed.
    Result aliased = query("SELECT name AS who, 'x' || note AS tagged FROM t WHERE id = 2");
    ASSERT_EQ(KOVADBNumRows(aliased.get()), 1);
    EXPECT_STREQ(KOVADBFetchField(aliased.get(), 0, "who"), "bob");
    EXPECT_STREQ(KOVADBFetchField(aliased.get(), 0, "tagged"), "") << "NULL || text is NULL";
}

TEST_F(KovaDb, ResultOnlyForStatementsWithColumns) {
    // The pointer starts out non-null so that the check after the INSERT proves that KOVADBExecute
    // cleared it. A caller can then tell "no columns" from a result without initialising anything.
    DBResult_tag* raw = reinterpret_cast<DBResult_tag*>(&raw); // anything but null
    EXPECT_EQ(KOVADBExecute(conn.get(), "INSERT INTO t (name) VALUES ('x')", &raw), 0);
    EXPECT_EQ(raw, nullptr);

    Result none = query("SELECT name FROM t WHERE id = 42");
    ASSERT_TRUE(none) << "a query with no rows still has its columns";
    // With zero rows the result object still exists, but row 0 is already past the end, so both
    // fetching and field lookup fail.
    EXPECT_EQ(KOVADBNumRows(none.get()), 0);
    KOVADBRow row;
    EXPECT_EQ(KOVADBFetchRow(none.get(), &row), -1);
    EXPECT_EQ(KOVADBFetchField(none.get(), 0, "name"), nullptr);

    // A caller that does not want the rows still gets the statement run.
    EXPECT_EQ(KOVADBExecute(conn.get(), "SELECT * FROM t", nullptr), 0);
    EXPECT_EQ(KOVADBExecute(conn.get(), "INSERT INTO t (name) VALUES ('y') RETURNING id", nullptr),
              0);
    // The two rows are 'x' and 'y'. The second came from an INSERT with RETURNING, which yields
    // rows, so the count shows that it ran even though nobody asked for them.
    EXPECT_EQ(rowCount(), 2);
}

TEST_F(KovaDb, NullHandlesAreRefused) {
    DBResult_tag* raw = nullptr;
    EXPECT_EQ(KOVADBExecute(nullptr, "SELECT 1", &raw), -1);
    EXPECT_EQ(raw, nullptr);
    EXPECT_NE(errorText(), "");
    // Here the connection is good and the statement is null, so the two arguments are checked
    // separately.
    EXPECT_EQ(KOVADBExecute(conn.get(), nullptr, &raw), -1);
    EXPECT_EQ(raw, nullptr);

    KOVADBRow row;
    EXPECT_EQ(KOVADBNumRows(nullptr), 0);
    EXPECT_EQ(KOVADBFetchRow(nullptr, &row), -1);
    EXPECT_EQ(KOVADBFetchField(nullptr, 0, "name"), nullptr);
    // These two return nothing to check; coming back without a crash is the test.
    KOVADBFreeResult(nullptr);
    KOVADBClose(nullptr);

    Result result = query("SELECT 1 AS one");
    // The result does hold a row, so -1 here is caused by the null output pointer alone.
    EXPECT_EQ(KOVADBFetchRow(result.get(), nullptr), -1);
}

// Nothing of a string holding a second statement runs, not even the first:
// a value that escaped its quotes gets no statement of its own.
TEST_F(KovaDb, OnlyASingleStatementRuns) {
    struct Case {
        const char* sql;
        bool runs;
    };
    // Empty statements after the first are tolerated, whether semicolons, blanks or line breaks.
    // Any further text that is not empty refuses the whole string, even when it would not parse.
    // Strings with no statement at all are refused too.
    const Case cases[] = {
        {"INSERT INTO t (name) VALUES ('a')", true},
        {"INSERT INTO t (name) VALUES ('a');", true},
        {"INSERT INTO t (name) VALUES ('a') ; ;\n\t\r\f;", true},
        {"INSERT INTO t (name) VALUES ('a'); DROP TABLE t;", false},
        {"INSERT INTO t (name) VALUES ('a');DROP TABLE t", false},
        {"INSERT INTO t (name) VALUES ('a'); INSERT INTO t (name) VALUES ('b')", false},
        {"INSERT INTO t (name) VALUES ('x'); DROP TABLE t; --')", false},
        {"INSERT INTO t (name) VALUES ('a'); garbage", false},
        {"", false},
        {" ; ", false},
        {"-- only a comment", false},
    };
    for (const Case& c : cases) {
        // Counting before and after shows whether the leading INSERT took effect: +1 for an
        // accepted string and +0 for a refused one, so running the first part and then reporting
        // failure would be caught.
        const int before = rowCount();
        EXPECT_EQ(KOVADBExecute(conn.get(), c.sql, nullptr), c.runs ? 0 : -1) << c.sql;
        EXPECT_EQ(rowCount(), before + (c.runs ? 1 : 0)) << c.sql;
        if (!c.runs) {
            EXPECT_NE(errorText(), "") << c.sql;
        }
    }
    // The list is exactly t, so none of the DROP TABLE tails ran.
    EXPECT_EQ(column("SELECT name FROM sqlite_master WHERE type = 'table'", "name"),
              std::vector<std::string>{"t"});
}

TEST_F(KovaDb, FailuresLeaveTheirText) {
    struct Case {
        const char* sql;
        const char* text;
    };
    ASSERT_EQ(run("CREATE TABLE u (k TEXT UNIQUE)"), 0);
    ASSERT_EQ(run("INSERT INTO u VALUES ('one')"), 0);
    // The cases fail at different stages: two while the statement is compiled, one on a constraint
    // while it runs, and one because the string holds two valid statements.
    for (const Case& c :
         {Case{"SELEC 1", "syntax error"}, Case{"SELECT * FROM nosuch", "no such table"},
          Case{"INSERT INTO u VALUES ('one')", "UNIQUE"},
          Case{"SELECT 1; SELECT 2", "more than one statement"}}) {
        DBResult_tag* raw = nullptr;
        EXPECT_EQ(KOVADBExecute(conn.get(), c.sql, &raw), -1) << c.sql;
        EXPECT_EQ(raw, nullptr);
        EXPECT_NE(errorText().find(c.text), std::string::npos) << c.sql << ": " << errorText();
    }
    // The rejected duplicate left no second row behind.
    EXPECT_EQ(column("SELECT k FROM u", "k"), std::vector<std::string>{"one"});
}

// Statements reach the database as whole texts with their values quoted in
// them; the connection runs each as SQLite reads that text, whatever it
// keeps between calls. Each is run twice: the second use is a warm one.
TEST_F(KovaDb, TextsReadAsSqliteReadsThem) {
    ASSERT_EQ(run("INSERT INTO t VALUES (1, 'alice', 'first')"), 0);
    ASSERT_EQ(run("INSERT INTO t VALUES (2, 'bob', NULL)"), 0);
    struct Case {
        const char* sql;
        const char* column;
        const char* value;
    };
    // Quotes appear here as string, blob, alias, table name, type name, identifier and comment, so
    // replacing quoted text blindly would break some of them. For example, typeof('1') || ('1' =
    // 1) gives "text0": the literal is text, and text without a column's affinity never equals an
    // integer. Treated as a number it would give "integer1".
    const Case cases[] = {
        {"SELECT 'a' AS v", "v", "a"},
        {"SELECT 'it''s' AS v", "v", "it's"},
        {"SELECT ''''", "''''", "'"}, // a column is named after its literal
        {"SELECT 'x' || 'y' AS v", "v", "xy"},
        {"SELECT x'41' AS v", "v", "A"}, // a blob literal, not a quoted value
        {"SELECT typeof('1') || ('1' = 1) AS v", "v", "text0"},
        {"SELECT quote('a''b') AS v", "v", "'a''b'"},
        {"SELECT name AS 'who' FROM t WHERE id = 1", "who", "alice"},
        {"SELECT name AS v FROM 't' WHERE id = 2", "v", "bob"},
        {"SELECT CAST(12 AS 'TEXT') AS v", "v", "12"},
        {"SELECT count(*) AS v FROM t WHERE name IN ('alice', 'bob', 'carol')", "v", "2"},
        {"SELECT name AS v FROM t WHERE name LIKE 'al%'", "v", "alice"},
        {"SELECT 1 AS \"it's\"", "it's", "1"},
        {"SELECT [it's] AS v FROM (SELECT 'q' AS [it's])", "v", "q"},
        {"SELECT 'a' AS v -- it's\n", "v", "a"},
        {"SELECT /* it's */ 'a' AS v", "v", "a"},
        {"SELECT ? AS v", "v", ""}, // a parameter of the text's own is NULL
        {"SELECT ?1 AS v, 'b' AS w", "w", "b"},
        {"SELECT :name AS v, 'b' AS w", "w", "b"},
    };
    // The whole list runs before the second pass starts, so each text is used again after many
    // different ones. Comparing against a one-element vector also requires exactly one row.
    for (int use = 0; use < 2; ++use) {
        for (const Case& c : cases) {
            EXPECT_EQ(column(c.sql, c.column), std::vector<std::string>{c.value})
                << c.sql << " (use " << use << ")";
        }
    }
    // DDL takes no parameters; its literals work as ever.
    ASSERT_EQ(run("CREATE TABLE d (k TEXT DEFAULT 'dflt')"), 0) << errorText();
    // Storing a row is what shows that the literal in the table definition survived, because the
    // default is applied now and not when the table was created.
    ASSERT_EQ(run("INSERT INTO d DEFAULT VALUES"), 0);
    EXPECT_EQ(column("SELECT k FROM d", "k"), std::vector<std::string>{"dflt"});
    // An unterminated literal must reach SQLite as it is, so that its own tokenizer reports the
    // error.
    EXPECT_EQ(run("SELECT 'unclosed"), -1);
    EXPECT_NE(errorText().find("unrecognized token"), std::string::npos) << errorText();
}

// The same statement with other values, after failures and schema changes:
// every use sees its own values and only them.
TEST_F(KovaDb, RepeatedStatementsCarryTheirOwnValues) {
    for (int i = 0; i < 50; ++i) {
        // The id is quoted although the column is an INTEGER PRIMARY KEY; SQLite converts it, so i
        // = 7 stores the integer 7 with the name 'n7'.
        ASSERT_EQ(run("INSERT INTO t (id, name) VALUES ('" + std::to_string(i) + "', 'n" +
                      std::to_string(i) + "')"),
                  0)
            << errorText();
    }
    // Reading runs opposite to the order of insertion. A value left over from the previous use
    // would find the neighbouring row, for instance id 8 when 'n7' is asked for.
    for (int i = 49; i >= 0; --i) {
        EXPECT_EQ(column("SELECT id FROM t WHERE name = 'n" + std::to_string(i) + "'", "id"),
                  std::vector<std::string>{std::to_string(i)});
    }
    EXPECT_EQ(column("SELECT id FROM t WHERE name = 'none'", "id"), std::vector<std::string>{});

    ASSERT_EQ(run("CREATE TABLE u (k TEXT UNIQUE)"), 0);
    ASSERT_EQ(run("INSERT INTO u VALUES ('one')"), 0);
    // The constraint failure happens while the statement is running. The INSERT of 'two' just
    // below has the same shape and must not inherit that failure or its value.
    EXPECT_EQ(run("INSERT INTO u VALUES ('one')"), -1);
    EXPECT_NE(errorText().find("UNIQUE"), std::string::npos) << errorText();
    EXPECT_EQ(run("INSERT INTO u VALUES ('two')"), 0) << errorText();
    EXPECT_EQ(column("SELECT k FROM u ORDER BY k", "k"), (std::vector<std::string>{"one", "two"}));

    // From here the same INSERT shape meets a changed schema: first no table, then a table with
    // two columns for its single value. A kept statement has to be compiled again each time, or it
    // would act on the old table.
    ASSERT_EQ(run("DROP TABLE u"), 0);
    EXPECT_EQ(run("INSERT INTO u VALUES ('three')"), -1);
    EXPECT_NE(errorText().find("no such table"), std::string::npos) << errorText();
    ASSERT_EQ(run("CREATE TABLE u (k TEXT, extra TEXT DEFAULT 'e')"), 0);
    EXPECT_EQ(run("INSERT INTO u VALUES ('four')"), -1) << "the new table has two columns";
    EXPECT_EQ(run("INSERT INTO u (k) VALUES ('five')"), 0) << errorText();
    // 'five' joined with the default 'e' gives "fivee", and the single row shows that 'three' and
    // 'four' were not stored.
    EXPECT_EQ(column("SELECT k || extra AS v FROM u", "v"), std::vector<std::string>{"fivee"});
}

TEST(KovaDbFile, NotADatabaseFailsOnUse) {
    kova_test::ScratchDir dir{"kovadb"};
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("garbage.db");
    // Long enough to hold a full SQLite header, but with the wrong leading bytes, so it is
    // rejected for its content and not treated as an empty database.
    writeFile(path, std::string(4096, 'x'));
    Connection conn = connect(path);
    if (conn) { // SQLite reads the header lazily, at the first statement
        EXPECT_EQ(KOVADBExecute(conn.get(), "SELECT * FROM sqlite_master", nullptr), -1);
        EXPECT_NE(errorText().find("not a database"), std::string::npos) << errorText();
    }
}

// ---------------------------------------------------------------------------
// Escaping

std::string escape(const std::string& value, std::size_t size = 65536) {
    // Filled with a visible byte instead of zeros, so the result matches only if the function
    // wrote its own terminator. A return value of 0 means failure; no connection is needed for
    // escaping.
    std::vector<char> buffer(size, 'Z');
    if (KOVADBEscapeStringEX(nullptr, buffer.data(), buffer.size(), value.data(), value.size()) ==
        0) {
        ADD_FAILURE() << "escape failed: " << errorText();
        return "";
    }
    return buffer.data();
}

// The 255 byte values from 1 to 255, including one apostrophe. NUL is left out because escaping
// refuses it. The counter is an int since a char could not reach the end value.
std::string everyByteButNul() {
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    return all;
}

struct EscapeCase {
    std::string value;
    std::string escaped;
};

// Built once on first use and shared by two tests: one compares the escaped form, the other stores
// the raw value and reads it back.
const std::vector<EscapeCase>& escapeCases() {
    static const std::vector<EscapeCase> cases = {
        {"plain", "plain"},
        {"", ""},
        {"it's", "it''s"},
        {"''", "''''"},
        {"x'); DROP TABLE t; --", "x''); DROP TABLE t; --"},
        {"' OR '1'='1", "'' OR ''1''=''1"},
        {"back\\slash\\'", "back\\slash\\''"},
        {"\"double\" `tick`", "\"double\" `tick`"},
        {"%s %q %n %%", "%s %q %n %%"}, // a value is never a format
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
        {"line\nbreak\ttab\r", "line\nbreak\ttab\r"},
    };
    return cases;
}

TEST(KovaDbEscape, QuotesAreDoubledAndNothingElseChanges) {
    for (const EscapeCase& c : escapeCases())
        EXPECT_EQ(escape(c.value), c.escaped) << c.value;
}

TEST_F(KovaDb, EscapedValuesComeBackUnchanged) {
    std::vector<std::string> values;
    for (const EscapeCase& c : escapeCases())
        values.push_back(c.value);
    values.push_back(everyByteButNul());
    values.push_back("\xff\xfe invalid UTF-8 \xc3");
    values.push_back(std::string(100000, '\''));
    for (const std::string& value : values) {
        // The worst case is a value made of quotes alone, which doubles, plus the terminator. The
        // 100000 quotes need 200001 bytes, and an empty value needs 1.
        const std::string escaped = escape(value, 2 * value.size() + 1);
        ASSERT_EQ(run("INSERT INTO t (name) VALUES ('" + escaped + "')"), 0) << errorText();
        // last_insert_rowid() belongs to the connection, and id is the table's rowid, so this
        // finds the row just stored without searching by the value under test.
        EXPECT_EQ(column("SELECT name FROM t WHERE id = last_insert_rowid()", "name"),
                  std::vector<std::string>{value})
            << value.substr(0, 40);
    }
    EXPECT_EQ(column("SELECT name FROM sqlite_master WHERE type = 'table'", "name"),
              std::vector<std::string>{"t"});
}

TEST(KovaDbEscape, NulByteOrMissingArgumentsFail) {
    char buffer[64];
    // The array holds a, b, NUL, c, d and the closing NUL. A length of 5 covers the NUL at index
    // 2, while a length of 2 stops before it.
    const char withNul[] = "ab\0cd";
    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(KOVADBEscapeStringEX(nullptr, buffer, sizeof buffer, withNul, 5), 0);
    // On failure the output becomes an empty string, so a caller that ignores the return value
    // does not find half a value or old bytes in the buffer.
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_NE(errorText().find("NUL"), std::string::npos) << errorText();

    // Only the `length` bytes count: the text before the NUL escapes fine.
    EXPECT_NE(KOVADBEscapeStringEX(nullptr, buffer, sizeof buffer, withNul, 2), 0);
    EXPECT_STREQ(buffer, "ab");

    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(KOVADBEscapeStringEX(nullptr, buffer, sizeof buffer, nullptr, 3), 0);
    EXPECT_EQ(buffer[0], '\0');
    // With no buffer there is nowhere to put even an empty string, so the return value is the one
    // sign of failure.
    EXPECT_EQ(KOVADBEscapeStringEX(nullptr, nullptr, sizeof buffer, "ab", 2), 0);
    buffer[0] = 'Z';
    EXPECT_EQ(KOVADBEscapeStringEX(nullptr, buffer, 0, "ab", 2), 0);
    EXPECT_EQ(buffer[0], 'Z') << "a zero-size buffer is not written";
}

// The escaped text and its NUL must fit `size`; bytes past it stay untouched.
TEST(KovaDbEscape, BufferEdge) {
    // Extra bytes behind the size that the function is told about. They keep their fill value
    // unless something is written past the end.
    constexpr std::size_t guard = 16;
    struct Case {
        std::size_t length; // of the value
        std::size_t quotes; // how many of its bytes are quotes
        bool fits;
    };
    for (std::size_t size : {std::size_t{128}, std::size_t{2048}}) {
        // The rule is length + quotes + 1 <= size. For size 128: 127 plain bytes fit exactly; 126
        // bytes with one quote grow to 127 and fit, with two they grow to 128 and do not. 63
        // quotes become 126 and fit, while 64 become 128 and fail.
        for (const Case& c : {Case{size - 1, 0, true}, Case{size, 0, false},
                              Case{size - 2, 1, true},  // grows to size - 1
                              Case{size - 2, 2, false}, // grows to size
                              Case{size - 1, 1, false}, Case{(size - 1) / 2, (size - 1) / 2, true},
                              Case{size / 2, size / 2, false}}) {
            const std::string value =
                std::string(c.quotes, '\'') + std::string(c.length - c.quotes, 'v');
            std::vector<char> buffer(size + guard, 'Z');
            const int ok =
                KOVADBEscapeStringEX(nullptr, buffer.data(), size, value.data(), value.size());
            const std::string where = "size " + std::to_string(size) + ", length " +
                                      std::to_string(c.length) + ", quotes " +
                                      std::to_string(c.quotes);
            EXPECT_EQ(ok != 0, c.fits) << where;
            if (c.fits) {
                EXPECT_EQ(std::strlen(buffer.data()), c.length + c.quotes) << where;
            } else {
                EXPECT_EQ(buffer[0], '\0') << where;
            }
            // Checked for both outcomes, because an overrun could also happen before the function
            // notices that the text does not fit.
            EXPECT_EQ(std::string(buffer.data() + size, guard), std::string(guard, 'Z')) << where;
        }
    }
}

// ---------------------------------------------------------------------------
// Another process, threads

// The SQLite tool holds an exclusive lock for a second; a write through the
// library waits for it instead of failing.
TEST_F(KovaDb, WaitsForAnotherProcessesLock) {
    const std::string marker = dir.file("locked");
    // The marker file is touched after BEGIN EXCLUSIVE and the insert, so once it exists the lock
    // is held and the row is still uncommitted. The sleep keeps it that way while the library
    // tries to write.
    const std::string script = "BEGIN EXCLUSIVE;\n"
                               "INSERT INTO t (name) VALUES ('tool');\n"
                               ".shell touch " +
                               marker +
                               "\n"
                               ".shell sleep 1\n"
                               "COMMIT;\n";
    int fds[2];
    // Close-on-exec drops the child's copies of both pipe ends when the tool starts. A surviving
    // write end would keep the tool's input open, and it would never see end of file. The
    // duplicate made by dup2 does not carry the flag.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::fflush(nullptr);
    const pid_t tool = fork();
    ASSERT_GE(tool, 0);
    if (tool == 0) {
        dup2(fds[0], 0);
        execlp("sqlite3", "sqlite3", "-bail", path.c_str(), static_cast<char*>(nullptr));
        // Reached when the tool could not be started. _exit skips the exit handlers and stdio
        // buffers inherited from the test process, and the status 127 fails the check at the end.
        _exit(127);
    }
    close(fds[0]);
    const bool written =
        write(fds[1], script.data(), script.size()) == static_cast<ssize_t>(script.size());
    // Closing the write end is what lets the tool finish: it reads end of file after COMMIT and
    // exits, so the waitpid below can return.
    close(fds[1]);
    EXPECT_TRUE(written);

    // Not a timing check: only a bound so that a tool that never starts
    // cannot hang the suite.
    for (int i = 0; i < 6000 && !exists(marker); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool locked = exists(marker);
    EXPECT_TRUE(locked) << "the SQLite tool never took its lock";
    // Without the lock the insert would prove nothing about waiting, so it is skipped and the test
    // has already failed.
    if (locked) {
        EXPECT_EQ(run("INSERT INTO t (name) VALUES ('library')"), 0) << errorText();
    }

    int status = 0;
    pid_t waited;
    // A signal can interrupt waitpid before the child ends, so the call is repeated for EINTR and
    // no other error.
    do {
        waited = waitpid(tool, &status, 0);
    } while (waited < 0 && errno == EINTR);
    ASSERT_EQ(waited, tool);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "tool status " << status;
    // Ids are given out in the order of insertion, so 'tool' before 'library' shows that the
    // library's write came after the tool's commit.
    EXPECT_EQ(column("SELECT name FROM t ORDER BY id", "name"),
              (std::vector<std::string>{"tool", "library"}));
}

TEST_F(KovaDb, ErrorTextBelongsToItsThread) {
    ASSERT_EQ(run("SELEC 1"), -1);
    // Kept as a copy, to be compared after another thread has failed on the same connection with a
    // different message.
    const std::string mine = errorText();
    ASSERT_NE(mine.find("syntax error"), std::string::npos);

    std::string theirs;
    std::thread failing([&] {
        EXPECT_EQ(run("SELECT * FROM nosuch"), -1);
        theirs = errorText();
    });
    // Joining first makes it safe to read the string that the thread wrote.
    failing.join();
    EXPECT_NE(theirs.find("no such table"), std::string::npos) << theirs;
    EXPECT_EQ(errorText(), mine);

    // Starts non-empty, so an empty value afterwards must have come from errorText() and not from
    // a thread that never assigned it.
    std::string fresh = "unset";
    std::thread clean([&] {
        EXPECT_EQ(run("INSERT INTO t (name) VALUES ('ok')"), 0);
        fresh = errorText();
    });
    clean.join();
    EXPECT_EQ(fresh, "") << "a thread without a failure sees none";
}

// Threads sharing the connection, each failing in its own way between the
// others' writes, each read back their own failure.
TEST_F(KovaDb, SharedConnectionUnderThreads) {
    constexpr int threads = 4;
    constexpr int rounds = 200;
    std::atomic<int> wrongText{0};
    std::atomic<int> failedWrites{0};
    std::vector<std::thread> workers;
    for (int n = 0; n < threads; ++n) {
        // n is captured by value because the loop changes it while the threads are already
        // running; the counters are shared by reference and outlive the threads, which are joined
        // below.
        workers.emplace_back([&, n] {
            const std::string table = "missing_" + std::to_string(n);
            for (int i = 0; i < rounds; ++i) {
                if (run("INSERT INTO t (name) VALUES ('w" + std::to_string(n) + "')") != 0) {
                    ++failedWrites;
                }
                // SQLite names the missing table in its message, so the text shows whose failure
                // it is. Thread 2 must find "missing_2" even if thread 3 failed between its two
                // calls.
                if (run("SELECT * FROM " + table) != -1 ||
                    errorText().find(table) == std::string::npos) {
                    ++wrongText;
                }
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(wrongText.load(), 0);
    EXPECT_EQ(failedWrites.load(), 0);
    // 4 threads times 200 rounds gives 800 rows: no write was lost or run twice among the
    // failures.
    EXPECT_EQ(rowCount(), threads * rounds);
}

// Threads running the same statements with their own values on the shared
// connection each get back exactly their own rows.
TEST_F(KovaDb, SameStatementsFromThreadsKeepTheirValues) {
    constexpr int threads = 4;
    constexpr int rounds = 100;
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int n = 0; n < threads; ++n) {
        workers.emplace_back([&, n] {
            for (int i = 0; i < rounds; ++i) {
                // Names such as "w2-17" are unique over all threads and rounds, so each lookup by
                // name can match one row at most.
                const std::string name = "w" + std::to_string(n) + "-" + std::to_string(i);
                if (run("INSERT INTO t (name, note) VALUES ('" + name + "', 'by " + name + "')") !=
                    0) {
                    ++wrong;
                }
                // The whole vector is compared, so a missing row, an extra row and another
                // thread's note all count as wrong.
                if (column("SELECT note FROM t WHERE name = '" + name + "'", "note") !=
                    std::vector<std::string>{"by " + name}) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(rowCount(), threads * rounds);
}

} // namespace

// ---------------------------------------------------------------------------
// Fixed reads

namespace {

// Holds its own copy of the text, so the rows can be examined after KOVADBQuery has returned.
struct Cell {
    KOVADBType type;
    long long integer;
    std::string text;
};
using Rows = std::vector<std::vector<Cell>>;

// Called by KOVADBQuery for each row, with context being the Rows to append to. Text is copied by
// its length and not up to a NUL, and a null text pointer becomes an empty string. Rows pile up
// across queries unless the caller clears them.
void collect(void* context, const KOVADBColumn* columns, int count) {
    std::vector<Cell> row;
    for (int i = 0; i < count; ++i) {
        row.push_back(Cell{columns[i].type, columns[i].integer,
                           columns[i].text != nullptr
                               ? std::string(columns[i].text, columns[i].length)
                               : std::string()});
    }
    static_cast<Rows*>(context)->push_back(row);
}

// The ordering fixes which row is which for the checks by index: with two rows of the same name,
// the lower id comes first.
constexpr const char* kByName = "SELECT id, name, note FROM t WHERE name = ?1 ORDER BY id;";

} // namespace

// Values are bound, never read as SQL; each column comes as it is stored;
// the one prepared statement serves every call with the values of its own.
TEST_F(KovaDb, FixedReadsBindTheirValuesAndReadColumnsAsStored) {
    // Two rows share a name and differ in note, NULL against text with a control byte. The third
    // puts the integer 42 into a TEXT column.
    ASSERT_EQ(run("INSERT INTO t (id, name, note) VALUES (7, 'it''s', NULL), "
                  "(8, 'it''s', 'a\x01z'), (9, 'other', 42)"),
              0);
    const std::string quoted = "it's";
    Rows rows;
    // A value is text when its pointer is set and an integer when the pointer is null. The
    // apostrophe is passed as it is, since a bound value needs no escaping.
    KOVADBValue byName{quoted.data(), quoted.size(), 0};
    // A successful call returns the number of rows delivered, here 2, while -1 stands for failure;
    // 0 is therefore a valid answer.
    ASSERT_EQ(KOVADBQuery(conn.get(), kByName, &byName, 1, collect, &rows), 2) << errorText();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0].type, KOVADB_INTEGER);
    EXPECT_EQ(rows[0][0].integer, 7);
    EXPECT_EQ(rows[0][1].type, KOVADB_TEXT);
    EXPECT_EQ(rows[0][1].text, quoted);
    EXPECT_EQ(rows[0][2].type, KOVADB_NULL);
    EXPECT_EQ(rows[1][2].text, "a\x01z");

    // The same text again, with another value: the kept statement, rebound.
    const std::string other = "other";
    rows.clear();
    byName = KOVADBValue{other.data(), other.size(), 0};
    ASSERT_EQ(KOVADBQuery(conn.get(), kByName, &byName, 1, collect, &rows), 1);
    EXPECT_EQ(rows[0][2].type, KOVADB_TEXT); // stored as text by the column's affinity
    EXPECT_EQ(rows[0][2].text, "42");

    // A value that is SQL text matches only itself.
    const std::string injected = "x' OR '1'='1";
    rows.clear();
    byName = KOVADBValue{injected.data(), injected.size(), 0};
    EXPECT_EQ(KOVADBQuery(conn.get(), kByName, &byName, 1, collect, &rows), 0);

    // The null text pointer selects the integer, so this looks up id 8, whose name is the quoted
    // one.
    const KOVADBValue number{nullptr, 0, 8};
    rows.clear();
    EXPECT_EQ(
        KOVADBQuery(conn.get(), "SELECT name FROM t WHERE id = ?1;", &number, 1, collect, &rows),
        1);
    EXPECT_EQ(rows.at(0).at(0).text, quoted);
}

TEST_F(KovaDb, FixedReadsFailCleanly) {
    const KOVADBValue one{nullptr, 0, 1};
    struct Case {
        const char* what;
        const char* statement;
        // How many entries of the one-element value list are passed, 0 or 1; two of the cases fail
        // because this differs from the statement's parameters.
        std::size_t values;
    };
    for (const Case& c :
         {Case{"a missing table", "SELECT x FROM missing WHERE x = ?1;", 1},
          Case{"a write", "DELETE FROM t WHERE id = ?1;", 1},
          Case{"two statements", "SELECT 1; SELECT 2;", 0},
          Case{"a value too few", "SELECT ?1, ?2;", 1}, Case{"a value too many", "SELECT 1;", 1}}) {
        SCOPED_TRACE(c.what);
        // The context is null and collect would write through it, so these calls must fail before
        // a first row is delivered.
        EXPECT_EQ(KOVADBQuery(conn.get(), c.statement, &one, c.values, collect, nullptr), -1);
        EXPECT_NE(errorText(), "");
    }
    // The statement and its value are valid here, which leaves the null connection as the cause of
    // the failure.
    EXPECT_EQ(KOVADBQuery(nullptr, kByName, &one, 1, collect, nullptr), -1);
    // Nothing of them was run or kept open: the table is as it was, and
    // writable by another connection at once.
    ASSERT_EQ(run("INSERT INTO t (id) VALUES (1)"), 0);
    // The first connection stays open on purpose. A read left unfinished on it would still hold a
    // lock on the file, and this second connection's write could not complete.
    Connection other = connect(path);
    ASSERT_TRUE(other);
    EXPECT_EQ(KOVADBExecute(other.get(), "DELETE FROM t;", nullptr), 0) << errorText();
}
