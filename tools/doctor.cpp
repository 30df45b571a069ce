/*
 * Examines the tool's whole surroundings and reports what it meets, with advice. loadSettings
 * reads the settings first, because the endpoint checks run with the values in force.
 * settingsFindings, databaseFindings and endpointFindings then each add to one Findings list, and
 * a problem in one area does not keep the next from being checked. The list is printed as text or
 * JSON, and it also decides the exit status: one Warning or Problem is enough for
 * EXIT_FOUND_PROBLEMS. runSettings takes the shorter path, with neither database nor network.
 */
#include "doctor.h"

#include "kovasocialaccount.h"

#include "output.h"
#include "paths.h"
#include "probe.h"
#include "settings.h"

#include <json/value.h>
#include <sqlite3.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <vector>

namespace tool {
namespace {

// A provider whose Date is further off than this points at our clock.
constexpr long long kClockToleranceSeconds = 60;

// Ok and Info leave the exit status alone; Warning and Problem change it, through
// Findings::allWell.
enum class Level { Ok, Info, Warning, Problem };

// These words are part of the JSON output as well as the text, so scripts may depend on them.
// Problem leaves the switch for the last return, which gives every path a value.
const char* levelName(Level level) {
    switch (level) {
    case Level::Ok:
        return "ok";
    case Level::Info:
        return "info";
    case Level::Warning:
        return "warning";
    case Level::Problem:
        break;
    }
    return "problem";
}

// An empty fix means there is no advice: the text output then leaves out its arrow line, while the
// JSON keeps the member as an empty string.
struct Check {
    std::string area;
    Level level;
    std::string detail;
    std::string fix;
};

// Keeps the checks in the order they were added, which is the order they are printed in.
class Findings {
public:
    void add(const std::string& area, Level level, const std::string& detail,
             const std::string& fix = "") {
        _checks.push_back({area, level, detail, fix});
    }
    // True for an empty list too, so a run that adds nothing counts as well.
    bool allWell() const {
        for (const Check& c : _checks) {
            if (c.level == Level::Warning || c.level == Level::Problem) return false;
        }
        return true;
    }
    const std::vector<Check>& checks() const { return _checks; }

private:
    std::vector<Check> _checks;
};

// The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits:
// 0100644 becomes "0644". Four digits and the end mark fit the buffer.
std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The name is copied at once, as getpwuid returns storage that a later lookup may overwrite. A uid
// without an account is shown as, for example, "uid 1234".
std::string userName(uid_t uid) {
    const passwd* pw = getpwuid(uid);
    return pw != nullptr ? std::string(pw->pw_name) : "uid " + std::to_string(uid);
}

// Gives readSettings a plain function to look variables up with.
const char* systemGetEnv(const char* name) {
    return std::getenv(name);
}

// The settings exactly as the library reads them: the judged file, then
// the environment.
struct Loaded {
    kova::SettingsFile file;
    kova::SettingsReport report;
};

// A file that is not used contributes an empty text, never its contents, so the settings then come
// from the environment and the defaults alone.
Loaded loadSettings() {
    Loaded l;
    l.file = kova::readSettingsFile(kova::settingsPath());
    l.report = kova::readSettings(l.file.used ? l.file.text : std::string(), systemGetEnv);
    return l;
}

// The order matters: an absent file has no owner or mode to show, and for a symbolic link they are
// left out.
std::string fileState(const kova::SettingsFile& f) {
    if (!f.present) return "absent (defaults and environment only)";
    std::string owner = "owner " + userName(f.owner) + ", mode " + octal(f.mode);
    if (f.used) return "used (" + owner + ")";
    if (f.whyNot == "a symbolic link") return "ignored: a symbolic link";
    return "ignored: " + f.whyNot + " (" + owner + ")";
}

// Chooses the advice by the exact wording of p.what, so these strings must match the ones the
// settings reader gives. Any other wording ends at the whole-number advice on the last line.
std::string problemFix(const kova::SettingProblem& p) {
    if (p.what == "unknown key") return "correct the key's name or remove the line";
    if (p.what == "unreadable key") return "write key = value; a line holding # starts a comment";
    if (p.what == "no \"=\"") return "write key = value, or start the line with #";
    if (p.what == "unknown value") {
        for (const kova::SettingKey& k : kova::settingKeys()) {
            // The problem may name the key as written in the file or as an environment variable,
            // so both names are compared.
            if (p.key != k.name && p.key != k.env) continue;
            std::string choices;
            // choices is a list ended by a null pointer, and may itself be null. For the values
            // current and classic this builds "current or classic".
            for (const char* const* c = k.choices; c != nullptr && *c != nullptr; ++c)
                choices += std::string(choices.empty() ? "" : " or ") + *c;
            return "give " + choices + "; the default counts until then";
        }
    }
    return "give a whole number in the range; the value before counts until then";
}

// sources has one entry per key, in the order of settingKeys(), so the same index serves both.
// Values go through shownValue, and the secret member tells a reader which keys are secrets.
Json::Value settingsJson(const Loaded& l) {
    Json::Value out(Json::arrayValue);
    const std::vector<kova::SettingKey>& keys = kova::settingKeys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        Json::Value entry(Json::objectValue);
        entry["key"] = keys[i].name;
        entry["env"] = keys[i].env;
        entry["value"] = kova::shownValue(l.report.settings, keys[i]);
        entry["source"] = kova::sourceName(l.report.sources[i]);
        entry["secret"] = keys[i].kind == kova::SettingKind::Secret;
        out.append(entry);
    }
    return out;
}

void printSettings(const Loaded& l) {
    std::cout << "settings file " << printable(l.file.path) << ": " << printable(fileState(l.file))
              << "\n";
    const std::vector<kova::SettingKey>& keys = kova::settingKeys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::string value = kova::shownValue(l.report.settings, keys[i]);
        // Without this an empty value would look like a gap in the output.
        if (value.empty()) value = "(empty)";
        std::string source = kova::sourceName(l.report.sources[i]);
        // Names the variable, so an operator can see which one overrides the file.
        if (l.report.sources[i] == kova::SettingSource::Environment)
            source += std::string(" ") + keys[i].env;
        // Names are padded to 24 characters so that the values start in one column. The value is
        // printed outside the buffer, as it may be longer than that.
        char line[64];
        std::snprintf(line, sizeof line, "  %-24s ", keys[i].name);
        std::cout << line << printable(value) << "  [" << source << "]\n";
    }
}

void settingsFindings(const Loaded& l, Findings& f) {
    // An absent file is Ok, since defaults and environment are enough. Only a file that exists and
    // was refused is a Problem, as its lines have no effect.
    if (l.file.present && !l.file.used)
        f.add("settings file", Level::Problem, printable(l.file.path) + " " + fileState(l.file),
              "make it a regular file owned by root (or the service user), mode 0644 or 0600: "
              "chown root " +
                  l.file.path + "; chmod 644 " + l.file.path);
    else
        f.add("settings file", Level::Ok, printable(l.file.path) + " " + fileState(l.file));
    for (const kova::SettingProblem& p : l.report.problems)
        f.add("settings", Level::Problem, kova::problemText(p), problemFix(p));

    const kova::Settings& s = l.report.settings;
    const std::string fileName = l.file.path;
    std::string road =
        "api_mode " + std::string(s.apiMode == kova::ApiMode::Current ? "current" : "classic");
    // token_check is found by name in the key table so that shownValue can word its value; if no
    // key has that name, the road line simply ends after api_mode.
    for (const kova::SettingKey& k : kova::settingKeys()) {
        if (std::strcmp(k.name, "token_check") == 0)
            road += ", token_check " + kova::shownValue(s, k);
    }
    f.add("road", Level::Info, road);
    // A Warning, so the classic road alone makes the doctor's exit status EXIT_FOUND_PROBLEMS.
    if (s.apiMode == kova::ApiMode::Classic)
        f.add("road", Level::Warning,
              "the classic road's friend-list (FQL) and profile (Google+) endpoints have been "
              "shut down by their providers",
              "switch to today's APIs: api_mode = current in " + fileName +
                  " (or KOVA_SOCIAL_API_MODE=current)");
    // Renewal needs both values, so one of them missing is already enough for the warning.
    if (s.googleClientId.empty() || s.googleClientSecret.empty())
        f.add("settings", Level::Warning,
              "google_client_id or google_client_secret is unset: a refused Google token cannot "
              "be renewed",
              "set both in " + fileName);
}

// ---------------------------------------------------------------- database

struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

// One column of every row of a statement, or false with the reason.
bool query(sqlite3* db, const char* sql, std::vector<std::string>& rows, std::string& why) {
    // Adds to rows without clearing them. Only the first column is read, so each statement must
    // put what it wants there.
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        why = sqlite3_errmsg(db);
        return false;
    }
    // From here on the statement is finalized on every return, which has to happen before the
    // connection can be closed.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(raw, 0);
        // An SQL NULL arrives as a null pointer, from which a string must not be built.
        rows.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    // Leaving the loop is not yet success: an error or a lock that outlasts the timeout ends it as
    // well, and then rows may be incomplete.
    if (rc != SQLITE_DONE) {
        why = sqlite3_errmsg(db);
        return false;
    }
    return true;
}

// Opens read-only, so a diagnosis neither changes the database nor creates one. The first failed
// step ends the function, as the later queries would only repeat the same trouble in other words.
void databaseContents(Findings& f) {
    const std::string path = kDatabasePath;
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
    // Takes the handle before rc is looked at, because a failed open usually still leaves one to
    // close.
    std::unique_ptr<sqlite3, SqliteCloser> db(raw);
    if (rc != SQLITE_OK) {
        f.add("database", Level::Problem,
              "cannot be opened: " +
                  std::string(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)),
              "run as root or as the service user");
        return;
    }
    // Lets a query wait up to two seconds for a writer to finish instead of failing at once.
    sqlite3_busy_timeout(raw, 2000);
    std::vector<std::string> rows;
    std::string why;
    if (!query(raw, "PRAGMA integrity_check", rows, why)) {
        f.add("database", Level::Problem, "not a readable SQLite database: " + why,
              "restore a backup, or move it aside and let the library make a new one (its links "
              "are lost)");
        return;
    }
    if (rows.empty() || rows[0] != "ok") {
        f.add("database", Level::Problem,
              "integrity check failed: " + printable(rows.empty() ? "" : rows[0]),
              "restore a backup, or move it aside and let the library make a new one");
        return;
    }
    f.add("database", Level::Ok, "integrity check passed");

    rows.clear();
    // An unknown table yields no rows and no error, hence the second condition.
    if (!query(raw, "SELECT name FROM pragma_table_info('socialAccountInfo')", rows, why) ||
        rows.empty()) {
        f.add("database", Level::Problem, "no socialAccountInfo table: not the account database",
              "move it aside; the library makes a new one on first use");
        return;
    }
    const std::set<std::string> columns(rows.begin(), rows.end());
    std::string missing;
    for (const char* c : {"uid", "social_id", "social_type", "access_token", "refresh_token"}) {
        // Joins the names with commas: access_token and refresh_token missing gives "access_token,
        // refresh_token".
        if (columns.count(c) == 0) missing += std::string(missing.empty() ? "" : ", ") + c;
    }
    if (!missing.empty()) {
        f.add("database", Level::Problem, "socialAccountInfo lacks " + missing,
              "restore a backup made by this library");
        return;
    }
    rows.clear();
    std::vector<std::string> state;
    // The expiry table is optional, so this result only changes the wording of the Ok line. A
    // failed query leaves state empty and reads as "without".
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
}

// Judges folder and file against the user given with --user. When none was given, or the name is
// unknown, the folder's owner stands in for that user. An unknown name is itself a Problem, but
// the checks go on.
void databaseFindings(Findings& f, const std::string& serviceUser) {
    const std::string path = kDatabasePath;
    const std::string folder = kDatabaseFolder;
    bool haveService = false;
    uid_t service = 0;
    if (!serviceUser.empty()) {
        const passwd* pw = getpwnam(serviceUser.c_str());
        if (pw == nullptr) {
            f.add("database", Level::Problem, "no user " + printable(serviceUser),
                  "give --user the user the web services run as");
        } else {
            haveService = true;
            // The uid is copied here because userName looks up other users below and may overwrite
            // what pw points to.
            service = pw->pw_uid;
        }
    }

    struct stat dir {};
    // lstat reports the entry itself, so a symbolic link in the folder's place is refused as not
    // being a directory.
    if (lstat(folder.c_str(), &dir) == -1) {
        f.add("database", Level::Problem, "folder " + folder + ": " + std::strerror(errno),
              "kova-social init --user SERVICE (as root) makes it");
        return;
    }
    if (!S_ISDIR(dir.st_mode)) {
        f.add("database", Level::Problem, "folder " + folder + " is not a directory",
              "make it a directory: kova-social init --user SERVICE");
        return;
    }
    // Whoever may write the folder can replace the file in it, whatever the file's own mode, so
    // the folder is checked by itself. Mode 0775 is reported for its group bit, 0755 is not.
    if ((dir.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        f.add("database", Level::Problem,
              "folder " + folder + " (mode " + octal(dir.st_mode) +
                  ") can be written by others, who could put a database of theirs in place",
              "chmod go-w " + folder);
    else
        f.add("database", Level::Ok,
              "folder " + folder + " (owner " + userName(dir.st_uid) + ", mode " +
                  octal(dir.st_mode) + ")");

    struct stat st {};
    if (lstat(path.c_str(), &st) == -1) {
        // Not having a file yet is the normal state before the first call; other errors, such as a
        // refused search of the folder, are Problems.
        if (errno == ENOENT)
            f.add("database", Level::Info, path + " not made yet: the first call makes it",
                  "kova-social init --user SERVICE (as root) makes it for the service user now");
        else
            f.add("database", Level::Problem, path + ": " + std::strerror(errno));
        return;
    }
    if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) {
        f.add("database", Level::Problem,
              path + (S_ISLNK(st.st_mode) ? " is a symbolic link" : " is not a regular file") +
                  ": the library refuses it",
              "move it aside; kova-social init --user SERVICE makes a new one");
        return;
    }
    // A second hard link is another path to the same tokens, one that the checks on this folder
    // say nothing about.
    if (st.st_nlink != 1) {
        f.add("database", Level::Problem,
              path + " has " + std::to_string(st.st_nlink) +
                  " hard links: the library refuses it (another name may be anyone's)",
              "find / -xdev -samefile " + path +
                  "; move it aside, and kova-social init --user "
                  "SERVICE makes a new one");
        return;
    }
    const std::string owned = "owner " + userName(st.st_uid) + ", mode " + octal(st.st_mode);
    // Example: with a service uid of 33, a file owned by 33 is Ok, one owned by root is a Warning
    // and one owned by 1000 is a Problem.
    const uid_t expected = haveService ? service : dir.st_uid;
    const std::string expectedName = haveService ? serviceUser : userName(dir.st_uid);
    // The first matching branch is the only one reported, so a file readable by others and owned
    // by the wrong user shows its mode first.
    if ((st.st_mode & 077) != 0)
        f.add("database", Level::Problem,
              path + " (" + owned + ") can be read by other users: it holds tokens",
              "chmod 600 " + path);
    else if (st.st_uid != expected && st.st_uid != 0)
        f.add("database", Level::Problem,
              path + " (" + owned + "): the service user " + printable(expectedName) +
                  " does not own it, so its calls cannot open it",
              "chown " + printable(expectedName) + " " + path);
    else if (st.st_uid != expected)
        f.add("database", Level::Warning,
              path + " (" + owned + "): owned by root, not by the service user " +
                  printable(expectedName),
              "chown " + printable(expectedName) + " " + path);
    else
        f.add("database", Level::Ok, path + " (" + owned + "), the service user's");
    // Also runs after a finding on mode or owner; only a missing or refused file ends the checks
    // sooner.
    databaseContents(f);
}

// ---------------------------------------------------------------- network

void endpointFindings(const kova::Settings& s, Findings& f) {
    // Two results come from one round of probes: a finding per endpoint, and the largest clock
    // difference among the answers that had a Date. dated tells "no Date at all" from "a
    // difference of 0".
    bool dated = false;
    long long worst = 0;
    std::string worstUrl;
    for (const Endpoint& e : roadEndpoints(s, "")) {
        const Probe p = probe(e, s);
        const std::string name = e.setting + " " + printable(e.url);
        if (p.haveDate) {
            const long long skew = p.skewSeconds < 0 ? -p.skewSeconds : p.skewSeconds;
            // The first Date is taken whatever its difference, so worstUrl is set even for 0.
            // Differences of -5, 90 and 12 seconds leave worst at 90.
            if (!dated || skew > worst) {
                worst = skew;
                worstUrl = e.url;
            }
            dated = true;
        }
        // Any HTTP status counts as an answer, an error status too: what is tested is that the
        // provider can be reached, not that it accepts a request.
        if (p.answered) {
            std::string detail = name + " answers (HTTP " + std::to_string(p.status) + ")";
            detail += p.tls ? ", TLS " + p.tlsResult : ", plain http (loopback)";
            f.add("provider", Level::Ok, detail);
            continue;
        }
        std::string detail =
            name + ": " + std::to_string(p.error) + " " + KOVA::CredRequestErrorName(p.error);
        // The TLS result is added only when there is one, as a connection may fail before TLS
        // begins.
        if (p.tls && !p.tlsResult.empty()) detail += "; TLS: " + printable(p.tlsResult);
        f.add("provider", Level::Problem, detail, remedy(p.error));
    }
    // Judged once, after all the probes, by the largest difference: 60 seconds is still within the
    // tolerance, 61 is a Problem.
    if (!dated)
        f.add("clock", Level::Warning, "no provider answered with a Date: the clock is unchecked",
              "make sure the appliance keeps time (NTP)");
    else if (worst > kClockToleranceSeconds)
        f.add("clock", Level::Problem,
              "off by " + std::to_string(worst) + " s against " + printable(worstUrl) +
                  "'s Date: TLS and token expiry depend on it",
              "set the clock (NTP, or date -s)");
    else
        f.add("clock", Level::Ok,
              "within " + std::to_string(worst) + " s of the providers' Date headers");
}

void printFindings(const Findings& f) {
    for (const Check& c : f.checks()) {
        char head[32];
        // The head is 24 characters wide: 8 for the level, 14 for the area and a space after each.
        // The 9 and 15 spaces below add up to the same, which puts the arrow under the detail. A
        // wider area name would break that alignment.
        std::snprintf(head, sizeof head, "%-8s %-14s ", levelName(c.level), c.area.c_str());
        std::cout << head << c.detail << "\n";
        if (!c.fix.empty())
            std::cout << "         " << std::string(15, ' ') << "-> " << c.fix << "\n";
    }
}

// Every entry has the same four members, so a reader need not test for fix.
Json::Value findingsJson(const Findings& f) {
    Json::Value out(Json::arrayValue);
    for (const Check& c : f.checks()) {
        Json::Value entry(Json::objectValue);
        entry["area"] = c.area;
        entry["level"] = levelName(c.level);
        entry["detail"] = c.detail;
        entry["fix"] = c.fix;
        out.append(entry);
    }
    return out;
}

// Owner and mode are left out for an absent file, as there is nothing they could describe. why_not
// carries the reader's reason for not using the file.
Json::Value fileJson(const kova::SettingsFile& file) {
    Json::Value out(Json::objectValue);
    out["path"] = file.path;
    out["present"] = file.present;
    out["used"] = file.used;
    out["why_not"] = file.whyNot;
    if (file.present) {
        out["owner"] = userName(file.owner);
        out["mode"] = octal(file.mode);
    }
    return out;
}

} // namespace

// Adds findings only for what is wrong, so good settings give an empty problems list and
// EXIT_DONE. Unlike the doctor, it does not warn about the classic road or unset Google
// credentials.
int runSettings() {
    const Loaded l = loadSettings();
    Findings f;
    for (const kova::SettingProblem& p : l.report.problems)
        f.add("settings", Level::Problem, kova::problemText(p), problemFix(p));
    if (l.file.present && !l.file.used)
        f.add("settings file", Level::Problem, l.file.path + " " + fileState(l.file),
              "chown root " + l.file.path + "; chmod 644 " + l.file.path);
    if (jsonOutput()) {
        Json::Value out(Json::objectValue);
        // Agrees with the exit status, as both come from allWell.
        out["ok"] = f.allWell();
        out["settings_file"] = fileJson(l.file);
        out["settings"] = settingsJson(l);
        out["problems"] = findingsJson(f);
        std::cout << jsonText(out) << std::endl;
    } else {
        printSettings(l);
        printFindings(f);
    }
    return f.allWell() ? EXIT_DONE : EXIT_FOUND_PROBLEMS;
}

// Settings come first, as they choose which endpoints are probed; the network comes last. Output
// starts only when all checks are done, so the JSON form is one complete value.
int runDoctor(const std::string& serviceUser) {
    const Loaded l = loadSettings();
    Findings f;
    settingsFindings(l, f);
    databaseFindings(f, serviceUser);
    endpointFindings(l.report.settings, f);
    if (jsonOutput()) {
        Json::Value out(Json::objectValue);
        out["ok"] = f.allWell();
        out["settings_file"] = fileJson(l.file);
        out["settings"] = settingsJson(l);
        out["checks"] = findingsJson(f);
        std::cout << jsonText(out) << std::endl;
    } else {
        printSettings(l);
        std::cout << "\n";
        printFindings(f);
        std::cout << (f.allWell() ? "all is well" : "see the lines above marked problem or warning")
                  << std::endl;
    }
    return f.allWell() ? EXIT_DONE : EXIT_FOUND_PROBLEMS;
}

} // namespace tool
