/*
 * Checks the account database from the outside in and adds what it meets to a Findings list.
 * databaseFindings looks at the folder, then at the file's kind, links, owner and mode, and last
 * calls databaseContents, which opens the file read-only and looks at integrity, schema and
 * records. A step that leaves nothing sensible to check after it returns early, while a wrong mode
 * or owner is noted and the checks go on. All SQL goes through query, and handles and statements
 * are released by unique_ptr on every return.
 */
#include "database_checks.h"

#include "output.h"
#include "paths.h"
#include "service_user.h"

#include <sqlite3.h>

#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace tool {
namespace {

// Lets unique_ptr close the handle on each of the early returns in databaseContents.
struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

// One column of every row of a statement, or false with the reason.
bool query(sqlite3* db, const char* sql, std::vector<std::string>& rows, std::string& why) {
    // Rows are appended, never cleared, so a caller that reuses its vector must clear it first.
    // After a failure part way, the rows read so far are still in it.
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        why = sqlite3_errmsg(db);
        return false;
    }
    // Taken over only after a successful prepare; a failed one leaves no statement to finalize.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        // SQLite gives a null pointer for an SQL NULL, which becomes an empty string, so callers
        // cannot tell the two apart.
        const unsigned char* text = sqlite3_column_text(raw, 0);
        rows.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    // The loop ends on anything that is not a row. Only SQLITE_DONE means the whole result was
    // read; a lock or a damaged page ends it too.
    if (rc != SQLITE_DONE) {
        why = sqlite3_errmsg(db);
        return false;
    }
    return true;
}

// The steps build on each other: the table is looked up only in a sound file, and records are
// counted only when the columns are there.
void databaseContents(Findings& f) {
    const std::string path = kova::kDatabasePath;
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
    // SQLite usually hands out a handle even when opening fails, and it must be closed all the
    // same. Only when there is no handle does the message come from the result code.
    std::unique_ptr<sqlite3, SqliteCloser> db(raw);
    if (rc != SQLITE_OK) {
        f.add("database", Level::Problem,
              "cannot be opened: " +
                  std::string(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)),
              "run as root or as the service user");
        return;
    }
    // A service may be writing just now: wait up to 2000 ms for its lock before calling the
    // database unreadable.
    sqlite3_busy_timeout(raw, 2000);
    std::vector<std::string> rows;
    std::string why;
    if (!query(raw, "PRAGMA integrity_check", rows, why)) {
        f.add("database", Level::Problem, "not a readable SQLite database: " + why,
              "restore a backup, or move it aside and let the library make a new one (its links "
              "are lost)");
        return;
    }
    // A sound database gives the single row "ok"; otherwise the rows describe the damage, and the
    // first one is shown.
    if (rows.empty() || rows[0] != "ok") {
        f.add("database", Level::Problem,
              "integrity check failed: " + printable(rows.empty() ? "" : rows[0]),
              "restore a backup, or move it aside and let the library make a new one");
        return;
    }
    f.add("database", Level::Ok, "integrity check passed");

    rows.clear();
    // For a table that does not exist this gives no rows rather than an error, so an empty result
    // is tested as well.
    if (!query(raw, "SELECT name FROM pragma_table_info('socialAccountInfo')", rows, why) ||
        rows.empty()) {
        f.add("database", Level::Problem, "no socialAccountInfo table: not the account database",
              "move it aside; the library makes a new one on first use");
        return;
    }
    // Only missing columns count; further ones are accepted. A table without uid and social_type
    // is reported as lacking "uid, social_type".
    const std::set<std::string> columns(rows.begin(), rows.end());
    std::string missing;
    for (const char* c : {"uid", "social_id", "social_type", "access_token", "refresh_token"}) {
        if (columns.count(c) == 0) missing += std::string(missing.empty() ? "" : ", ") + c;
    }
    if (!missing.empty()) {
        f.add("database", Level::Problem, "socialAccountInfo lacks " + missing,
              "restore a backup made by this library");
        return;
    }
    rows.clear();
    std::vector<std::string> state;
    // The result is not tested: if this query fails, state stays empty and the expiry table is
    // reported as absent.
    query(raw,
          "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = "
          "'socialAccountState'",
          state, why);
    if (!query(raw, "SELECT count(*) FROM socialAccountInfo", rows, why) || rows.empty()) {
        f.add("database", Level::Problem, "the records cannot be counted: " + why);
        return;
    }
    f.add("database", Level::Ok,
          "schema as expected (" +
              std::string(!state.empty() && state[0] != "0" ? "with" : "without") +
              " the expiry table), " + rows[0] + " record(s)");

    // Nothing renews these: each link ends with its access token.
    std::vector<std::string> bare;
    // A query that fails here adds no finding; the warning needs at least one uid.
    if (query(raw,
              "SELECT uid FROM socialAccountInfo WHERE social_type = 'Google' AND "
              "(refresh_token IS NULL OR refresh_token = '') ORDER BY uid",
              bare, why) &&
        !bare.empty()) {
        std::string uids;
        for (const std::string& uid : bare)
            uids += (uids.empty() ? "" : ", ") + printable(uid);
        f.add("database", Level::Warning,
              std::to_string(bare.size()) +
                  " Google link(s) without a refresh token, each ending when its access token "
                  "expires: " +
                  uids,
              "link each again with the refresh token on line 2 (kova-social link --uid U "
              "--type Google)");
    }
}

} // namespace

void databaseFindings(Findings& f, const ServiceUser& service) {
    const std::string path = kova::kDatabasePath;
    const std::string folder = kova::kDatabaseFolder;
    // The advice names the real service user when it is known, so the command can be copied as it
    // stands; otherwise SERVICE marks the place to fill in.
    const std::string init =
        "kova-social init --user " + (service.known ? printable(service.name) : "SERVICE");

    struct stat dir {};
    // lstat does not follow links, so a symbolic link in the folder's place fails the directory
    // test below, even when it points to a directory.
    if (lstat(folder.c_str(), &dir) == -1) {
        f.add("database", Level::Problem, "folder " + folder + ": " + std::strerror(errno),
              init + " (as root) makes it");
        return;
    }
    if (!S_ISDIR(dir.st_mode)) {
        f.add("database", Level::Problem, "folder " + folder + " is not a directory",
              "make it a directory: " + init);
        return;
    }
    const std::string folderState =
        "folder " + folder + " (owner " + userName(dir.st_uid) + ", mode " + modeText(dir.st_mode);
    // The branches go from the gravest down and only one is reported. 03 asks for write and search
    // permission together, as creating a file in a folder needs both. None of them returns, so the
    // file is examined as well.
    if ((dir.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        f.add("database", Level::Problem,
              folderState +
                  ") can be written by others, who could put a database of theirs in place",
              "chmod go-w " + folder);
    else if (service.known && !service.may(dir, 03))
        // SQLite writes its journal beside the database: a folder the
        // service cannot write fails every change, whoever owns the file.
        f.add("database", Level::Problem,
              folderState + "): the service user " + printable(service.name) + " (" + service.how +
                  ") cannot write it, so every link and renewal fails to store",
              init + " (as root) gives the folder to " + printable(service.name));
    else
        f.add("database", Level::Ok, folderState + ")");
    if (!service.known)
        f.add("database", Level::Info,
              "the user the web services run as is not known (root owns the folder and the "
              "database)",
              "kova-social doctor --user SERVICE checks what that user can write");

    struct stat st {};
    if (lstat(path.c_str(), &st) == -1) {
        // A missing file is only Info, since the first call makes it; any other errno is a
        // Problem. Either way there is nothing to open.
        if (errno == ENOENT)
            f.add("database", Level::Info, path + " not made yet: the first call makes it",
                  init + " (as root) makes it for the service user now");
        else
            f.add("database", Level::Problem, path + ": " + std::strerror(errno));
        return;
    }
    // A link is not a regular file either; it is tested by itself only to word the message.
    if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) {
        f.add("database", Level::Problem,
              path + (S_ISLNK(st.st_mode) ? " is a symbolic link" : " is not a regular file") +
                  ": the library refuses it",
              "move it aside; " + init + " makes a new one");
        return;
    }
    if (st.st_nlink != 1) {
        f.add("database", Level::Problem,
              path + " has " + std::to_string(st.st_nlink) +
                  " hard links: the library refuses it (another name may be anyone's)",
              "find / -xdev -samefile " + path + "; move it aside, and " + init +
                  " makes a new one");
        return;
    }
    const std::string owned = "owner " + userName(st.st_uid) + ", mode " + modeText(st.st_mode);
    // Any permission bit for group or others counts: mode 0640 leaves 040 and is reported, 0600
    // leaves 0. The mode comes before the owner, so a file with both faults shows only the mode
    // until that is changed.
    if ((st.st_mode & 077) != 0)
        f.add("database", Level::Problem,
              path + " (" + owned + ") can be read by other users: it holds tokens",
              "chmod 600 " + path);
    else if (service.known && st.st_uid != service.uid)
        f.add("database", Level::Problem,
              path + " (" + owned + "): the service user " + printable(service.name) +
                  " does not own it, so its calls cannot open it",
              init + " (as root) gives it to " + printable(service.name));
    else if (service.known)
        f.add("database", Level::Ok, path + " (" + owned + "), the service user's");
    else
        f.add("database", Level::Ok, path + " (" + owned + ")");
    // Reached after an owner or mode problem too, so the contents are still reported when this
    // user can open the file.
    databaseContents(f);
}

} // namespace tool
