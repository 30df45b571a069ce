// Another local user who can write the database's directory must not get the
// tokens: neither by a settings file of theirs that points the library at a
// listener, nor by a database of theirs that the library writes into. Each
// case runs in a child with a mount namespace of its own, where that
// directory is a fresh tmpfs, and, like the appliance's services, with a real
// uid of 0 and the service user's effective uid.

#include "kovasocialaccount.h"
#include "settings.h"

#include "reachable_dir.h"
#include "store_fixture.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using kova_test::databaseDir;
using kova_test::databasePath;
using kova_test::expectInChild;
using kova_test::schemaPath;

constexpr uid_t kService = 65534; // the service user, who owns the directory
constexpr gid_t kServiceGroup = 65534;
constexpr uid_t kStranger = 65533; // another local user
constexpr gid_t kStrangerGroup = 65533;

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool fileHolds(const std::string& path, const std::string& needle) {
    return fileText(path).find(needle) != std::string::npos;
}

void writeFile(const std::string& path, const std::string& text, uid_t owner, mode_t mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// The messages after their "file.cpp:line " prefix.
std::vector<std::string> bareMessages() {
    std::vector<std::string> out;
    for (const auto& line : kova_test::logLines()) {
        const auto blank = line.text.find(' ');
        out.push_back(blank == std::string::npos ? line.text : line.text.substr(blank + 1));
    }
    return out;
}

void becomeUser(uid_t uid, gid_t gid) {
    ASSERT_EQ(getuid(), 0u);
    ASSERT_EQ(setegid(gid), 0);
    ASSERT_EQ(seteuid(uid), 0);
}

void becomeRoot() {
    ASSERT_EQ(seteuid(0), 0);
    ASSERT_EQ(setegid(0), 0);
}

Json::Value record(const std::string& uid, const std::string& accessToken) {
    Json::Value r;
    r["uid"] = uid;
    r["social_type"] = "Google";
    r["social_id"] = "1082";
    r["access_token"] = accessToken;
    return r;
}

class TrustedFiles : public kova_test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "switches between users and mounts: needs root";
        // The counting tool writes its runs down as whichever user runs it.
        std::ofstream(_countFile).close();
        chmod(_countFile.c_str(), 0666);
    }

    // In the child, as root: the database's directory (which holds the
    // settings file too) becomes an empty tmpfs of this child's own, with
    // the owner and mode given, and everything the store needs from the
    // test root is reachable for the service user.
    static void privateDatabaseDir(uid_t owner, gid_t group, mode_t mode) {
        umask(022);
        ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr), 0)
            << std::strerror(errno);
        ASSERT_TRUE(kova_test::makeReachableByOthers(kova_test::rootPath("")))
            << std::strerror(errno);
        ASSERT_EQ(mount("tmpfs", databaseDir().c_str(), "tmpfs", 0, "mode=0755"), 0)
            << std::strerror(errno);
        ASSERT_EQ(chown(databaseDir().c_str(), owner, group), 0);
        ASSERT_EQ(chmod(databaseDir().c_str(), mode), 0);
    }

    // A complete database at `path`, made by the real tool, as `owner`'s.
    void makeDatabase(const std::string& path, uid_t owner, mode_t mode) const {
        const std::string command = "'" + _realTool + "' '" + path + "' < '" + schemaPath() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }

    std::string sqliteOn(const std::string& path, const std::string& sql) const {
        const std::string command = "'" + _realTool + "' '" + path + "' \"" + sql + "\" 2>&1";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[512];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                out.append(buffer, n);
            pclose(pipe);
        }
        return out;
    }
};

// ---------------------------------------------------------------------------
// The settings file

TEST_F(TrustedFiles, SettingsFileIsUsedOnlyWhenTheServiceOwnsIt) {
    enum Kind { Regular, Link, HardLink, Fifo, Directory };
    struct Case {
        const char* what;
        Kind kind;
        uid_t owner;
        mode_t mode;
        uid_t euid;
        bool used;
    } const cases[] = {
        {"root's, 0644", Regular, 0, 0644, kService, true},
        {"the service's, 0600", Regular, kService, 0600, kService, true},
        {"the service's, 0644", Regular, kService, 0644, kService, true},
        {"root's, 0600, read by root", Regular, 0, 0600, 0, true},
        {"another user's", Regular, kStranger, 0644, kService, false},
        {"the service's, read by root", Regular, kService, 0644, 0, false},
        {"group-writable", Regular, 0, 0664, kService, false},
        {"writable by others", Regular, 0, 0646, kService, false},
        {"the service's, group-writable", Regular, kService, 0620, kService, false},
        {"a link to root's 0644 file", Link, 0, 0644, kService, false},
        {"root's 0644 file with a second name", HardLink, 0, 0644, kService, false},
        {"the service's, 0600, with a second name", HardLink, kService, 0600, kService, false},
        {"root's, 0600, with a second name, read by root", HardLink, 0, 0600, 0, false},
        {"a FIFO", Fifo, 0, 0644, kService, false},
        {"a directory", Directory, 0, 0755, kService, false},
    };
    const std::string path = kova::settingsPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectInChild([&] {
            ASSERT_NO_FATAL_FAILURE(privateDatabaseDir(kService, kServiceGroup, 0755));
            const std::string text = "timeout_seconds = 7\ngoogle_client_id = from-the-file\n";
            switch (c.kind) {
            case Regular:
                ASSERT_NO_FATAL_FAILURE(writeFile(path, text, c.owner, c.mode));
                break;
            case Link: // what it leads to would be used if it stood there itself
                ASSERT_NO_FATAL_FAILURE(writeFile(path + ".real", text, c.owner, c.mode));
                ASSERT_EQ(symlink((path + ".real").c_str(), path.c_str()), 0);
                break;
            case HardLink: // as above, but the file would be used by either name
                ASSERT_NO_FATAL_FAILURE(writeFile(path + ".real", text, c.owner, c.mode));
                ASSERT_EQ(link((path + ".real").c_str(), path.c_str()), 0);
                break;
            case Fifo:
                ASSERT_EQ(mkfifo(path.c_str(), c.mode), 0);
                break;
            case Directory:
                ASSERT_EQ(mkdir(path.c_str(), c.mode), 0);
                break;
            }
            unsetenv("KOVA_SOCIAL_TIMEOUT_SECONDS");
            unsetenv("KOVA_SOCIAL_GOOGLE_CLIENT_ID");
            setenv("KOVA_SOCIAL_GOOGLE_CLIENT_SECRET", "from-the-environment", 1);
            ASSERT_NO_FATAL_FAILURE(becomeUser(c.euid, c.euid));
            alarm(20); // a reader that waits for a FIFO's writer waits for ever

            const kova::Settings& s = kova::settings();
            EXPECT_EQ(s.timeoutSeconds, c.used ? 7 : 30);
            EXPECT_EQ(s.googleClientId, c.used ? "from-the-file" : "");
            EXPECT_EQ(s.googleClientSecret, "from-the-environment");
            kova::settings(); // read once: nothing more is logged
            alarm(0);
            const std::vector<std::string> ignored = {"settings file ignored"};
            EXPECT_EQ(bareMessages(), c.used ? std::vector<std::string>{} : ignored)
                << kova_test::logText();
            EXPECT_FALSE(kova_test::logContains("from-the")) << kova_test::logText();
        });
    }
}

// ---------------------------------------------------------------------------
// The account database

TEST_F(TrustedFiles, ADatabaseOfAnotherUserOrBehindALinkGetsNoToken) {
    enum Kind { Own, Roots, Strangers, LinkToOwn, SecondName, RootsSecondName, InLinkedFolder };
    struct Case {
        const char* what;
        Kind kind;
        uid_t euid;
        bool used;
    } const cases[] = {
        {"the service's own", Own, kService, true},
        {"the service's, opened by root", Own, 0, true},
        {"root's, opened by root", Roots, 0, true},
        {"another user's, writable by all", Strangers, kService, false},
        // Root would write tokens into a file any user could have planted.
        {"another user's, opened by root", Strangers, 0, false},
        {"a link to the service's own", LinkToOwn, kService, false},
        {"a link to the service's own, opened by root", LinkToOwn, 0, false},
        {"the service's own with a second name", SecondName, kService, false},
        {"the service's own with a second name, opened by root", SecondName, 0, false},
        {"root's with a second name, opened by root", RootsSecondName, 0, false},
        // A folder above it replaced by a link: the file itself is no link.
        {"the service's own, in a folder that is a link", InLinkedFolder, kService, false},
        {"the service's own, in a folder that is a link, opened by root", InLinkedFolder, 0, false},
    };
    const std::string token = "ya29.token-for-the-right-file";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectInChild([&] {
            ASSERT_NO_FATAL_FAILURE(privateDatabaseDir(kService, kServiceGroup, 0755));
            const std::string planted = databaseDir() + "/planted.db";
            std::string file = databasePath();
            switch (c.kind) {
            case Own:
                ASSERT_NO_FATAL_FAILURE(makeDatabase(file, kService, 0600));
                break;
            case Roots:
                ASSERT_NO_FATAL_FAILURE(makeDatabase(file, 0, 0600));
                break;
            case Strangers:
                ASSERT_NO_FATAL_FAILURE(makeDatabase(file, kStranger, 0666));
                break;
            case SecondName:
            case RootsSecondName:
                ASSERT_NO_FATAL_FAILURE(
                    makeDatabase(planted, c.kind == SecondName ? kService : 0, 0600));
                ASSERT_EQ(link(planted.c_str(), file.c_str()), 0);
                break;
            case LinkToOwn:
                file = planted;
                ASSERT_NO_FATAL_FAILURE(makeDatabase(file, kService, 0600));
                ASSERT_EQ(symlink(file.c_str(), databasePath().c_str()), 0);
                break;
            case InLinkedFolder: {
                // The folder above the database's, this child's own, where
                // the database's folder is a link to another one.
                const std::string above = kova_test::rootPath("/usr/kova/etc");
                ASSERT_EQ(mount("tmpfs", above.c_str(), "tmpfs", 0, "mode=0755"), 0)
                    << std::strerror(errno);
                const std::string elsewhere = above + "/elsewhere";
                ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
                ASSERT_EQ(chown(elsewhere.c_str(), kService, kServiceGroup), 0);
                ASSERT_EQ(symlink("elsewhere", databaseDir().c_str()), 0);
                file = elsewhere + "/socialaccountinfo.db";
                ASSERT_NO_FATAL_FAILURE(makeDatabase(file, kService, 0600));
                break;
            }
            }
            ASSERT_NO_FATAL_FAILURE(becomeUser(c.euid, c.euid == 0 ? 0 : kServiceGroup));

            KOVA::SocialAccountHelper helper;
            EXPECT_EQ(helper.saveToken(record("admin", token)), c.used) << kova_test::logText();
            if (!c.used) {
                // As a database that cannot be opened.
                const std::vector<std::string> expected = {"Failed to connect to SocialAccount DB",
                                                           "Failed to get DB connection"};
                EXPECT_EQ(bareMessages(), expected);
            }
            ASSERT_NO_FATAL_FAILURE(becomeRoot());
            EXPECT_EQ(toolRuns(), 0); // an existing file: nothing is created
            EXPECT_EQ(sqliteOn(file, "SELECT count(*) FROM socialAccountInfo;"),
                      c.used ? "1\n" : "0\n");
            EXPECT_EQ(fileHolds(file, token), c.used);
            struct stat st {};
            ASSERT_EQ(lstat(databasePath().c_str(), &st), 0);
            EXPECT_EQ(S_ISLNK(st.st_mode), c.kind == LinkToOwn);
            if (c.kind == SecondName || c.kind == RootsSecondName) {
                EXPECT_EQ(st.st_uid, c.kind == SecondName ? kService : 0u); // not given away
            }
        });
    }
}

// A transaction of `db` cut short: its journal is left hot (no process holds
// a lock) and the changed page is in the file already, so that only playing
// the journal back brings the stored row back alone.
void leaveHotJournal(const std::string& db) {
    expectInChild([&] {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw,
                               "BEGIN; INSERT INTO socialAccountInfo VALUES "
                               "('cut','2','Google','ya29.cut-short','');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_db_cacheflush(raw), SQLITE_OK);
        std::fflush(nullptr);
        _exit(0); // no rollback, no close: as a process that died
    });
}

std::string heldText(int fd) {
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

// Whoever plants the database's journal (and holds it open) would get the
// pages of the next write, tokens among them, or have their own pages played
// back into the database. Only a journal that the database's owner made is
// written or played back; whoever writes, the service or root (whose SQLite
// gives every journal it opens the database's owner).
TEST_F(TrustedFiles, OnlyAJournalOfTheDatabasesOwnerIsWrittenOrPlayedBack) {
    enum Kind {
        None,
        StrangersEmpty,
        SecondName,
        LinkToOwn,
        Fifo,
        OwnHot,
        StrangersHot,
        WalNone,
        WalStrangers
    };
    // An empty journal is no journal to a reader; one that cannot be looked
    // at is taken as a hot one, and then the database cannot be read.
    struct Case {
        const char* what;
        Kind kind;
        uid_t euid;
        bool writes;
        bool reads;
    } const cases[] = {
        {"no journal", None, kService, true, true},
        {"no journal, written by root", None, 0, true, true},
        {"another user's, empty and held open", StrangersEmpty, kService, false, true},
        {"another user's, empty and held open, written by root", StrangersEmpty, 0, false, true},
        {"a second name of another file of the service", SecondName, kService, false, true},
        {"a symbolic link to a file of the service", LinkToOwn, kService, false, true},
        {"a FIFO", Fifo, kService, false, false},
        {"the service's own, of a transaction cut short", OwnHot, kService, true, true},
        {"the service's own, of a transaction cut short, read by root", OwnHot, 0, true, true},
        {"the same journal as another user's", StrangersHot, kService, false, false},
        {"the same journal as another user's, read by root", StrangersHot, 0, false, false},
        // In WAL mode every read opens the WAL file.
        {"WAL mode, no WAL file", WalNone, kService, true, true},
        {"WAL mode, another user's empty WAL file, held open", WalStrangers, kService, false,
         false},
        {"WAL mode, another user's empty WAL file, held open, read by root", WalStrangers, 0, false,
         false},
    };
    const std::string token = "ya29.token-for-the-journal";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectInChild([&] {
            ASSERT_NO_FATAL_FAILURE(privateDatabaseDir(kService, kServiceGroup, 0777));
            const std::string db = databasePath();
            const bool wal = c.kind == WalNone || c.kind == WalStrangers;
            const std::string journal = db + (wal ? "-wal" : "-journal");
            const std::string other = databaseDir() + "/upload.bin";
            ASSERT_NO_FATAL_FAILURE(makeDatabase(db, kService, 0600));
            sqliteOn(db,
                     "INSERT INTO socialAccountInfo VALUES ('kept','1','Google','ya29.kept','');");
            if (wal) {
                EXPECT_EQ(sqliteOn(db, "PRAGMA journal_mode = WAL;"), "wal\n");
            }
            int held = -1;
            switch (c.kind) {
            case None:
            case WalNone:
                break;
            case WalStrangers:
            case StrangersEmpty:
                ASSERT_NO_FATAL_FAILURE(writeFile(journal, "", kStranger, 0666));
                held = open(journal.c_str(), O_RDONLY);
                break;
            case SecondName:
                ASSERT_NO_FATAL_FAILURE(writeFile(other, "", kService, 0600));
                ASSERT_EQ(link(other.c_str(), journal.c_str()), 0);
                held = open(other.c_str(), O_RDONLY);
                break;
            case LinkToOwn:
                ASSERT_NO_FATAL_FAILURE(writeFile(other, "", kService, 0600));
                ASSERT_EQ(symlink(other.c_str(), journal.c_str()), 0);
                ASSERT_EQ(lchown(journal.c_str(), kService, kServiceGroup), 0);
                held = open(other.c_str(), O_RDONLY);
                break;
            case Fifo:
                ASSERT_EQ(mkfifo(journal.c_str(), 0600), 0);
                ASSERT_EQ(chown(journal.c_str(), kService, kServiceGroup), 0);
                break;
            case OwnHot:
            case StrangersHot:
                ASSERT_NO_FATAL_FAILURE(leaveHotJournal(db));
                struct stat st {};
                ASSERT_EQ(stat(journal.c_str(), &st), 0);
                ASSERT_EQ(st.st_uid, kService); // as the service's SQLite would have left it
                if (c.kind == StrangersHot) {
                    ASSERT_EQ(chown(journal.c_str(), kStranger, kStranger), 0);
                }
                ASSERT_TRUE(fileHolds(db, "ya29.cut-short")) << "the change is not in the file";
                break;
            }
            ASSERT_NO_FATAL_FAILURE(becomeUser(c.euid, c.euid == 0 ? 0 : kServiceGroup));
            alarm(20); // a FIFO taken for a journal could block

            KOVA::SocialAccountHelper helper;
            EXPECT_EQ(helper.saveToken(record("admin", token)), c.writes) << kova_test::logText();
            Json::Value request = record("kept", "");
            Json::Value stored;
            EXPECT_EQ(helper.getToken(request, stored), c.reads) << kova_test::logText();
            alarm(0);
            ASSERT_NO_FATAL_FAILURE(becomeRoot());
            if (held >= 0) {
                EXPECT_EQ(heldText(held), "") << "the planted file received pages";
                close(held);
            }
            if (!c.writes) {
                struct stat st {};
                ASSERT_EQ(lstat(journal.c_str(), &st), 0);
                EXPECT_EQ(st.st_uid,
                          c.kind == StrangersEmpty || c.kind == StrangersHot ||
                                  c.kind == WalStrangers
                              ? kStranger
                              : kService); // not given to anyone
            }
            // Not played back: what the cut-short transaction left is still there.
            if (c.kind == StrangersHot) {
                EXPECT_TRUE(fileHolds(db, "ya29.cut-short"));
            }
            if (c.reads) {
                EXPECT_EQ(stored["access_token"].asString(), "ya29.kept");
            }
            if (c.writes) {
                EXPECT_EQ(sqliteOn(db, "SELECT uid FROM socialAccountInfo ORDER BY uid;"),
                          "admin\nkept\n"); // the cut-short row played back away
            }
            if (!c.writes && c.kind != Fifo) {
                EXPECT_FALSE(fileHolds(journal, token));
            }
        });
    }
}

// The operator's tool runs as root; the database it creates on first use
// belongs to the service that owns the directory, which can use it next.
TEST_F(TrustedFiles, ARootCreatorGivesTheDatabaseToItsDirectorysOwner) {
    expectInChild([&] {
        ASSERT_NO_FATAL_FAILURE(privateDatabaseDir(kService, kStrangerGroup, 0755));
        KOVA::SocialAccountHelper helper;
        ASSERT_TRUE(helper.saveToken(record("by-the-operator", "ya29.first")))
            << kova_test::logText();
        struct stat st {};
        ASSERT_EQ(stat(databasePath().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kService);
        EXPECT_EQ(st.st_gid, kStrangerGroup);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(toolRuns(), 1);

        expectInChild([&] {
            ASSERT_NO_FATAL_FAILURE(becomeUser(kService, kServiceGroup));
            KOVA::SocialAccountHelper service;
            EXPECT_TRUE(service.saveToken(record("by-the-service", "ya29.second")))
                << kova_test::logText();
            Json::Value request = record("by-the-operator", "");
            Json::Value stored;
            ASSERT_TRUE(service.getToken(request, stored)) << kova_test::logText();
            EXPECT_EQ(stored["access_token"].asString(), "ya29.first");
        });
    });
}

// Stands in for a build of SQLite with SQLite's own default, under which
// deleted rows stay in the file's free space: every connection the process
// opens starts with secure_delete off.
int secureDeleteOff(sqlite3* db, const char** /*error*/, const sqlite3_api_routines* /*api*/) {
    return sqlite3_exec(db, "PRAGMA secure_delete = OFF;", nullptr, nullptr, nullptr);
}

TEST_F(TrustedFiles, DeletedAndReplacedTokensAreNotLeftInTheFile) {
    expectInChild([&] {
        ASSERT_NO_FATAL_FAILURE(privateDatabaseDir(0, 0, 0755));
        ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)()>(secureDeleteOff)), SQLITE_OK);

        // The fault this guards against, on a connection of its own.
        const std::string control = databaseDir() + "/control.db";
        ASSERT_NO_FATAL_FAILURE(makeDatabase(control, 0, 0600));
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(control.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(raw,
                               "INSERT INTO socialAccountInfo VALUES "
                               "('u','1','Google','ya29.control-token','');"
                               "DELETE FROM socialAccountInfo;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
        ASSERT_TRUE(fileHolds(control, "ya29.control-token")) << "the stand-in does not hold";

        KOVA::SocialAccountHelper helper;
        Json::Value gone = record("leaving", "ya29.deleted-access-token");
        gone["refresh_token"] = "1//deleted-refresh-token";
        ASSERT_TRUE(helper.saveToken(gone)) << kova_test::logText();
        ASSERT_TRUE(helper.saveToken(record("staying", "ya29.replaced-access-token")));
        ASSERT_TRUE(helper.deleteToken(gone));
        std::string bytes = fileText(databasePath());
        EXPECT_EQ(bytes.find("ya29.deleted-access-token"), std::string::npos);
        EXPECT_EQ(bytes.find("1//deleted-refresh-token"), std::string::npos);
        EXPECT_NE(bytes.find("ya29.replaced-access-token"), std::string::npos); // still stored

        ASSERT_TRUE(helper.updateToken(record("staying", "ya29.renewed")));
        bytes = fileText(databasePath());
        EXPECT_EQ(bytes.find("ya29.replaced-access-token"), std::string::npos);
        EXPECT_NE(bytes.find("ya29.renewed"), std::string::npos);
        EXPECT_NE(access((databasePath() + "-journal").c_str(), F_OK), 0);
    });
}

// access() asks with the real uid, which is root's in the services: a file
// that only root can reach would count as the database, and the store would
// not even try to make one it can use.
TEST_F(TrustedFiles, ExistenceIsJudgedWithTheEffectiveIds) {
    expectInChild([&] {
        ASSERT_NO_FATAL_FAILURE(privateDatabaseDir(0, 0, 0700));
        ASSERT_NO_FATAL_FAILURE(makeDatabase(databasePath(), kService, 0600));
        ASSERT_NO_FATAL_FAILURE(becomeUser(kService, kServiceGroup));
        KOVA::SocialAccountHelper helper;
        EXPECT_FALSE(helper.CreateDBIfNotExist(databasePath().c_str(), schemaPath().c_str()));
        const std::vector<std::string> expected = {"Access to db file Failed",
                                                   "Failed to create DB"};
        EXPECT_EQ(bareMessages(), expected);
        EXPECT_EQ(toolRuns(), 0);
    });
}

// ---------------------------------------------------------------------------
// Who fills the new database

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* listing = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(listing);
    }
    return names;
}

// The SQLite tool runs with the ids of the database's owner-to-be (for root:
// the folder's owner and group, that group alone), and with root's rights
// only where nobody but root can write the folder; a schema script that
// others could swap is never handed to root's tool.
TEST_F(TrustedFiles, TheToolRunsAsTheDatabasesOwnerToBe) {
    struct Case {
        const char* what;
        uid_t euid; // the caller
        uid_t owner;
        gid_t group;
        mode_t mode;         // the folder
        mode_t schemaFolder; // 0, or the mode of a folder of root's that holds the schema script
        const char* seen;    // the tool's uid, gid and (for root's callers) groups; null: no run
    } const cases[] = {
        {"the service, in its folder", kService, kService, kServiceGroup, 0755, 0, "65534 65534"},
        {"root, in the service's folder", 0, kService, kStrangerGroup, 0755, 0,
         "65534 65533 [65533]"},
        {"root, in the service's folder that others can write", 0, kService, kServiceGroup, 0777, 0,
         "65534 65534 [65534]"},
        {"root, in a folder that only root writes", 0, 0, 0, 0755, 0, "0 0 [0]"},
        {"root, in root's folder that its group can write", 0, 0, kServiceGroup, 0775, 0, nullptr},
        {"root, in root's folder that everyone can write", 0, 0, 0, 01777, 0, nullptr},
        {"root, with a schema script that others could swap", 0, 0, 0, 0755, 0777, nullptr},
        // Others may add names to a sticky folder (as /tmp, where a checkout
        // may live) but never rename or remove root's.
        {"root, with the schema script below a sticky folder", 0, 0, 0, 0755, 01777, "0 0 [0]"},
        {"the service, with a schema script that others could swap", kService, kService,
         kServiceGroup, 0755, 0777, "65534 65534"},
    };
    const std::string seen = kova_test::rootPath("/tool-ids");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(seen.c_str());
        std::ofstream(seen).close();
        chmod(seen.c_str(), 0666);
        const char* groups = c.euid == 0 ? " [$(id -G)]" : "";
        replaceTool("echo \"$(id -u) $(id -g)" + std::string(groups) + "\" > '" + seen +
                    "'\nexec '" + _realTool + "' \"$@\"");
        const int runsBefore = toolRuns();
        expectInChild([&] {
            ASSERT_NO_FATAL_FAILURE(privateDatabaseDir(c.owner, c.group, c.mode));
            std::string schema = schemaPath();
            if (c.schemaFolder != 0) {
                const std::string open = databaseDir() + "/open";
                ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
                ASSERT_EQ(chmod(open.c_str(), c.schemaFolder), 0);
                schema = open + "/schema.sql";
                std::ofstream(schema) << std::ifstream(schemaPath()).rdbuf();
                ASSERT_EQ(chmod(schema.c_str(), 0644), 0);
            }
            ASSERT_NO_FATAL_FAILURE(becomeUser(c.euid, c.euid == 0 ? 0 : kServiceGroup));
            KOVA::SocialAccountHelper helper;
            const int result = helper.DBCreate(databasePath().c_str(), schema.c_str());
            ASSERT_NO_FATAL_FAILURE(becomeRoot());
            EXPECT_EQ(result, c.seen != nullptr ? 0 : -1) << kova_test::logText();
            if (c.seen == nullptr) {
                EXPECT_EQ(bareMessages(), std::vector<std::string>{"Access to db file Failed"});
                const std::vector<std::string> left = namesIn(databaseDir());
                EXPECT_EQ(left, c.schemaFolder != 0 ? std::vector<std::string>{"open"}
                                                    : std::vector<std::string>{});
                return;
            }
            struct stat st {};
            ASSERT_EQ(stat(databasePath().c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, c.euid == 0 ? c.owner : c.euid);
            EXPECT_EQ(st.st_gid, c.euid == 0 ? c.group : kServiceGroup);
        });
        EXPECT_EQ(toolRuns(), runsBefore + (c.seen != nullptr ? 1 : 0));
        std::ifstream in(seen);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, c.seen != nullptr ? c.seen : "");
    }
    unlink(seen.c_str());
}

// Whoever can write the folder (the service, in the layout that init makes,
// when an operator's tool then runs as root) swaps the pending name for a
// link while the tool runs; the tool, run with the service's ids, cannot
// create or fill what the link leads to. The tool here is the swapper: it
// runs as whoever could swap.
TEST_F(TrustedFiles, ANameSwappedDuringTheRunLeadsNoWriteElsewhere) {
    const mode_t modes[] = {0700, 0777};
    for (const mode_t mode : modes) {
        SCOPED_TRACE(mode == 0700 ? "the service's folder" : "a folder everyone can write");
        expectInChild([&] {
            ASSERT_NO_FATAL_FAILURE(privateDatabaseDir(kService, kServiceGroup, mode));
            const std::string vault = databaseDir() + "/vault"; // root's alone
            ASSERT_EQ(mkdir(vault.c_str(), 0700), 0);
            const std::string target = vault + "/ld.so.preload";
            replaceTool("for t; do :; done\nmv \"$t\" \"$t.away\"\nln -s '" + target +
                        "' \"$t\"\n'" + _realTool + "' \"$@\"");
            const int runsBefore = toolRuns();
            KOVA::SocialAccountHelper helper;
            EXPECT_EQ(helper.DBCreate(databasePath().c_str(), schemaPath().c_str()), -1);
            EXPECT_EQ(bareMessages(), std::vector<std::string>{"Access to db file Failed"});
            struct stat st {};
            EXPECT_NE(lstat(target.c_str(), &st), 0) << "written through the link";
            EXPECT_NE(lstat(databasePath().c_str(), &st), 0);
            EXPECT_EQ(toolRuns(), runsBefore + 1);
        });
    }
}

// ---------------------------------------------------------------------------
// Moving the new database into place

// Whoever can write the directory can swap the new file's name while the
// tool fills it. What gets the database's name is the file this process made
// and filled, never what the name holds by then. These creations run as root
// (the operator's tool), which valgrind's spawned children can log for.
TEST_F(TrustedFiles, TheFileMovedIntoPlaceIsTheOneThatWasFilled) {
    struct Case {
        const char* what;
        const char* ours; // shell text: what becomes of the filled file ($t)
        int result;
    } const cases[] = {
        {"renamed away", "mv \"$t\" \"$t.away\"", 0},
        {"deleted", "rm -f \"$t\"", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        replaceTool("'" + _realTool + "' \"$@\"\nfor t; do :; done\n" + c.ours + "\n'" + _realTool +
                    "' \"$t\" 'CREATE TABLE planted (x);'");
        expectInChild([&] {
            ASSERT_NO_FATAL_FAILURE(privateDatabaseDir(kService, kServiceGroup, 0755));
            KOVA::SocialAccountHelper helper;
            EXPECT_EQ(helper.DBCreate(databasePath().c_str(), schemaPath().c_str()), c.result)
                << kova_test::logText();
            if (c.result == 0) {
                const std::string tables = sqliteOn(databasePath(), ".tables");
                EXPECT_NE(tables.find("socialAccountInfo"), std::string::npos) << tables;
                EXPECT_EQ(tables.find("planted"), std::string::npos) << tables;
                struct stat st {};
                ASSERT_EQ(stat(databasePath().c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0600u);
            } else {
                EXPECT_EQ(bareMessages(), std::vector<std::string>{"Access to db file Failed"});
                EXPECT_NE(access(databasePath().c_str(), F_OK), 0);
            }
        });
    }
}

// Without /proc the file can only be linked by its name, which is safe only
// where nobody but the directory's owner can have put another file under it.
TEST_F(TrustedFiles, WithoutProcTheNameIsUsedOnlyWhereNobodyElseWrites) {
    struct Case {
        const char* what;
        mode_t mode;
        int result;
    } const cases[] = {
        {"a directory only its owner writes", 0755, 0},
        {"a group-writable directory", 0775, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectInChild([&] {
            ASSERT_NO_FATAL_FAILURE(privateDatabaseDir(kService, kServiceGroup, c.mode));
            ASSERT_EQ(mount("tmpfs", "/proc", "tmpfs", 0, "mode=0555"), 0) << std::strerror(errno);
            const int runsBefore = toolRuns();
            KOVA::SocialAccountHelper helper;
            const int result = helper.DBCreate(databasePath().c_str(), schemaPath().c_str());
            // The leak checker at exit reads /proc.
            ASSERT_EQ(umount2("/proc", 0), 0) << std::strerror(errno);
            EXPECT_EQ(result, c.result) << kova_test::logText();
            EXPECT_EQ(access(databasePath().c_str(), F_OK) == 0, c.result == 0);
            EXPECT_EQ(toolRuns(), runsBefore + 1);
        });
    }
}

} // namespace
